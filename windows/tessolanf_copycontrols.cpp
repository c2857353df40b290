// The main window's copy controls: paper formats, rotation, mirror, book
// copy, pictures per page, colour depth and quality with their icons, the
// adjustment sliders with their settle timer, the copy count, copy margins,
// poster tiling, the printer set-up and the end command.
//
// The handlers of check boxes, radio buttons and sliders also run when code
// changes their control; they return at once while Updating is set, so a
// programmatic change starts no chain of handlers. A combo box's handler
// runs only when the user picks an entry, and reads the entry's value (its
// item data), never its shown text, which the language file may translate.
#include "windows/tessolanf.h"

#include "engine/druckerinfo.h"
#include "engine/globalobjects.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/busygate.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/timer.h"
#include "platform/win/msgbox.h"
#include "windows/artwork.h"
#include "windows/printersetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace {

constexpr int kCell = 43;
// Heights of the slider icons with and without the sharpness slider.
constexpr int kSliderIconsTall = 133;
constexpr int kSliderIconsShort = 117;

void paintCell(ui::PaintBox* box, const QImage& strip, int column, int row)
{
    box->clearCanvas();
    QPainter p(&box->canvas());
    p.drawImage(QRect(0, 0, kCell, kCell), strip, QRect(column * kCell, row * kCell, kCell, kCell));
}

// The paper format a format list's entry stands for: its item data is the
// entry's index in PaperFormats.
const TPaperFormat* chosenFormat(const QComboBox* combo)
{
    const int i = combo->currentIndex();
    if (i < 0)
        return nullptr;
    bool ok = false;
    const int entry = combo->itemData(i).toInt(&ok);
    if (!ok || entry < 0 || entry >= kPaperFormatCount)
        return nullptr;
    return &PaperFormats[static_cast<std::size_t>(entry)];
}

}  // namespace

void TTessolanF::CopyRefit()
{
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    job.CopyList->FitPageToAspect(job.OriginalList->TileWidth(), job.OriginalList->TileHeight());
    job.CopyList->ClampTiles();
    job.UpdateScale();
    job.UpdateOriginalPage();
}

// ---- Adjustment sliders ----------------------------------------------------

void TTessolanF::TrackSChange()
{
    if (Updating || !ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    TrackTimer->setEnabled(false);
    SlidersPending = 1;
    if (job.Current >= 0 && job.Current < static_cast<std::int32_t>(job.Pictures.size())) {
        TDIB& picture = *job.Pictures[static_cast<std::size_t>(job.Current)];
        picture.SetBrightness(HelligkeitS->value());
        picture.SetContrast(KontrastS->value());
        picture.SetSaturation(FarbenS->value());
        picture.SetGamma(GammaS->value());
        picture.SetSharpness(SchaerfeS->value());
    }
    SyncAdjustmentSliders();
    // Rendering is slow: only the last move of a run of moves renders,
    // when the timer fires 300 ms after it.
    TrackTimer->setEnabled(true);
}

void TTessolanF::TrackTimerTimer()
{
    if (Updating || !ScanBitmapList || !SlidersPending)
        return;
    // A long command (a scan, a print, a copy) owns the pictures until it
    // returns: the render stays pending and a later tick serves it.
    if (busy_->busy())
        return;
    TrackTimer->setEnabled(false);
    SlidersPending = 0;
    TScanBitmapList& job = *ScanBitmapList;
    if (job.Current < 0 || job.Current >= static_cast<std::int32_t>(job.Pictures.size()))
        return;
    // The render lets the message loop run: nothing else may start meanwhile.
    ui::BusyGate::Hold hold = busy_->hold();
    const std::uint8_t grey = DruckerInfo->NumColors() == 2 ? 1 : 0;
    job.Pictures[static_cast<std::size_t>(job.Current)]->Render(ScannerPanel, *ScannerInfo, grey, 1);
    job.BuildThumbnails(KopiePanel);
    ScannerPB->update();
    KopiePB->update();
}

// ---- Layout options ----------------------------------------------------------

void TTessolanF::BilderSeiteCChange()
{
    if (Updating || !ScanBitmapList)
        return;
    int index = BilderSeiteC->currentIndex();
    if (index < 0 || index >= BilderSeiteC->count())
        index = 0;
    ScanBitmapList->CopyList->Arrange(index + 1);
    ScanBitmapList->BuildThumbnails(KopiePanel);
    KopiePB->update();
}

void TTessolanF::SeitenkopienCClick()
{
    if (Updating || !ScanBitmapList)
        return;
    ScanBitmapList->Collate = !ScanBitmapList->Collate;
    ScanBitmapList->BuildThumbnails(KopiePanel);
    KopiePB->update();
}

void TTessolanF::BuchkopieCClick()
{
    if (Updating || !ScanBitmapList)
        return;
    TRectList& original = *ScanBitmapList->OriginalList;
    if (original.Locked) {
        // Unticking runs this handler again, which ends here too.
        BuchkopieC->setChecked(false);
        return;
    }
    if (BuchkopieC->isChecked()) {
        original.Arrange(2);
        if (original.TileCount() == 1) {
            ShowTextMessage(105, win::MB_OK | win::MB_ICONEXCLAMATION);
            // Its handler arranges the one frame again.
            BuchkopieC->setChecked(false);
        }
    } else {
        original.Arrange(1);
    }
    ScanBitmapList->BuildThumbnails(KopiePanel);
    KopiePB->update();
    ScannerPB->update();
    VorschauB->update();
}

void TTessolanF::DrehenCClick()
{
    if (Updating || !ScanBitmapList)
        return;
    ScanBitmapList->SetRotate(DrehenC->isChecked());
    ScanBitmapList->CopyList->Arrange(BilderSeiteC->currentIndex() + 1);
    RefreshViews(kRender);
    ScannerPB->update();
    KopiePB->update();
    VorschauB->update();
}

void TTessolanF::SpiegelnCClick()
{
    if (Updating || !ScanBitmapList)
        return;
    ScanBitmapList->SetMirror(SpiegelnC->isChecked());
    RefreshViews(kRender);
    ScannerPB->update();
    KopiePB->update();
    VorschauB->update();
}

void TTessolanF::VorschauBPaint()
{
    if (!ScanBitmapList)
        return;
    const bool rotate = ScanBitmapList->GetRotate();
    const bool mirror = ScanBitmapList->GetMirror();
    paintCell(VorschauB, IconStrip, rotate ? (mirror ? 3 : 2) : (mirror ? 1 : 0), 0);
}

// ---- Paper formats -------------------------------------------------------------

void TTessolanF::OriginalFormatCChange()
{
    if (Updating || !ScanBitmapList)
        return;
    const TPaperFormat* format = chosenFormat(OriginalFormatC);
    if (!format)
        return;
    ScanBitmapList->SetOriginalFormat(*format);
    KopieFix->setDown(ScanBitmapList->CopyList->FixedFormat);
    CopyRefit();
    RefreshViews(kRender);
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::KopieFormatCChange()
{
    if (Updating || !ScanBitmapList)
        return;
    const TPaperFormat* format = chosenFormat(KopieFormatC);
    if (!format)
        return;
    ScanBitmapList->SetCopyFormat(*format);
    KopieFix->setDown(ScanBitmapList->CopyList->FixedFormat);
    CopyRefit();
    RefreshViews(kRender);
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::KopieFixClick()
{
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    const bool fixed = !job.CopyList->FixedFormat;
    job.CopyList->FixedFormat = fixed;
    KopieFix->setDown(fixed);
    // The free format unfixes the side; the new state is set again after it.
    job.SetCopyFormat(PaperFormats[0]);
    KopieFormatC->setCurrentIndex(0);
    job.CopyList->FixedFormat = fixed;
    CopyRefit();
    RefreshViews(kRender);
}

// ---- Colour depth and quality ------------------------------------------------

void TTessolanF::FarbtiefenRClick()
{
    if (Updating || !ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    std::uint8_t depth = 4;
    if (SchwarzweissR->isChecked())
        depth = 1;
    else if (GraustufenR->isChecked())
        depth = 2;
    else if (Zwei56R->isChecked())
        depth = 3;
    job.SetColorDepth(depth);
    if (depth == 4) {
        SchaerfeS->show();
        SchaerfeL->show();
        FarbanpassungB->setFixedHeight(kSliderIconsTall);
    } else {
        SchaerfeS->hide();
        // Runs TrackSChange: the current picture's sharpness becomes neutral.
        SchaerfeS->setValue(50);
        SchaerfeL->hide();
        FarbanpassungB->setFixedHeight(kSliderIconsShort);
    }
    FarbanpassungB->update();
    VorlagenB->update();
    QualitaetB->update();
    // The radio and the icons show before the pictures are rendered again.
    QCoreApplication::processEvents();
    RefreshViews(kRender);
    UpdateQualityHints();
    UpdateStatusSizes();
    job.BuildThumbnails(KopiePanel);
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::QualitaetRClick()
{
    if (Updating || !ScanBitmapList)
        return;
    std::uint8_t quality = 1;
    if (Hoch->isChecked())
        quality = 0;
    else if (Niedrig->isChecked())
        quality = 2;
    else if (Frei->isChecked())
        quality = 3;
    ScanBitmapList->SetQuality(quality);
    UpdateQualityHints();
    UpdateStatusSizes();
    VorlagenB->update();
    QualitaetB->update();
}

void TTessolanF::VorlagenBPaint()
{
    if (!ScanBitmapList)
        return;
    paintCell(VorlagenB, IconStrip, 0, 5 - ScanBitmapList->GetColorDepth());
}

void TTessolanF::QualitaetBPaint()
{
    if (!ScanBitmapList)
        return;
    paintCell(QualitaetB, IconStrip, ScanBitmapList->GetQuality(), 5 - ScanBitmapList->GetColorDepth());
}

// ---- Copy count ----------------------------------------------------------------

void TTessolanF::KopienUpClick(QObject* sender)
{
    if (Updating || !ScanBitmapList)
        return;
    if (AnzahlE->isVisible())
        AnzahlEExit();
    TScanBitmapList& job = *ScanBitmapList;
    if (sender && sender->objectName() == QStringLiteral("Kopiendown")) {
        if (job.Copies > 1)
            --job.Copies;
    } else if (job.Copies < 999) {
        ++job.Copies;
    }
    job.BuildThumbnails(KopiePanel);
    KopiePB->update();
    Anzahl->update();
}

void TTessolanF::AnzahlPaint()
{
    if (!ScanBitmapList)
        return;
    const std::int32_t copies = ScanBitmapList->Copies;
    const QString text = (copies >= 0 && copies < 10 ? QStringLiteral(" ") : QString()) + QString::number(copies);
    Anzahl->clearCanvas();
    QPainter p(&Anzahl->canvas());
    p.drawImage(0, 0, CountBackground);
    artwork::DrawDisplayText(p, CountBackground.size(), text, 8);
}

// ---- Copy margins and poster tiling ------------------------------------------

void TTessolanF::RaenderkopierenCClick()
{
    if (Updating || !ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    DruckerInfo->SetPrintableArea(RaenderkopierenC->isChecked());
    job.CopyList->FitPageToAspect(job.OriginalList->TileWidth(), job.OriginalList->TileHeight());
    // The tiles fit the smaller page before the scale is taken from them,
    // or the zoom display would show the scale of a copy that no longer is.
    job.CopyList->ClampTiles();
    job.UpdateScale();
    RefreshViews(kAll);
    KopieFrame->update();
    ScannerFrame->update();
}

void TTessolanF::KachelnAktivCClick()
{
    if (Updating || !ScanBitmapList)
        return;
    const bool on = KachelnAktivC->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{KachelBreiteC, KachelBreiteL, KachelHoeheC, KachelHoeheL})
        w->setEnabled(on);
    if (on) {
        // A poster needs the printable area: its handler switches it on.
        RaenderkopierenC->setChecked(true);
        RaenderkopierenC->setEnabled(false);
        DruckerInfo->Poster = true;
    } else {
        RaenderkopierenC->setEnabled(true);
        KachelBreiteC->setCurrentIndex(0);
        KachelHoeheC->setCurrentIndex(0);
        DruckerInfo->Poster = false;
    }
    KachelStatusChange();
}

void TTessolanF::KachelStatusChange()
{
    if (Updating || !ScanBitmapList || !DruckerInfo)
        return;
    const int across = KachelBreiteC->currentIndex();
    const int down = KachelHoeheC->currentIndex();
    if (across >= 0 && across < TDruckerInfo::kMaxSheets)
        DruckerInfo->SetSheetsAcross(across + 1);
    if (down >= 0 && down < TDruckerInfo::kMaxSheets)
        DruckerInfo->SetSheetsDown(down + 1);
    ScannerInfo->Relayout();
    DruckerInfo->Relayout();
    CopyRefit();
    RefreshViews(kAll);
    KopieFrame->update();
    ScannerFrame->update();
}

// ---- Printer and end -----------------------------------------------------------

void TTessolanF::DruckersetupBClick()
{
    // Whatever the dialog's answer, the page is laid out again.
    PrinterSetup->Execute(this);
    DruckerInfo->Relayout();
    CopyRefit();
    RefreshViews(kRender);
    KopieFrame->update();
    ScannerFrame->update();
}

void TTessolanF::BeendenMClick()
{
    close();
}
