// The main window's routines that bring its controls and both panes in line
// with the copy job, its translation, the menu states set before a menu
// opens (with the profile and stamp items), and the pane handlers.
#include "windows/tessolanf.h"

#include "engine/druckerinfo.h"
#include "engine/globalobjects.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/print/printer.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/codepage.h"
#include "platform/win/numtext.h"
#include "twain/twaincapabilities.h"
#include "twain/twainpanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolBar>

#include <cstring>

namespace {

// A menu caption shows a name as it is: "&" is a character there, not a mark.
QString menuCaption(const QString& name)
{
    // The replacement works in place, so it is done on a copy and the stored name stays as it was.
    // "A&B" becomes "A&&B", which the menu draws as "A&B".
    QString caption = name;
    return caption.replace(u'&', QStringLiteral("&&"));
}

// Identity fields are fixed-size arrays. strnlen stops at the first zero byte or at the end of the
// field, so text that fills the whole array without a terminator is still read within its bounds.
// Callers pass sizeof of the same field.
QString identityText(const char* field, std::size_t size)
{
    return win::FromCp1252(QByteArray(field, static_cast<qsizetype>(strnlen(field, size))));
}

// Refilling drops whatever entry was selected, so a caller that cares about the selection has to
// set the index again afterwards, as RefreshViews does by looking up the job's format names. The
// entry's data holds the format's Index, the text its Name.
void fillFormats(QComboBox* combo, const std::vector<TFormatEntry>& formats)
{
    combo->clear();
    for (const TFormatEntry& f : formats)
        combo->addItem(f.Name, f.Index);
}

}  // namespace

// ---- Refresh -------------------------------------------------------------

void TTessolanF::RefreshViews(std::uint16_t flags)
{
    // This block comes before the test for a job, so the paper lists and the place of KopieFix are
    // brought up to date even while there is no job. ScannerInfo and DruckerInfo must exist by
    // then; neither is tested here.
    if (flags & (kRelayout | kRender)) {
        ScannerInfo->Relayout();
        fillFormats(OriginalFormatC, ScannerInfo->Formats);
        DruckerInfo->Relayout();
        fillFormats(KopieFormatC, DruckerInfo->Formats);
        // Keeps the button 3 pixels inside the lower right corner of KopieFrame, so it has to be
        // moved again whenever the frame's size may have changed.
        KopieFix->move(KopieFrame->x() + KopieFrame->width() - KopieFix->width() - 3,
                       KopieFrame->y() + KopieFrame->height() - KopieFix->height() - 3);
    }
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    // With flags 0 the colour and quality controls are left alone, but the tile check, the
    // thumbnails, the format lists and the selector below are still done.
    if (flags != 0) {
        KopieFix->setDown(job.CopyList->FixedFormat);
        UpdateColourModes();
        UpdateQualityHints();
    }

    // The tiles are clamped first, then compared with what the paper can hold. Six tiles on a
    // sheet with room for four are arranged again as four; a capacity of 0 still gets one tile, so
    // Arrange is not asked for none here.
    TRectList& copy = *job.CopyList;
    copy.ClampTiles();
    if (copy.TileCount() > copy.Capacity())
        copy.Arrange(copy.Capacity() > 0 ? copy.Capacity() : 1);
    UpdateBilderProSeite();

    TRectList& original = *job.OriginalList;
    if (original.TileCount() > original.Capacity()) {
        // When the original has to give up tiles because fewer fit, the book copy box is cleared
        // along with them: two tiles with a capacity of 1 become one tile and an unticked box.
        // SyncControlsFromJob ticks the same box for more than one tile.
        if (original.Capacity() > 0) {
            original.Arrange(original.Capacity());
            BuchkopieC->setChecked(false);
        } else {
            original.Arrange(1);
        }
    }
    UpdateBilderProSeite();

    if (flags & kRender) {
        // Held until the end of this block, so it spans the rendering of the whole job, the
        // preview at index 0 included.
        ui::BusyGate::Hold hold = busy_->hold();
        // A printer that reports two colours makes the panes render with the grey flag, the same
        // rule PrintJob uses, so screen and print agree on it. PrintJob passes 0 as the last
        // argument of Render, the views pass 1.
        const std::uint8_t grey = DruckerInfo->NumColors() == 2 ? 1 : 0;
        for (const std::unique_ptr<TDIB>& picture : job.Pictures)
            picture->Render(ScannerPanel, *ScannerInfo, grey, 1);
    }
    // Built after the tiles are settled and after any rendering, so that both work from the final
    // arrangement and the fresh pictures.
    job.BuildThumbnails(KopiePanel);
    job.BuildObjectBitmaps(KopiePanel);

    // Filled again here because the first filling depends on the flags. The look-ups below need
    // the current entries in any case, and filling loses the selection, so the index is set
    // afterwards.
    fillFormats(OriginalFormatC, ScannerInfo->Formats);
    fillFormats(KopieFormatC, DruckerInfo->Formats);
    // The job's format is found by its exact name. If the device no longer offers that name, the
    // list shows its first entry and the job is given PaperFormats[0], so the job does not keep a
    // format that cannot be chosen. The original's format is treated the same way below.
    const int copyIndex = KopieFormatC->findText(job.CopyFormat.name(), Qt::MatchExactly);
    KopieFormatC->setCurrentIndex(copyIndex >= 0 ? copyIndex : 0);
    if (copyIndex < 0)
        job.SetCopyFormat(PaperFormats[0]);
    const int originalIndex = OriginalFormatC->findText(job.OriginalFormat.name(), Qt::MatchExactly);
    OriginalFormatC->setCurrentIndex(originalIndex >= 0 ? originalIndex : 0);
    if (originalIndex < 0)
        job.SetOriginalFormat(PaperFormats[0]);

    RepaintZoom();
    UpdateImageSelector();
    Anzahl->update();

    // The scale buttons go off only when both sides are held: the copy has a fixed format and the
    // original is locked or fixed too. If either side can still give way, they stay usable.
    const bool scaleFixed = copy.FixedFormat && (original.Locked || original.FixedFormat);
    SCM->setEnabled(!scaleFixed);
    SCP->setEnabled(!scaleFixed);
}

// Visibility and contents follow different tests. The list is shown only for a type other than
// kFlatbed whose TWAIN source reports a feeder; it is filled by the scanner type alone. A hidden
// list can therefore still set FeederChoice.
void TTessolanF::UpdateFeederList()
{
    TScannerInfo& scanner = *ScannerInfo;
    const bool feeder = scanner.ScannerTyp != kFlatbed && scanner.TwainPanel
                        && scanner.TwainPanel->Capabilities().HasFeeder();
    FeederC->setVisible(feeder);
    if (scanner.ScannerTyp == kSheetFeeder || scanner.ScannerTyp == kFlatbedWithFeeder) {
        FeederC->clear();
        // The entry's value is the scanner model's own choice; only the
        // shown text may be translated.
        for (const QString& choice : scanner.FeederChoices)
            FeederC->addItem(choice, choice);
        // Each refill goes back to the first choice, and FeederChoice is set to match, so list and
        // scanner agree. A model without choices gets an empty string. WMInitMenu relies on index
        // 0 when it decides about VorschauscannenP.
        FeederC->setCurrentIndex(0);
        scanner.FeederChoice = scanner.FeederChoices.isEmpty() ? QString() : scanner.FeederChoices.front();
    }
}

// Copies the state of the job and the printer into the controls, never the other way, except that
// Current moves to the first page. Job, printer and scanner must exist, since none is tested.
// Updating is raised around the changes so that the handlers of the boxes do not write
// half-updated values back.
void TTessolanF::SyncControlsFromJob()
{
    TScanBitmapList& job = *ScanBitmapList;
    TDruckerInfo& drucker = *DruckerInfo;
    Updating = 1;
    DrehenC->setChecked(job.GetRotate());
    SpiegelnC->setChecked(job.GetMirror());
    BuchkopieC->setChecked(job.OriginalList->TileCount() > 1);
    KachelnAktivC->setChecked(drucker.Poster);
    for (QWidget* w : std::initializer_list<QWidget*>{KachelBreiteL, KachelHoeheL, KachelBreiteC, KachelHoeheC})
        w->setEnabled(drucker.Poster);
    // Entry 0 stands for one sheet, so the index is the count less one: three sheets across select
    // entry 2.
    KachelBreiteC->setCurrentIndex(drucker.SheetsAcross() - 1);
    KachelHoeheC->setCurrentIndex(drucker.SheetsDown() - 1);
    SeitenkopienC->setChecked(job.Collate);
    // A poster blocks the printable area box but does not change it; the box goes on showing the
    // printer's setting.
    RaenderkopierenC->setEnabled(!drucker.Poster);
    RaenderkopierenC->setChecked(drucker.PrintableArea);
    OriginalFormatC->setEnabled(!job.OriginalList->Locked);
    BuchkopieC->setEnabled(!job.OriginalList->Locked);
    // Unlike RefreshViews, a name that is not in the list only makes the list show its first
    // entry. The job's own format is not replaced here.
    const int copyIndex = KopieFormatC->findText(job.CopyFormat.name(), Qt::MatchExactly);
    KopieFormatC->setCurrentIndex(copyIndex >= 0 ? copyIndex : 0);
    const int originalIndex = OriginalFormatC->findText(job.OriginalFormat.name(), Qt::MatchExactly);
    OriginalFormatC->setCurrentIndex(originalIndex >= 0 ? originalIndex : 0);
    // Index 0 is the preview, so a job with at least one page starts at page 1. With the preview
    // alone, Current is left as it is.
    if (job.Pictures.size() > 1)
        job.Current = 1;
    // The flag is lowered before the next two calls. UpdateQualityHints raises it again by itself
    // for the one field it writes.
    Updating = 0;
    UpdateColourModes();
    UpdateQualityHints();
    // The boxes above changed without their handlers, which would have
    // redrawn the orientation picture.
    VorschauB->update();
}

void TTessolanF::RepaintZoom()
{
    if (Prozent->isVisible())
        Prozent->update();
}

// Does nothing while a scan runs. Sizes are in hundredths of a millimetre: a width of 21000 is
// divided by 1000 to give 21 cm, or by 2540 to give about 8.27 inches. In inches the text carries
// no unit.
void TTessolanF::UpdateStatusSizes()
{
    if (Scanning || !ScanBitmapList)
        return;
    const TScanBitmapList& job = *ScanBitmapList;
    auto sizeText = [](std::int32_t w, std::int32_t h) {
        if (MeasurementUnit == 0)
            return win::FormatFixedPrecision(w / 1000.0, 3, 2) + QStringLiteral(" cm x ")
                   + win::FormatFixedPrecision(h / 1000.0, 3, 2) + QStringLiteral(" cm");
        return win::FormatFixedPrecision(w / 2540.0, 3, 2) + QStringLiteral(" x ")
               + win::FormatFixedPrecision(h / 2540.0, 3, 2);
    };
    TessolanStatus->setPanelText(0, sizeText(job.OriginalList->TileWidth(), job.OriginalList->TileHeight()));
    TessolanStatus->setPanelText(1, sizeText(job.CopyList->TileWidth(), job.CopyList->TileHeight()));
    TessolanStatus->setPanelText(2, LoadText(100) + u' ' + SizeToText(job.EstimatedFileSize()));
}

// Brings the colour buttons in line with what the scanner lists, and moves the job's colour depth
// along when its button goes away. The depths are 1 black and white, 2 grey, 3 palette and 4 true
// colour. The quality buttons are then set by whether UseUI is on.
void TTessolanF::UpdateColourModes()
{
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    TScannerInfo& scanner = *ScannerInfo;
    const QStringList& types = scanner.PixelTypes;
    // These words are compared with the entries of PixelTypes, so they are keys, not display text.
    // Translating them here alone would make the modes look unlisted.
    const QString bw = QStringLiteral("Schwarzweiß");
    const QString grey = QStringLiteral("Graustufen");
    const QString palette = QStringLiteral("Farbpalette");
    const QString trueColour = QStringLiteral("Echtfarben");

    // Start with all four enabled, so that a button switched off for an earlier scanner comes
    // back; the steps below only take away.
    for (QRadioButton* r : {SchwarzweissR, GraustufenR, Zwei56R, EchtfarbenR})
        r->setEnabled(true);
    const bool noneListed =
        !types.contains(bw) && !types.contains(grey) && !types.contains(palette) && !types.contains(trueColour);
    // If none of the four modes is listed, or UseUI is already on, no button is taken away and
    // UseUI is set, unless UseUIOverwrite forbids it. The value is stored in the scanner, so later
    // calls see it as already on.
    if ((noneListed || scanner.UseUI) && !scanner.UseUIOverwrite) {
        scanner.UseUI = true;
    } else {
        // The order of these steps matters, because a choice that is taken away moves to a button
        // tested after it. With only "Schwarzweiß" listed, no Frei flag set and the palette
        // chosen, the choice goes to true colour (4), then grey (2), then black and white (1).
        // Palette mode also stays available when only true colour is listed; UpdateQualityHints
        // then reads the true colour row for it.
        if (!scanner.PaletteFrei && !types.contains(palette) && !types.contains(trueColour)) {
            Zwei56R->setEnabled(false);
            if (Zwei56R->isChecked()) {
                EchtfarbenR->setChecked(true);
                job.SetColorDepth(4);
            }
        }
        if (!scanner.EchtFrei && !types.contains(trueColour)) {
            EchtfarbenR->setEnabled(false);
            if (EchtfarbenR->isChecked()) {
                GraustufenR->setChecked(true);
                job.SetColorDepth(2);
            }
        }
        if (!scanner.GrauFrei && !types.contains(grey)) {
            GraustufenR->setEnabled(false);
            if (GraustufenR->isChecked()) {
                SchwarzweissR->setChecked(true);
                job.SetColorDepth(1);
            }
        }
        // Last, because the choice can no longer move on to a later step. The other three buttons
        // have their final state by now, so the search takes the first one still enabled: true
        // colour, then palette, then grey. If none is left, the job's depth does not change.
        if (!scanner.SWFrei && !types.contains(bw)) {
            SchwarzweissR->setEnabled(false);
            if (SchwarzweissR->isChecked()) {
                if (EchtfarbenR->isEnabled()) {
                    EchtfarbenR->setChecked(true);
                    job.SetColorDepth(4);
                } else if (Zwei56R->isEnabled()) {
                    Zwei56R->setChecked(true);
                    job.SetColorDepth(3);
                } else if (GraustufenR->isEnabled()) {
                    GraustufenR->setChecked(true);
                    job.SetColorDepth(2);
                }
            }
        }
    }
    // The depth is the index, with an empty slot for 0. The job has the last word on which button
    // is ticked, as long as that button is enabled; a depth outside 1 to 4 changes nothing.
    QRadioButton* const byDepth[] = {nullptr, SchwarzweissR, GraustufenR, Zwei56R, EchtfarbenR};
    const int depth = job.GetColorDepth();
    if (depth >= 1 && depth <= 4 && byDepth[depth]->isEnabled())
        byDepth[depth]->setChecked(true);

    // While UseUI is on, the quality controls are switched off and their ticks are left as they
    // were.
    const bool qualities = !scanner.UseUI;
    for (QWidget* w : std::initializer_list<QWidget*>{Niedrig, Normal, Hoch, Frei, FreiE, FreiL})
        w->setEnabled(qualities);
    if (qualities) {
        // The quality number runs from best to coarsest: 0 is Hoch, 1 Normal, 2 Niedrig, and 3 the
        // free value. UpdateQualityHints reads the columns of Resolutions in the same order, so
        // the two must change together.
        QRadioButton* const byQuality[] = {Hoch, Normal, Niedrig, Frei};
        const int quality = job.GetQuality();
        if (quality >= 0 && quality <= 3)
            byQuality[quality]->setChecked(true);
    }
}

// Shows the resolutions behind the quality buttons for the job's colour depth, and the free value
// in its field. Both callers in these views run UpdateColourModes first, because it may change the
// depth that selects the row.
void TTessolanF::UpdateQualityHints()
{
    if (!ScanBitmapList)
        return;
    TScannerInfo& scanner = *ScannerInfo;
    int depth = ScanBitmapList->GetColorDepth();
    // A palette scan from a source that does not list the palette uses the true colour
    // resolutions, so depth 3 reads row 4.
    if (depth == 3 && !scanner.PixelTypes.contains(QStringLiteral("Farbpalette")))
        depth = 4;
    if (depth < 1 || depth > 4)
        return;
    const auto& row = scanner.Resolutions[static_cast<size_t>(depth)];
    ui::SetHint(Niedrig, QString::number(row[2].X) + QStringLiteral(" dpi"));
    ui::SetHint(Normal, QString::number(row[1].X) + QStringLiteral(" dpi"));
    ui::SetHint(Hoch, QString::number(row[0].X) + QStringLiteral(" dpi"));
    // A free resolution of 0 means none is set, and the field is shown empty rather than with a
    // zero.
    QString free = QString::number(row[3].X);
    if (free == QStringLiteral("0"))
        free.clear();
    // What the free field shows from here on is the value in force.
    if (!FreiE->hasFocus())
        freeAtEnter_ = row[3].X;
    // Writing only a changed text matters because setText moves the cursor to the end and drops
    // the selection, which would disturb someone typing. Updating is put back to its earlier
    // value, not to 0, so a caller that had already raised it keeps it raised.
    if (FreiE->text() != free) {
        const std::uint8_t was = Updating;
        Updating = 1;
        FreiE->setText(free);
        Updating = was;
    }
    FreiE->setEnabled(Frei->isChecked());
    FreiL->setEnabled(Frei->isChecked());
}

// Appends to TWAINInfo without clearing it, so a second call adds the same lines again below the
// first. Without a TWAIN panel the unit is left empty; scanner and printer information must exist.
void TTessolanF::FillDebugInfo()
{
    const TScannerInfo& scanner = *ScannerInfo;
    const TW_IDENTITY& id = scanner.SourceIdentity;
    QStringList lines;
    lines << QStringLiteral("Hersteller: ") + identityText(id.Manufacturer, sizeof id.Manufacturer)
          << QStringLiteral("Produktfamilie: ") + identityText(id.ProductFamily, sizeof id.ProductFamily)
          << QStringLiteral("Produktname: ") + identityText(id.ProductName, sizeof id.ProductName)
          << QStringLiteral("Version: ") + QString::number(id.Version.MajorNum) + u'.'
                 + QString::number(id.Version.MinorNum)
          << QStringLiteral("Info: ") + identityText(id.Version.Info, sizeof id.Version.Info)
          << QStringLiteral("Tessolan Version: Zorbel 1.0") << QString()
          << QStringLiteral("Physikalische Breite: ") + QString::number(scanner.GetWidth())
          << QStringLiteral("Physikalische Höhe: ") + QString::number(scanner.GetHeight())
          << QStringLiteral("Benutzte Einheit: ")
                 + (scanner.TwainPanel ? scanner.TwainPanel->Capabilities().GetUnitsName() : QString())
          << QString() << QStringLiteral("Drucker")
          << QStringLiteral("Physikalische Breite: ") + QString::number(DruckerInfo->GetWidth())
          << QStringLiteral("Physikalische Höhe: ") + QString::number(DruckerInfo->GetHeight());
    const print::DevMode mode = print::Printer::Instance().devMode();
    lines << QStringLiteral("Physikalische PaperSize: ") + QString::number(mode.dmPaperSize)
          << QStringLiteral("Physikalische PaperWidth: ") + QString::number(mode.dmPaperWidth)
          << QStringLiteral("Physikalische PaperLength: ") + QString::number(mode.dmPaperLength);
    TWAINInfo->addItems(lines);
}

// ---- Picture selector and sliders ------------------------------------------

void TTessolanF::UpdateImageSelector()
{
    // The job must exist; callers test for it. The count includes the preview at index 0, so two
    // pictures mean one page and slider positions 0 to 1. With the preview alone there is nothing
    // to choose and both controls are switched off.
    TScanBitmapList& job = *ScanBitmapList;
    const int count = static_cast<int>(job.Pictures.size());
    if (count <= 1) {
        BilderS->setRange(0, 0);
        BilderS->setEnabled(false);
        BilderE->setEnabled(false);
    } else {
        BilderS->setRange(0, count - 1);
        BilderS->setEnabled(true);
        BilderE->setEnabled(true);
        BilderS->update();
    }
    // The range is set before the position, since a position has meaning only within it. Position
    // 0 is shown as a text, not as a number, because it is the preview.
    BilderS->setPosition(job.Current);
    BilderE->setText(job.Current == 0 ? LoadText(101) : QString::number(job.Current));
    SyncAdjustmentSliders();
    // The hint counts pages without the preview: three pictures read as 2 with text 104, two as 1
    // with text 103. A job with no pages also takes text 104.
    const QString hint = LoadText(102) + u' ' + QString::number(count - 1) + u' ' + LoadText(count == 2 ? 103 : 104);
    for (QWidget* w : std::initializer_list<QWidget*>{BilderS, BilderE}) {
        ui::SetHint(w, hint);
        ui::SetShowHint(w, true);
    }
}

void TTessolanF::SyncAdjustmentSliders()
{
    TScanBitmapList& job = *ScanBitmapList;
    // A job without pictures, or a Current outside the list, leaves the sliders and labels as they
    // were.
    if (job.Current < 0 || job.Current >= static_cast<std::int32_t>(job.Pictures.size()))
        return;
    const TDIB& picture = *job.Pictures[static_cast<size_t>(job.Current)];
    {
        // Showing a picture's values changes no picture.
        const QSignalBlocker b1(HelligkeitS), b2(KontrastS), b3(FarbenS), b4(GammaS), b5(SchaerfeS);
        HelligkeitS->setValue(picture.GetBrightness());
        KontrastS->setValue(picture.GetContrast());
        FarbenS->setValue(picture.GetSaturation());
        GammaS->setValue(picture.GetGamma());
        SchaerfeS->setValue(picture.GetSharpness());
    }
    // The middle of the slider is no change: a value of 50 gives 0 %, 75 gives 50 % and 0 gives
    // -100 %.
    auto percent = [](const QSlider* s) { return QString::number(2 * s->value() - 100) + QStringLiteral(" %"); };
    HelligkeitL->setText(percent(HelligkeitS));
    KonstrastL->setText(percent(KontrastS));
    FarbenL->setText(percent(FarbenS));
    SchaerfeL->setText(percent(SchaerfeS));
    // Gamma is shown as the exponent kept in the picture, not as a percentage of the slider.
    GammaL->setText(win::FormatFixedPrecision(picture.GammaExponent, 3, 2));

    // No preset is shown unless all five values match one; the first match in the table wins. The
    // comparison uses the sliders, which keep a value within their range, so it matches what the
    // user sees.
    FarbStandardC->setCurrentIndex(-1);
    for (int i = 0; i < kColorPresetCount; ++i) {
        const TColorPreset& p = ColorPresets[static_cast<size_t>(i)];
        if (p.Brightness == HelligkeitS->value() && p.Contrast == KontrastS->value()
            && p.Colors == FarbenS->value() && p.Gamma == GammaS->value() && p.Sharpness == SchaerfeS->value()) {
            FarbStandardC->setCurrentIndex(i);
            break;
        }
    }
}

// Offers 1 up to the number of tiles the paper holds, so entry i stands at index i - 1.
// RefreshViews calls this after bringing the tile count within the capacity. A count of 0 gives
// index -1, which selects nothing.
void TTessolanF::UpdateBilderProSeite()
{
    if (!ScanBitmapList)
        return;
    const TRectList& copy = *ScanBitmapList->CopyList;
    BilderSeiteC->clear();
    for (int i = 1; i <= copy.Capacity(); ++i)
        BilderSeiteC->addItem(QString::number(i));
    BilderSeiteC->setCurrentIndex(copy.TileCount() - 1);
}

// ---- Translation ---------------------------------------------------------

void TTessolanF::TranslateForm(const QString& fileName)
{
    ::TranslateForm(this, fileName);
    // The tables are set up before the presets are listed and before both devices lay out again,
    // so that the names read below come from the tables as they are now. The preset list ends on
    // its first entry, whatever was chosen before.
    InitDeviceTables();
    FarbStandardC->clear();
    for (const TColorPreset& preset : ColorPresets)
        FarbStandardC->addItem(preset.Name);
    FarbStandardC->setCurrentIndex(0);
    ScannerInfo->Relayout();
    DruckerInfo->Relayout();
    ToolBarM->adjustSize();
    // The names and tooltips below are English and belong to a translated window. Without the
    // language file in the program folder the window keeps the names it has.
    if (!QFileInfo::exists(ProgramFolder() + fileName))
        return;
    // Controls without text of their own are named for screen readers in
    // the window's language: speed buttons by their (translated) hint, the
    // others by a name of ours.
    for (ui::SpeedButton* b : {NeuKopieS, SCM, SCP, KopieFix, TextS, MarkerS, TippExS, LupeS})
        b->setAccessibleName(ui::Hint(b));
    const std::pair<QWidget*, const char*> names[] = {
        {KopierenB, "Copy"},
        {Prozent, "Magnification"},
        {ProzentE, "Percent"},
        {ProzentC, "100 %"},
        {Anzahl, "Copies"},
        {AnzahlE, "Number of copies"},
        {AnzahlC, "One copy"},
        {KopienUp, "One copy more"},
        {Kopiendown, "One copy less"},
        {VorschauB, "Layout"},
        {VorlagenB, "Original"},
        {QualitaetB, "Scan quality"},
        {FreiE, "Free resolution"},
        {FarbanpassungB, "Colour adjustment"},
        {HelligkeitS, "Brightness"},
        {KontrastS, "Contrast"},
        {FarbenS, "Colours"},
        {GammaS, "Gamma"},
        {SchaerfeS, "Sharpness"},
        {FarbStandardC, "Colour preset"},
        {BilderE, "Picture"},
        {BilderS, "Choose picture"},
        {ScannerFrame, "Scanner bed"},
        {ScannerPB, "Original"},
        {KopieFrame, "Copy paper"},
        {KopiePB, "Copy"},
        {FeederC, "Feeder"},
        {TWAINInfo, "TWAIN information"},
        {TessolanStatus, "Status bar"},
        {ToolBarM, "Menu"},
    };
    for (const auto& [widget, name] : names)
        widget->setAccessibleName(QString::fromLatin1(name));
    KopierenB->setToolTip(QStringLiteral("Copy"));
    FormatC->setTabToolTip(0, QStringLiteral("Formats"));
    FormatC->setTabToolTip(1, QStringLiteral("Colour depth and scan quality"));
    FormatC->setTabToolTip(2, QStringLiteral("Colour adjustment"));
}

// ---- Menu states ---------------------------------------------------------

void TTessolanF::WMInitMenu()
{
    // A call that arrives while the menus are being rebuilt is dropped. A nested run would remove
    // and replace the very items the outer run is working on.
    if (MenuUpdating || !ScanBitmapList)
        return;
    MenuUpdating = 1;
    ui::RunGuarded([this] {
        TScanBitmapList& job = *ScanBitmapList;
        TRectList& copy = *job.CopyList;
        // Without a selected object the object commands go off, and the ticks further down are
        // cleared through the value -1.
        const bool selected = copy.IsObjectSelected();
        for (QAction* a : {SchriftM, TextbearbeitenM, ObjektloeschenM, ObjektalsStempelspeichernM})
            a->setEnabled(selected);
        for (QMenu* m : {AusrichtenM, HintergrundfarbeM, RahmenM})
            m->menuAction()->setEnabled(selected);
        const int pictures = static_cast<int>(job.Pictures.size());
        // The preview is always counted, so two pictures are the least that hold a page to copy,
        // save or send.
        KopierenM->setEnabled(pictures >= 2);
        BildspeichernM->setEnabled(pictures >= 2);
        // The preview itself cannot be deleted; BildloeschenMClick answers that case with a
        // message.
        BildloeschenM->setEnabled(pictures >= 2 && job.Current != 0);
        KopiesendenM->setEnabled(pictures >= 2);
        KopiespeichernM->setEnabled(pictures >= 2);
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        // The clipboard may have no data at all, hence the null test. Raw "image/bmp" data is
        // accepted besides what Qt itself recognises as an image.
        EinfuegenM->setEnabled(clip && (clip->hasImage() || clip->hasFormat(QStringLiteral("image/bmp"))));
        const TScannerInfo& scanner = *ScannerInfo;
        VorschauscannenM->setEnabled(!scanner.UseUI && scanner.ScannerTyp != kSheetFeeder);
        // For a flatbed with a feeder, the preview is offered only while the first feeder choice
        // is selected. For other scanner types this item keeps the state it had.
        if (scanner.ScannerTyp == kFlatbedWithFeeder)
            VorschauscannenP->setEnabled(FeederC->currentIndex() == 0 && !scanner.UseUI);

        // The text commands were switched on for any selected object; here they go off again if it
        // is not a text. This must follow the general enabling above, which would otherwise undo
        // it.
        if (TextbearbeitenM->isEnabled()) {
            TOverlayObject object;
            copy.GetObjectRecord(object);
            if (object.Kind != okText) {
                TextbearbeitenM->setEnabled(false);
                AusrichtenM->menuAction()->setEnabled(false);
                SchriftM->setEnabled(false);
            }
        }
        const int alignment = selected ? copy.GetObjectAlignment() : -1;
        LinksbuendigM->setChecked(alignment == 0);
        ZentrierenM->setChecked(alignment == 1);
        RechtsbuendigM->setChecked(alignment == 2);
        const std::int32_t colour = selected ? copy.GetObjectColor() : -1;
        // Here -1 is a real value, an object without a colour, and also the filler for no
        // selection. The test of selected tells the two apart.
        KeineM->setChecked(selected && colour == -1);
        const std::pair<QAction*, std::int32_t> colours[] = {
            {RotM, RGB(255, 0, 0)},     {GruenM, RGB(0, 255, 0)},   {GelbM, RGB(255, 255, 0)},
            {BlauM, RGB(0, 0, 255)},    {LilaM, RGB(255, 128, 255)}, {TuerkisM, RGB(128, 255, 255)}};
        bool anyColour = KeineM->isChecked();
        // A colour matches at most one entry. anyColour starts from KeineM, so WeitereM is ticked
        // only for a selected object whose colour is neither absent nor in this table.
        for (const auto& [item, value] : colours) {
            item->setChecked(selected && colour >= 0 && colour == value);
            anyColour = anyColour || item->isChecked();
        }
        WeitereM->setChecked(selected && !anyColour);
        // A border of 0 is a real choice with its own item, so -1 has to stand for no selection.
        // The same holds for the rotation of 0 degrees below.
        const std::int32_t border = selected ? copy.GetObjectBorder() : -1;
        KeinerM->setChecked(border == 0);
        N05mmM->setChecked(border == 5);
        N10mmM->setChecked(border == 10);
        N15mmM->setChecked(border == 15);
        N20mmM->setChecked(border == 20);
        const std::int32_t rotation = selected ? copy.GetObjectRotation() : -1;
        D0M->setChecked(rotation == 0);
        D90M->setChecked(rotation == 90);
        D180M->setChecked(rotation == 180);
        D270M->setChecked(rotation == 270);

        // Profile items: rebuilt from the list each time; the name itself is
        // kept in the item's data, the caption only shows it.
        for (QAction* a : ProfileM->actions()) {
            // Profile items carry Tag 1 and fixed items must not have a positive tag, or they
            // would be removed here. actions() returns a list of its own, so taking items out of
            // the menu does not disturb the loop; deleteLater puts the deletion off until control
            // is back in the event loop.
            if (ui::Tag(a) > 0) {
                ProfileM->removeAction(a);
                a->deleteLater();
            }
        }
        // Looked up after the old profiles are gone, so it is a fixed item. Inserting each profile
        // before it keeps them in list order at the top; if the menu is empty, the null pointer
        // makes insertAction append.
        QAction* firstFixed = ProfileM->actions().isEmpty() ? nullptr : ProfileM->actions().front();
        for (const QString& name : ProfileNames) {
            auto* a = new QAction(menuCaption(name), ProfileM);
            a->setData(name);
            ui::SetTag(a, 1);
            connect(a, &QAction::triggered, this, command([this, a] { ProfileMenuClick(a); }));
            ProfileM->insertAction(firstFixed, a);
        }
        // Stamp items ahead of the fixed items (Tag -1).
        for (QAction* a : StempeleinfuegenM->actions()) {
            // The rule is the reverse of the profiles': stamp tags are indexes that begin at 0, so
            // everything but -1 counts as a stamp. A new fixed item in this menu needs Tag -1, or
            // it disappears when the menu states are next set.
            if (ui::Tag(a) != -1) {
                StempeleinfuegenM->removeAction(a);
                a->deleteLater();
            }
        }
        firstFixed = StempeleinfuegenM->actions().isEmpty() ? nullptr : StempeleinfuegenM->actions().front();
        for (int i = 0; i < StampNames.size(); ++i) {
            auto* a = new QAction(menuCaption(StampNames[i]), StempeleinfuegenM);
            a->setData(StampNames[i]);
            // The tag is the stamp's place in StampNames. It is valid because the items are
            // rebuilt from that list on each run.
            ui::SetTag(a, i);
            connect(a, &QAction::triggered, this, command([this, a] { StampMenuClick(a); }));
            StempeleinfuegenM->insertAction(firstFixed, a);
        }
    });
    MenuUpdating = 0;
}

// ---- Pane handlers -------------------------------------------------------

void TTessolanF::RahmenTimerTimer()
{
    // The timer rests while the frames are drawn, so a slow drawing is not overtaken by the next
    // tick. The paint handlers pass on whether it is off, so Paint can tell the two situations
    // apart.
    RahmenTimer->setEnabled(false);
    ui::RunGuarded([this] {
        if (!ScanBitmapList)
            return;
        // Only the pane on the visible tab is animated.
        if (OriginalKopie->currentWidget() == OriginalS)
            ScanBitmapList->AnimateFrames(ScannerPB);
        else if (OriginalKopie->currentWidget() == KopieS)
            ScanBitmapList->AnimateFrames(KopiePB);
    });
    // Reached without a job too, because the return above leaves only the inner function. The
    // animation therefore starts by itself once a job exists.
    RahmenTimer->setEnabled(true);
}

// Painting is shared by the three paint handlers. A paint that arrives while another is running is
// dropped, not queued, whichever pane it is for.
void TTessolanF::KopiePBPaint()
{
    if (Painting || !ScanBitmapList)
        return;
    Painting = 1;
    ui::RunGuarded([this] { ScanBitmapList->Paint(KopiePB, !RahmenTimer->enabled()); });
    Painting = 0;
}

void TTessolanF::ScannerPBPaint()
{
    if (Painting || !ScanBitmapList)
        return;
    Painting = 1;
    ui::RunGuarded([this] { ScanBitmapList->Paint(ScannerPB, !RahmenTimer->enabled()); });
    Painting = 0;
}

// The sender's tag picks the rulers: 3 for the scanner side, 4 for the paper side. No job is
// needed, only the matching device information.
void TTessolanF::OriginalKopieFramePaint(ui::PaintBox* sender)
{
    if (Painting || !sender)
        return;
    Painting = 1;
    ui::RunGuarded([this, sender] {
        if (ui::Tag(sender) == 3 && ScannerInfo)
            ScannerInfo->PaintRulers(sender);
        else if (ui::Tag(sender) == 4 && DruckerInfo)
            DruckerInfo->PaintRulers(sender);
    });
    Painting = 0;
}

void TTessolanF::OriginalKopieResize()
{
    // Both devices must exist, because RefreshViews uses them without a test. Updating keeps a
    // resize that comes in the middle of a control update from rebuilding everything.
    if (Updating || !ScannerInfo || !DruckerInfo)
        return;
    fitSheets();
    ScannerInfo->Relayout();
    DruckerInfo->Relayout();
    RefreshViews(kAll);
    ScannerFrame->update();
    KopieFrame->update();
}

void TTessolanF::OriginalKopieChange()
{
    if (!ScanBitmapList)
        return;
    // The sheets are fitted before the thumbnails are built, so the thumbnails are made for the
    // layout of the tab now shown.
    fitSheets();
    ScanBitmapList->BuildThumbnails(KopiePanel);
    KopieFrame->update();
}

void TTessolanF::OriginalKopieMouseDown(ui::PaintBox* sender, Qt::MouseButton button, int x, int y)
{
    if (button != Qt::LeftButton || !sender || !ScanBitmapList)
        return;
    // A drag begins only if the job reports that the press hit something it can move. Until then
    // mouse moves only change the cursor.
    if (ScanBitmapList->MouseDown(sender, x, y))
        Dragging = 1;
    KopiePB->update();
}

void TTessolanF::OriginalKopieMouseMove(ui::PaintBox* sender, Qt::MouseButtons, int x, int y)
{
    // Recorded before the tests, so the last position is kept even when there is no job.
    LastMouseX = x;
    LastMouseY = y;
    if (!ScanBitmapList || !sender)
        return;
    if (Dragging) {
        // Taken before the move, because the drag itself may change the scale.
        const double before = ScanBitmapList->GetScale();
        TRect invalid{};
        ScanBitmapList->MouseMove(sender, KopiePanel, x, y, invalid);
        // The right and bottom edges of TRect lie outside the area, while a QRect made from two
        // points includes both, hence the -1: Left 10 and Right 20 cover the pixels 10 to 19. An
        // untouched, all-zero rectangle becomes 0 to -1, which isValid rejects, so nothing is
        // repainted.
        const QRect r(QPoint(invalid.Left, invalid.Top), QPoint(invalid.Right - 1, invalid.Bottom - 1));
        // Five extra pixels on each side cover what is drawn slightly beyond the reported area.
        if (r.isValid())
            sender->update(r.adjusted(-5, -5, 5, 5));
        const bool fixedCopy = ScanBitmapList->CopyList->FixedFormat;
        // The zoom display is repainted only when the scale really changed, and then for a drag on
        // the copy, or for one on the original while the copy's format is fixed.
        if (ScanBitmapList->GetScale() != before
            && (ui::Tag(sender) == kCopyPaneTag || (ui::Tag(sender) == kScannerPaneTag && fixedCopy)))
            RepaintZoom();
    } else {
        ScanBitmapList->UpdateCursor(x, y, sender);
    }
    UpdateStatusSizes();
}

void TTessolanF::OriginalKopieMouseUp(ui::PaintBox*, Qt::MouseButtons buttons, int, int)
{
    // The drag goes on while the left button is among the buttons passed in, so releasing another
    // button does not end it.
    if (!(buttons & Qt::LeftButton))
        Dragging = 0;
}
