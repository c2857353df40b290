// The main window's commands on overlay objects (covers, highlighters,
// texts), stamps, the clipboard, the new copy, the colour presets, the free
// resolution field and the maker's web page.
//
// Every command works on the copy side's tile list and leaves it alone when
// no object is selected. Beyond the obvious:
// - an object placed at the remembered mouse point always lies on the copy
//   page with a size of its own, wherever the point was;
// - a stamp item names its stamp in its data: the caption may carry an
//   escaped "&" or a translation, and an item of a list that changed since
//   the menu was built inserts nothing;
// - a clipboard picture the job refuses (damaged, too large) is reported;
// - the free resolution takes only what the scanner takes (1 to 32767, and
//   within the range or among the values the source gives); the estimated
//   file size follows it, and a value the scanner does not take is refused
//   with a word when the field is left, which then shows the value in force.
#include "windows/tessolanf.h"
#include "windows/webpages.h"

#include "engine/druckerinfo.h"
#include "engine/globalobjects.h"
#include "engine/jobmemory.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/rectlist.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modal.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/popup.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "platform/twaindsm/twain.h"
#include "twain/twaincapabilities.h"
#include "twain/twainpanel.h"
#include "windows/stempeldelf.h"
#include "windows/stempelf.h"
#include "windows/textf.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Size of an object placed at the mouse, in copy-pane pixels.
constexpr int kMouseObjectWidth = 100;
constexpr int kMouseObjectHeight = 50;
// A new text spans the page's width and this height (1/100 mm) at first.
constexpr std::int32_t kNewObjectHeight = 1000;
// The smallest side a dragged object keeps (1/100 mm); a placed one without
// a size of its own (a pane not laid out yet) gets it too.
constexpr std::int32_t kMinObjectSide = 1000;
// The free quality's column of the scanner's resolution table.
constexpr int kFreeQualityColumn = 3;

// A menu caption shows a name as it is: "&" is a character there, not a mark.
QString menuCaption(const QString& name)
{
    QString caption = name;
    return caption.replace(u'&', QStringLiteral("&&"));
}

std::int32_t refOf(const QColor& c)
{
    return RGB(c.red(), c.green(), c.blue());
}

QColor colourOf(std::int32_t ref)
{
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

ui::DialogFont dialogFontOf(const TObjectFont& f)
{
    ui::DialogFont d;
    d.Name = f.Name;
    d.Size = f.Size;
    d.Bold = (f.Style & fsBold) != 0;
    d.Italic = (f.Style & fsItalic) != 0;
    d.Underline = (f.Style & fsUnderline) != 0;
    d.StrikeOut = (f.Style & fsStrikeOut) != 0;
    d.Color = colourOf(f.Color);
    return d;
}

// The object's font with what the dialog edits; the character set stays.
TObjectFont objectFontOf(const ui::DialogFont& d, TObjectFont f)
{
    f.Name = d.Name;
    f.Size = d.Size;
    f.Color = refOf(d.Color);
    f.Style = 0;
    if (d.Bold)
        f.Style |= fsBold;
    if (d.Italic)
        f.Style |= fsItalic;
    if (d.Underline)
        f.Style |= fsUnderline;
    if (d.StrikeOut)
        f.Style |= fsStrikeOut;
    return f;
}

// One side of a rectangle at the mouse: starts at the point, reaches as far
// as the object's size and the page allow. A point beyond the page's far
// edge (or before its near one) moves the object back onto the page, so the
// side is never empty or inverted.
void placeSpan(std::int32_t& low, std::int32_t& high, std::int32_t extent)
{
    const std::int32_t size = high - low;
    if (low < 0) {
        low = 0;
        high = size;
    }
    high = std::min(high, extent);
    if (high <= low) {
        high = extent;
        low = std::max<std::int32_t>(0, extent - (size > 0 ? size : kMinObjectSide));
    }
}

}  // namespace

// ---- Helpers of this file ---------------------------------------------------

namespace {

TRectList* copyList()
{
    return ScanBitmapList ? ScanBitmapList->CopyList.get() : nullptr;
}

TRect defaultMarkerRect()
{
    return TRect{0, 0, DruckerInfo ? DruckerInfo->GetWidth() / 2 : 0, kNewObjectHeight};
}

TRect defaultTextRect()
{
    return TRect{0, 0, DruckerInfo ? DruckerInfo->GetWidth() : 0, kNewObjectHeight};
}

// The place of a new object at the mouse point (x, y) on the copy pane.
TRect rectAtMouse(std::int32_t x, std::int32_t y)
{
    if (!DruckerInfo)
        return TRect{};
    const TDruckerInfo& d = *DruckerInfo;
    const std::int32_t width = d.GetWidth();
    const std::int32_t height = d.GetHeight();
    // 64-bit: the point may be any remembered value.
    auto pixels = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -(1 << 24), 1 << 24));
    };
    TRect r{d.ScreenToUnitsX(pixels(x)), d.ScreenToUnitsY(pixels(y)),
            d.ScreenToUnitsX(pixels(std::int64_t{x} + kMouseObjectWidth)),
            d.ScreenToUnitsY(pixels(std::int64_t{y} + kMouseObjectHeight))};
    if (r.Right > width)
        r.Right = width;
    if (r.Bottom > height)
        r.Bottom = height;
    // Left and Top stay where the mouse was as long as the object keeps a
    // size there; otherwise it is moved back onto the page.
    if (r.Left < 0 || r.Right <= r.Left || r.Left >= width) {
        r.Right = d.ScreenToUnitsX(pixels(std::int64_t{x} + kMouseObjectWidth));
        placeSpan(r.Left, r.Right, width);
    }
    if (r.Top < 0 || r.Bottom <= r.Top || r.Top >= height) {
        r.Bottom = d.ScreenToUnitsY(pixels(std::int64_t{y} + kMouseObjectHeight));
        placeSpan(r.Top, r.Bottom, height);
    }
    return r;
}

}  // namespace

// ---- Fill colour, frame and alignment of the selected object -----------------

namespace {

void setSelectedColour(TTessolanF& w, std::int32_t colour)
{
    TRectList* copy = copyList();
    if (!copy)
        return;
    copy->SetObjectColor(colour);
    ScanBitmapList->BuildObjectBitmaps(w.KopiePanel);
    w.KopiePB->update();
}

void setSelectedBorder(TTessolanF& w, std::int32_t border)
{
    if (TRectList* copy = copyList()) {
        copy->SetObjectBorder(border);
        w.KopiePB->update();
    }
}

void setSelectedAlignment(TTessolanF& w, std::int32_t alignment)
{
    if (TRectList* copy = copyList()) {
        copy->SetObjectAlignment(alignment);
        w.KopiePB->update();
    }
}

}  // namespace

void TTessolanF::RotMClick() { setSelectedColour(*this, RGB(255, 0, 0)); }
void TTessolanF::GruenMClick() { setSelectedColour(*this, RGB(0, 255, 0)); }
void TTessolanF::GelbMClick() { setSelectedColour(*this, RGB(255, 255, 0)); }
void TTessolanF::BlauMClick() { setSelectedColour(*this, RGB(0, 0, 255)); }
void TTessolanF::LilaMClick() { setSelectedColour(*this, RGB(255, 128, 255)); }
void TTessolanF::TuerkisMClick() { setSelectedColour(*this, RGB(128, 255, 255)); }
void TTessolanF::WeissMClick() { setSelectedColour(*this, RGB(255, 255, 255)); }
void TTessolanF::GrauMClick() { setSelectedColour(*this, RGB(128, 128, 128)); }
void TTessolanF::SchwarzMClick() { setSelectedColour(*this, RGB(0, 0, 0)); }
void TTessolanF::KeineMClick() { setSelectedColour(*this, -1); }

void TTessolanF::WeitereMClick()
{
    // From the insert popups too: it recolours the selected object and
    // inserts nothing.
    if (!ColorDialog->Execute(this))
        return;
    setSelectedColour(*this, refOf(ColorDialog->Color));
}

void TTessolanF::KeinerMClick() { setSelectedBorder(*this, 0); }
void TTessolanF::N05mmMClick() { setSelectedBorder(*this, 5); }
void TTessolanF::N10mmMClick() { setSelectedBorder(*this, 10); }
void TTessolanF::N15mmMClick() { setSelectedBorder(*this, 15); }
void TTessolanF::N20mmMClick() { setSelectedBorder(*this, 20); }

void TTessolanF::LinksbuendigMClick() { setSelectedAlignment(*this, 0); }
void TTessolanF::ZentrierenMClick() { setSelectedAlignment(*this, 1); }
void TTessolanF::RechtsbuendigMClick() { setSelectedAlignment(*this, 2); }

void TTessolanF::SchriftMClick()
{
    TRectList* copy = copyList();
    if (!copy || !copy->IsObjectSelected())
        return;
    const TObjectFont current = copy->GetObjectFont(TObjectFont{});
    FontDialog->Font = dialogFontOf(current);
    if (LanguageFlag == 1) {
        FontDialog->ColorLabel = QStringLiteral("&Colour:");
        FontDialog->ColorNames = {QStringLiteral("Black"),  QStringLiteral("Maroon"), QStringLiteral("Green"),
                                  QStringLiteral("Olive"),  QStringLiteral("Navy"),   QStringLiteral("Purple"),
                                  QStringLiteral("Teal"),   QStringLiteral("Grey"),   QStringLiteral("Silver"),
                                  QStringLiteral("Red"),    QStringLiteral("Lime"),   QStringLiteral("Yellow"),
                                  QStringLiteral("Blue"),   QStringLiteral("Fuchsia"), QStringLiteral("Aqua"),
                                  QStringLiteral("White")};
        FontDialog->OtherColorName = QStringLiteral("Custom");
    } else {
        FontDialog->ColorLabel = QStringLiteral("&Farbe:");
        FontDialog->ColorNames = {QStringLiteral("Schwarz"), QStringLiteral("Kastanienbraun"), QStringLiteral("Grün"),
                                  QStringLiteral("Oliv"),    QStringLiteral("Marineblau"),     QStringLiteral("Violett"),
                                  QStringLiteral("Blaugrün"), QStringLiteral("Grau"),          QStringLiteral("Silber"),
                                  QStringLiteral("Rot"),     QStringLiteral("Hellgrün"),       QStringLiteral("Gelb"),
                                  QStringLiteral("Blau"),    QStringLiteral("Pink"),           QStringLiteral("Türkis"),
                                  QStringLiteral("Weiß")};
        FontDialog->OtherColorName = QStringLiteral("Benutzerdefiniert");
    }
    if (!FontDialog->Execute(this))
        return;
    copy->SetObjectFont(objectFontOf(FontDialog->Font, current));
    // The pane shows the new face at once rather than at its next repaint.
    KopiePB->update();
}

// ---- Texts --------------------------------------------------------------------

namespace {

// A new text object at place, edited in the text editor; removed again when
// the editor is cancelled or left empty. True when it stays.
bool insertText(TTessolanF& w, const TRect& place)
{
    TRectList* copy = copyList();
    if (!copy)
        return false;
    TTextF editor(&w);
    copy->AddObject(place, okText);
    TOverlayObject object;
    copy->GetObjectRecord(object);
    editor.LoadTextObject(object);
    ui::ShowModal(editor);
    if (editor.Result)
        copy->AutoSizeText();
    else
        copy->DeleteSelectedObject();
    w.KopiePB->update();
    return editor.Result;
}

}  // namespace

void TTessolanF::TexteinfuegenMClick()
{
    if (insertText(*this, defaultTextRect()))
        OriginalKopie->setActivePage(KopieS);
}

void TTessolanF::TexteinfuegenTMClick()
{
    insertText(*this, rectAtMouse(LastMouseX, LastMouseY));
}

void TTessolanF::TextbearbeitenMClick()
{
    TRectList* copy = copyList();
    if (!copy || !copy->IsObjectSelected())
        return;
    TTextF editor(this);
    TOverlayObject object;
    copy->GetObjectRecord(object);
    editor.LoadTextObject(object);
    ui::ShowModal(editor);
    if (editor.Result)
        copy->AutoSizeText();
    KopiePB->update();
}

// ---- Covers and highlighters ----------------------------------------------------

void TTessolanF::MarkerSClick()
{
    InsertKind = okHighlighter;
    QMenu* menu = DruckerInfo && DruckerInfo->NumColors() == 2 ? GrayMenuP : ColorMenuP;
    ui::Popup(*menu, MarkerS->mapToGlobal(QPoint(LastMouseX, LastMouseY)));
}

void TTessolanF::TippExSClick()
{
    InsertKind = okCover;
    ui::Popup(*AbdeckungMenuP, TippExS->mapToGlobal(QPoint(LastMouseX, LastMouseY)));
}

void TTessolanF::TextmarkereinfuegenTMClick()
{
    InsertKind = okHighlighter;
    InsertAtMouse = 1;
    ui::Popup(*ColorMenuP, KopiePB->mapToGlobal(QPoint(LastMouseX, LastMouseY)));
}

void TTessolanF::AbdeckungeinfuegenTMClick()
{
    InsertKind = okCover;
    InsertAtMouse = 1;
    ui::Popup(*AbdeckungMenuP, KopiePB->mapToGlobal(QPoint(LastMouseX, LastMouseY)));
}

void TTessolanF::RotPMClick() { InsertMarkerObject(RGB(255, 0, 0)); }
void TTessolanF::GruenPMClick() { InsertMarkerObject(RGB(0, 255, 0)); }
void TTessolanF::GelbPMClick() { InsertMarkerObject(RGB(255, 255, 0)); }
void TTessolanF::BlauPMClick() { InsertMarkerObject(RGB(0, 0, 255)); }
void TTessolanF::LilaPMClick() { InsertMarkerObject(RGB(255, 128, 255)); }
void TTessolanF::TuerkisPMClick() { InsertMarkerObject(RGB(128, 255, 255)); }
void TTessolanF::WeissPMClick() { InsertMarkerObject(RGB(255, 255, 255)); }
void TTessolanF::GrauPMClick() { InsertMarkerObject(RGB(128, 128, 128)); }
void TTessolanF::SchwarzPMClick() { InsertMarkerObject(RGB(0, 0, 0)); }
void TTessolanF::G20PClick() { InsertMarkerObject(RGB(204, 204, 204)); }
void TTessolanF::G40PClick() { InsertMarkerObject(RGB(153, 153, 153)); }
void TTessolanF::G60PClick() { InsertMarkerObject(RGB(102, 102, 102)); }
void TTessolanF::G80PClick() { InsertMarkerObject(RGB(51, 51, 51)); }

void TTessolanF::InsertMarkerObject(std::int32_t colour)
{
    TRectList* copy = copyList();
    // Only the insert popups set a kind; a colour item reached otherwise inserts nothing.
    if (!copy || (InsertKind != okCover && InsertKind != okHighlighter))
        return;
    const TRect place = InsertAtMouse == 1 ? rectAtMouse(LastMouseX, LastMouseY) : defaultMarkerRect();
    copy->AddObject(place, InsertKind);
    InsertAtMouse = 0;
    copy->SetObjectColor(colour);
    ScanBitmapList->BuildObjectBitmaps(KopiePanel);
    OriginalKopie->setActivePage(KopieS);
    KopiePB->update();
}

void TTessolanF::ObjektloeschenMClick()
{
    if (TRectList* copy = copyList()) {
        copy->DeleteSelectedObject();
        KopiePB->update();
    }
}

void TTessolanF::ToolsMenuPPopup()
{
    const TRectList* copy = copyList();
    ObjektloeschenTM->setEnabled(copy && copy->IsObjectSelected());
}

void TTessolanF::MarkerSMouseMove(int x, int y)
{
    LastMouseX = x;
    LastMouseY = y;
}

// ---- Stamps ---------------------------------------------------------------------

void TTessolanF::TextSClick()
{
    ui::Popup(*StempelM, TextS->mapToGlobal(QPoint(LastMouseX, LastMouseY)));
}

void TTessolanF::StempelMPopup()
{
    const QList<QAction*> items = StempelM->actions();
    for (QAction* a : items) {
        if (ui::Tag(a) != -1) {
            StempelM->removeAction(a);
            a->deleteLater();
        }
    }
    for (int i = 0; i < StampNames.size(); ++i) {
        auto* a = new QAction(menuCaption(StampNames[i]), StempelM);
        a->setData(StampNames[i]);
        ui::SetTag(a, i);
        connect(a, &QAction::triggered, this, command([this, a] { StampMenuClick(a); }));
        const QList<QAction*> now = StempelM->actions();
        StempelM->insertAction(now.value(i + 2, nullptr), a);
    }
}

void TTessolanF::StampMenuClick(QObject* sender)
{
    auto* item = qobject_cast<QAction*>(sender);
    TRectList* copy = copyList();
    if (!item || !copy)
        return;
    QString name = item->data().toString();
    if (name.isEmpty()) {
        const std::int32_t index = ui::Tag(item);
        if (index < 0 || index >= StampNames.size())
            return;
        name = StampNames[index];
    }
    // A stamp deleted since the menu was built is gone: nothing to insert.
    if (!StampNames.contains(name, Qt::CaseInsensitive))
        return;
    TOverlayObject object;
    LoadStamp(name, object);
    copy->AddObjectCopy(std::move(object));
    copy->AutoSizeText();
    OriginalKopie->setActivePage(KopieS);
    KopiePB->update();
}

void TTessolanF::ObjektalsStempelspeichernMClick()
{
    TRectList* copy = copyList();
    if (!copy || !copy->IsObjectSelected())
        return;
    TStempelF dialog(this);
    ui::ShowModal(dialog);
    if (!dialog.Result)
        return;
    const QString name = dialog.NameE->text();
    if (StampNames.contains(name, Qt::CaseInsensitive)
        && ShowTextMessage(111, win::MB_YESNO | win::MB_ICONQUESTION) != win::IDYES)
        return;
    TOverlayObject object;
    copy->GetObjectRecord(object);
    SaveStamp(name, object);
}

void TTessolanF::StempelbearbeitenMClick()
{
    TStempelDelF dialog(this);
    ui::ShowModal(dialog);
}

// ---- Clipboard and new copy --------------------------------------------------------

void TTessolanF::KopierenMClick()
{
    if (ScanBitmapList)
        ScanBitmapList->CopyToClipboard();
}

void TTessolanF::EinfuegenMClick()
{
    if (!ScanBitmapList)
        return;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    const bool offered = mime && (mime->hasImage() || mime->hasFormat(QStringLiteral("image/bmp")));
    if (!ScanBitmapList->PasteFromClipboard(ScannerPanel, KopiePanel)) {
        if (ScanBitmapList->MemoryRefused) {
            const QString reason = JobMemoryReason(JobMemoryBudget(), true);
            win::MessageBox(this,
                            LanguageFlag == 1
                                ? QStringLiteral("The picture on the clipboard cannot be pasted: %1.").arg(reason)
                                : QStringLiteral("Das Bild in der Zwischenablage kann nicht eingefügt werden: %1.")
                                      .arg(reason),
                            QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
            return;
        }
        // Nothing on the clipboard is no error; a picture the job cannot take is.
        if (offered) {
            const QString text =
                LanguageFlag == 1
                    ? QStringLiteral("The picture on the clipboard cannot be pasted: it is damaged or too large.")
                    : QStringLiteral("Das Bild in der Zwischenablage kann nicht eingefügt werden: Es ist beschädigt "
                                     "oder zu groß.");
            win::MessageBox(this, text, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
        }
        return;
    }
    UpdateImageSelector();
    RefreshViews(kRender);
    KopiePB->update();
    ScannerPB->update();
}

void TTessolanF::NeueKopieMClick()
{
    if (!ScanBitmapList)
        return;
    ScanBitmapList->NewCopy();
    if (ScannerInfo)
        ScannerInfo->Relayout();
    if (DruckerInfo)
        DruckerInfo->Relayout();
    SyncControlsFromJob();
    UpdateImageSelector();
    RefreshViews(kRender);
    KopieFrame->update();
    ScannerFrame->update();
}

// ---- Colour presets, free resolution, web page ---------------------------------------

void TTessolanF::FarbStandardCChange()
{
    if (Updating || !ScanBitmapList)
        return;
    const int index = FarbStandardC->currentIndex();
    if (index < 0 || index >= static_cast<int>(ColorPresets.size()))
        return;
    const TColorPreset& preset = ColorPresets[static_cast<std::size_t>(index)];
    {
        // The slider handler runs once for all five, below.
        const QSignalBlocker b1(HelligkeitS), b2(KontrastS), b3(FarbenS), b4(GammaS), b5(SchaerfeS);
        HelligkeitS->setValue(preset.Brightness);
        KontrastS->setValue(preset.Contrast);
        FarbenS->setValue(preset.Colors);
        GammaS->setValue(preset.Gamma);
        SchaerfeS->setValue(preset.Sharpness);
    }
    TrackSChange();
}

namespace {

// The resolutions the scanner takes for a free quality: its range, or the
// values it lists, within what a scanner can be sent at all.
struct FreeResolutions {
    int low = 1;
    int high = kMaxResolution;
    QList<int> listed;  // empty: every value from low to high

    bool takes(int dpi) const
    {
        return listed.isEmpty() ? dpi >= low && dpi <= high : listed.contains(dpi);
    }
    QString describe() const
    {
        if (!listed.isEmpty()) {
            QStringList values;
            for (int v : listed)
                values << QString::number(v);
            return LanguageFlag == 1
                       ? QStringLiteral("The scanner takes these free resolutions: %1 dpi.").arg(values.join(QStringLiteral(", ")))
                       : QStringLiteral("Der Scanner nimmt diese freien Auflösungen an: %1 dpi.").arg(values.join(QStringLiteral(", ")));
        }
        return LanguageFlag == 1 ? QStringLiteral("The scanner takes free resolutions from %1 to %2 dpi.").arg(low).arg(high)
                                 : QStringLiteral("Der Scanner nimmt freie Auflösungen von %1 bis %2 dpi an.").arg(low).arg(high);
    }
};

FreeResolutions freeResolutions()
{
    FreeResolutions r;
    if (!ScannerInfo || !ScannerInfo->TwainPanel)
        return r;
    const TTwainCapabilities& caps = ScannerInfo->TwainPanel->Capabilities();
    const TTwainCapabilityInfo info = caps.GetCapabilityInfo(twcaps::XResolution);
    if (!info.Valid)
        return r;
    if (info.ContainerType == TWON_RANGE) {
        const TTwainRange range = caps.GetXResolutionRange();
        const double low = std::ceil(range.MinValue);
        const double high = std::floor(range.MaxValue);
        if (std::isfinite(low) && std::isfinite(high) && low <= high && high >= 1 && low <= kMaxResolution) {
            r.low = static_cast<int>(std::max(1.0, low));
            r.high = static_cast<int>(std::min(static_cast<double>(kMaxResolution), high));
        }
        return r;
    }
    QStringList texts;
    caps.GetXResolutions(texts);
    for (const QString& text : texts) {
        const double v = caps.XResolutionOfText(text);
        if (std::isfinite(v) && v == std::floor(v) && v >= 1 && v <= kMaxResolution && !r.listed.contains(int(v)))
            r.listed << static_cast<int>(v);
    }
    std::sort(r.listed.begin(), r.listed.end());
    return r;
}

}  // namespace

void TTessolanF::FreiEChange()
{
    if (Updating || !ScanBitmapList || !ScannerInfo)
        return;
    if (FreiE->text().isEmpty() || !FreiE->isEnabled())
        return;
    bool ok = false;
    const int v = FreiE->text().toInt(&ok);
    // Not a number, or nothing the scanner takes: the table keeps its value
    // (leaving the field says so).
    if (!ok || v < 1 || v > kMaxResolution || !freeResolutions().takes(v))
        return;
    const int depth = ScanBitmapList->GetColorDepth();
    if (depth < 1 || depth >= kColorDepths)
        return;
    ScannerInfo->Resolutions[static_cast<std::size_t>(depth)][kFreeQualityColumn] = TResolution{v, v};
    UpdateStatusSizes();
}

namespace {

TResolution* freeEntry()
{
    if (!ScanBitmapList || !ScannerInfo)
        return nullptr;
    const int depth = ScanBitmapList->GetColorDepth();
    if (depth < 1 || depth >= kColorDepths)
        return nullptr;
    return &ScannerInfo->Resolutions[static_cast<std::size_t>(depth)][kFreeQualityColumn];
}

}  // namespace

void TTessolanF::FreiEEnter()
{
    if (const TResolution* entry = freeEntry())
        freeAtEnter_ = entry->X;
}

void TTessolanF::FreiEExit()
{
    if (Updating || !ScanBitmapList || !ScannerInfo || !FreiE->isEnabled())
        return;
    const QString typed = FreiE->text();
    bool ok = false;
    const int v = typed.toInt(&ok);
    const bool taken = ok && v >= 1 && v <= kMaxResolution && freeResolutions().takes(v);
    TResolution* entry = freeEntry();
    if (taken) {
        // Enter leaves the focus here: what was taken is the value in force.
        freeAtEnter_ = v;
        return;
    }
    // The value in force as the field showed it, untouched: nothing to say.
    if (typed == (freeAtEnter_ == 0 ? QString() : QString::number(freeAtEnter_)))
        return;
    // The digits on the way to the refused value were taken as typed: the
    // value from before the typing comes back. The field shows it before the
    // message takes the focus (and leaves the field once more).
    if (entry && !typed.isEmpty())
        *entry = TResolution{freeAtEnter_, freeAtEnter_};
    UpdateQualityHints();
    UpdateStatusSizes();
    if (!typed.isEmpty())
        win::MessageBox(this, freeResolutions().describe(), QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
}

void TTessolanF::Tessolan20imInternet1Click()
{
    OpenWebPage(MakerWebPage(LanguageFlag == 1));
}
