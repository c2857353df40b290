// The copy job: creation, a new job's defaults, scale, formats and options.
// See scanbitmaplist.h.
//
// Mended against the first version: no scale, page or tile computation
// divides by a tile or page of no width or converts a non-finite value; a new
// job's frame is fitted into a scanner bed smaller than A4; a paper format of
// no size is not taken; out-of-range colour depths and qualities take the
// defaults.
#include "engine/scanbitmaplist.h"

#include "engine/devicemodel.h"
#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/rectgeom.h"
#include "engine/sharedtools.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"
#include "platform/win/programend.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Both defaults lie inside the ranges that validDepth and validQuality accept, so a value once
// replaced passes a later check unchanged.
constexpr std::uint8_t kDefaultColorDepth = 4;
constexpr std::uint8_t kDefaultQuality = 1;
// In hundredths of a millimetre: 210 x 297 mm.
constexpr TRect kA4{0, 0, 21000, 29700};

// Both stripe patterns; a set bit takes the second colour.
constexpr std::uint8_t kStripes[8] = {0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0xE1, 0xC3, 0x87};

// Bit 7 is the leftmost pixel, so row 0 (0x0F) has four pixels of first and then four of second.
// Each row is the one above rotated left by one bit, and the last row, 0x87, rotates back into
// 0x0F. The diagonal stripes therefore run on without a seam when the pattern is tiled.
QImage stripePattern(QRgb first, QRgb second)
{
    QImage img(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            img.setPixel(x, y, (kStripes[y] >> (7 - x)) & 1 ? second : first);
    return img;
}

// The range is tested on the wide value before it is narrowed. Cast first, a stored 257 would
// become 1 and pass; here it gives the default 4.
std::uint8_t validDepth(std::int64_t v)
{
    return v >= 1 && v <= 4 ? static_cast<std::uint8_t>(v) : kDefaultColorDepth;
}

// Unlike a colour depth, a quality may be 0.
std::uint8_t validQuality(std::int64_t v)
{
    return v >= 0 && v <= 3 ? static_cast<std::uint8_t>(v) : kDefaultQuality;
}

}  // namespace

std::function<void()> TScanBitmapList::EndProgram = [] { throw win::ProgramEnd(win::kExitRefused); };

// Both lists and the first picture must exist before ResetJob runs, because it works on the tiles
// of the lists and its setters write into every picture.
TScanBitmapList::TScanBitmapList(TBasisInfo* scannerInfo, TDruckerInfo* druckerInfo)
    : ScannerInfo(scannerInfo), DruckerInfo(druckerInfo)
{
    FramePattern = stripePattern(qRgb(0, 0, 0), qRgb(255, 255, 255));
    SelectPattern = stripePattern(qRgb(255, 0, 0), qRgb(255, 255, 255));
    CopyList = std::make_unique<TRectList>(druckerInfo);
    OriginalList = std::make_unique<TRectList>(scannerInfo);
    Pictures.push_back(NewPicture());
    // The default EndProgram throws out of the constructor, so the destructor does not run and no
    // settings are written. A replacement that returns lets the construction go on to ResetJob.
    if (!loadDefaultPicture(*Pictures[0]))
        EndProgram();
    ResetJob();
}

// Stores the two entries that ResetJob reads, so that the next start begins with the last depth
// and quality.
TScanBitmapList::~TScanBitmapList()
{
    WriteRegInteger(QStringLiteral("ZielFarbtiefe"), ColorDepth);
    WriteRegInteger(QStringLiteral("ScannQualitaet"), Quality);
}

// A printer that reports two colours counts as gray; with no printer model the answer is false.
bool TScanBitmapList::grayPrinter() const
{
    return DruckerInfo && DruckerInfo->NumColors() == 2;
}

std::unique_ptr<TDIB> TScanBitmapList::NewPicture() const
{
    return std::make_unique<TDIB>(0, 0, 0, Rotate, Mirror, ColorDepth, grayPrinter() ? 1 : 0);
}

bool TScanBitmapList::loadDefaultPicture(TDIB& picture) const
{
    const QString fileName = ProgramFolder() + DefaultPictureName;
    if (picture.LoadFromFile(fileName))
        return true;
    win::MessageBox(nullptr, LoadText(112) + QLatin1Char(' ') + fileName + QLatin1Char(' ') + LoadText(113),
                    QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
    return false;
}

void TScanBitmapList::ResetJob()
{
    // The setters also write into the pictures already in the job. What SetRotate does to the old
    // tiles does not last, since both tile lists are replaced below.
    SetMirror(false);
    SetRotate(false);
    Copies = 1;
    SetColorDepth(validDepth(ReadRegInteger(QStringLiteral("ZielFarbtiefe"))));
    SetQuality(validQuality(ReadRegInteger(QStringLiteral("ScannQualitaet"))));
    Collate = false;
    if (DruckerInfo)
        DruckerInfo->ResetPrinterModes();
    Current = 0;
    CopyList->SetObjectCount(0);
    for (TRectList* l : {OriginalList.get(), CopyList.get()}) {
        l->Arrange(1);
        l->ResetSelection();
    }
    OriginalList->SetPageSize(OriginalList->DeviceRect());

    TRect tile{0, 0, PaperFormats[1].Width, PaperFormats[1].Height};
    if (RectWidth(tile) <= 0 || RectHeight(tile) <= 0)
        tile = kA4;
    // A bed smaller than the format holds a smaller frame, not one beyond it.
    FitRectToRect(tile, OriginalList->DeviceRect(), 2);
    OriginalList->Tiles = {tile};
    OriginalList->FitPageToAspect(RectWidth(tile), RectHeight(tile));

    // The copy tile takes the size of the fitted frame, not of the paper format. A frame 21000
    // wide thus gives 21000 / 21000 = 1.00 in UpdateScale, as long as ClampTiles leaves the tile
    // as it is.
    CopyList->Tiles = {TRect{0, 0, RectWidth(tile), RectHeight(tile)}};
    CopyList->FitPageToAspect(RectWidth(tile), RectHeight(tile));
    CopyList->ClampTiles();
    UpdateScale();
}

// Derives Scale from the tiles: copy width over original width, so 15000 over 10000 gives 1.5. On
// a rotated copy the original's width runs along the tile's height. Without an original width the
// old Scale stays.
void TScanBitmapList::UpdateScale()
{
    const std::int32_t ow = OriginalList->TileWidth();
    const std::int32_t cw = Rotate ? CopyList->TileHeight() : CopyList->TileWidth();
    if (ow <= 0 || cw < 0)
        return;
    Scale = win::RoundTo2(static_cast<double>(cw) / ow);
}

// The lower limit for SetScale. A fixed copy tile cannot shrink, so the scale is smallest when the
// frame is as wide as the original's page; otherwise the copy tile shrinks to MinRect while the
// frame stays. When a side is missing, the current Scale is the limit.
double TScanBitmapList::MinScale() const
{
    double num = 0;
    double den = 0;
    if (CopyList->FixedFormat) {
        num = Rotate ? CopyList->TileHeight() : CopyList->TileWidth();
        den = RectWidth(OriginalList->PageRect);
    } else {
        num = Rotate ? RectHeight(CopyList->MinRect) : RectWidth(CopyList->MinRect);
        den = OriginalList->TileWidth();
    }
    return den > 0 && num > 0 ? num / den : Scale;
}

// The counterpart of MinScale: a fixed copy is set against the smallest frame, a free one may grow
// to its whole page. A frame 10000 wide and a page 21000 wide allow 2.1.
double TScanBitmapList::MaxScale() const
{
    double num = 0;
    double den = 0;
    if (CopyList->FixedFormat) {
        num = Rotate ? CopyList->TileHeight() : CopyList->TileWidth();
        den = RectWidth(OriginalList->MinRect);
    } else {
        num = Rotate ? RectHeight(CopyList->PageRect) : RectWidth(CopyList->PageRect);
        den = OriginalList->TileWidth();
    }
    return den > 0 && num > 0 ? win::RoundTo2(num / den) : Scale;
}

void TScanBitmapList::SetScale(double x)
{
    // NaN fails both comparisons below and would be stored as the scale.
    if (std::isnan(x))
        return;
    const double maxScale = MaxScale();
    const double minScale = MinScale();
    if (x > maxScale)
        Scale = maxScale;
    else if (x < minScale)
        Scale = minScale;
    else
        Scale = x;
    // With a fixed copy the frames on the original take the change: for a copy tile 21000 wide,
    // scale 2.0 calls for a frame 10500 wide. Otherwise the frames stay and the copy tiles are
    // resized.
    if (CopyList->FixedFormat)
        OriginalList->ScaleTilesInverse(CopyList->TileWidth(), CopyList->TileHeight(), Scale, 0, CopyList->Rotated);
    else
        CopyList->ScaleTiles(OriginalList->TileWidth(), OriginalList->TileHeight(), Scale, 0);
}

// Sets how much of the original can be framed. A fixed copy dictates the aspect and a fixed
// original keeps its page. In the free case it is the printer page divided by the scale: 21000 x
// 29700 at 2.0 gives 10500 x 14850.
void TScanBitmapList::UpdateOriginalPage()
{
    if (CopyList->FixedFormat) {
        std::int32_t a = CopyList->TileWidth();
        std::int32_t b = CopyList->TileHeight();
        if (Rotate)
            std::swap(a, b);
        OriginalList->FitPageToAspect(a, b);
        return;
    }
    if (OriginalList->FixedFormat)
        return;
    // Scale can be 0, because UpdateScale accepts a copy tile of no width; the division below must
    // not see it.
    if (!std::isfinite(Scale) || Scale <= 0 || !DruckerInfo) {
        OriginalList->PageRect = TRect{};
        return;
    }
    double w = DruckerInfo->GetWidth();
    double h = DruckerInfo->GetHeight();
    if (Rotate)
        std::swap(w, h);
    const auto pw = win::NearestInt32(w / Scale);
    const auto ph = win::NearestInt32(h / Scale);
    if (!pw || !ph) {
        OriginalList->PageRect = TRect{};
        return;
    }
    OriginalList->SetPageSize(TRect{0, 0, *pw, *ph});
}

void TScanBitmapList::SetCopyFormat(const TPaperFormat& f)
{
    // Kept before CopyFormat is overwritten, to tell further down whether the aspect changes.
    const std::int32_t old = CopyFormat.AspectGroup;
    // Group 0 is the free format: the tiles keep their size and only lose the constraint.
    if (f.AspectGroup == 0) {
        CopyFormat = f;
        CopyList->FixedFormat = false;
        UpdateScale();
        return;
    }
    // One scale serves both directions, so two fixed sides must share an aspect group. The refusal
    // comes before anything is changed.
    if ((OriginalList->FixedFormat || OriginalList->Locked) && f.AspectGroup != OriginalFormat.AspectGroup) {
        ShowTextMessage(124, win::MB_ICONEXCLAMATION);
        return;
    }
    if (f.Width <= 0 || f.Height <= 0)
        return;
    CopyFormat = f;
    CopyList->FixedFormat = true;
    const TRect tile = Rotate ? TRect{0, 0, f.Height, f.Width} : TRect{0, 0, f.Width, f.Height};
    for (TRect& t : CopyList->Tiles)
        t = tile;
    CopyList->Arrange(CopyList->TileCount());
    // Within the same group the frames keep their shape. Otherwise they take the new aspect,
    // turned back to the original's orientation: a rotated tile of 29700 x 21000 gives 21000 x
    // 29700.
    if (old != f.AspectGroup) {
        std::int64_t a = CopyList->TileWidth();
        std::int64_t b = CopyList->TileHeight();
        if (Rotate)
            std::swap(a, b);
        for (TRect& t : OriginalList->Tiles)
            ScaleRectToAspect(t, a, b, 0);
    }
    UpdateScale();
}

// Works like SetCopyFormat with the sides exchanged, but the frames on the original are never
// turned. Only the aspect handed to the copy tiles is swapped under Rotate.
void TScanBitmapList::SetOriginalFormat(const TPaperFormat& f)
{
    const std::int32_t old = OriginalFormat.AspectGroup;
    if (f.AspectGroup == 0) {
        OriginalFormat = f;
        OriginalList->FixedFormat = false;
        UpdateScale();
        return;
    }
    if (CopyList->FixedFormat && f.AspectGroup != CopyFormat.AspectGroup) {
        ShowTextMessage(124, win::MB_ICONEXCLAMATION);
        return;
    }
    if (f.Width <= 0 || f.Height <= 0)
        return;
    OriginalFormat = f;
    OriginalList->FixedFormat = true;
    for (TRect& t : OriginalList->Tiles)
        t = TRect{0, 0, f.Width, f.Height};
    OriginalList->Arrange(OriginalList->TileCount());
    if (old != f.AspectGroup) {
        std::int64_t a = OriginalList->TileWidth();
        std::int64_t b = OriginalList->TileHeight();
        if (Rotate)
            std::swap(a, b);
        for (TRect& t : CopyList->Tiles)
            ScaleRectToAspect(t, a, b, 0);
    }
    UpdateScale();
}

// Passes the flag to the copy list, the printer and the pictures, and turns the copy tiles.
// UpdateScale comes last because it reads both the flag and the tiles: a tile of 21000 x 29700
// becomes 29700 x 21000, and its height of 21000 is then measured, which keeps the scale.
void TScanBitmapList::SetRotate(bool v)
{
    Rotate = v;
    CopyList->Rotated = v;
    if (DruckerInfo)
        DruckerInfo->Landscape = v;
    for (TRect& t : CopyList->Tiles)
        t = SwapRectSize(t);
    for (auto& p : Pictures)
        p->Rotate = v;
    CopyList->FitPageToAspect(OriginalList->TileWidth(), OriginalList->TileHeight());
    CopyList->ClampTiles();
    UpdateScale();
}

void TScanBitmapList::SetMirror(bool v)
{
    Mirror = v;
    for (auto& p : Pictures)
        p->Mirror = v;
}

void TScanBitmapList::SetColorDepth(std::uint8_t v)
{
    ColorDepth = validDepth(v);
    // The pictures get the checked member, not v, which may be out of range.
    for (auto& p : Pictures)
        p->ColorMode = ColorDepth;
}

void TScanBitmapList::SetQuality(std::uint8_t v)
{
    Quality = validQuality(v);
}

// Mouse handling.

bool TScanBitmapList::MouseDown(ui::PaintBox* box, std::int32_t x, std::int32_t y)
{
    // Holds the scale at the press of the button as a whole percentage, 0.707 as 71. MouseMove
    // works from this value during the drag, since Scale itself is recomputed with every move.
    ScalePercent = static_cast<double>(win::NearestInt64(Scale * 100).value_or(100));
    switch (ui::Tag(box)) {
    case kScannerPaneTag:
        return OriginalList->MouseDown(x, y);
    case kCopyPaneTag:
        return CopyList->MouseDown(x, y);
    default:
        return false;
    }
}

void TScanBitmapList::MouseMove(ui::PaintBox* box, QWidget* window, std::int32_t x, std::int32_t y, TRect& invalid)
{
    // A move that arrives while another is still being handled is dropped.
    if (Busy)
        return;
    Busy = true;
    const std::int32_t tag = ui::Tag(box);
    if (tag == kScannerPaneTag) {
        // Beside a fixed copy the frame may only change size, not shape, and the scale follows.
        // Otherwise the frame is free and the copy tiles are rebuilt from it at the scale held by
        // MouseDown.
        if (CopyList->FixedFormat) {
            OriginalList->MouseDrag(x, y, dfKeepAspect | 2, invalid);
        } else {
            OriginalList->MouseDrag(x, y, 2, invalid);
            const std::int32_t ow = OriginalList->TileWidth();
            const std::int32_t oh = OriginalList->TileHeight();
            CopyList->FitPageToAspect(ow, oh);
            CopyList->ScaleTiles(ow, oh, ScalePercent / 100, OriginalList->AnchorMask);
        }
    } else if (tag == kCopyPaneTag) {
        // A copy tile keeps its aspect in any drag, so that one scale goes on fitting both
        // directions.
        CopyList->MouseDrag(x, y, dfKeepAspect | 1, invalid);
        UpdateOriginalPage();
        // A mere move leaves the tile size alone, so the thumbnails can stay.
        if (CopyList->HitCode != hcMove)
            BuildThumbnails(window);
    }
    UpdateScale();
    Busy = false;
}

void TScanBitmapList::UpdateCursor(std::int32_t x, std::int32_t y, ui::PaintBox* box)
{
    if (!box)
        return;
    bool isObject = false;
    std::int32_t index = -1;
    std::int32_t code = 0;
    if (ui::Tag(box) == kScannerPaneTag)
        code = OriginalList->HitTest(x, y, isObject, index);
    else if (ui::Tag(box) == kCopyPaneTag)
        code = CopyList->HitTest(x, y, isObject, index);
    Qt::CursorShape shape = Qt::ArrowCursor;
    // The hit codes are edge bits, and two of them together make a corner. Opposite corners share
    // a diagonal cursor; no hit, or any other combination, shows the arrow.
    switch (code) {
    case hcTop:
    case hcBottom: shape = Qt::SizeVerCursor; break;
    case hcLeft:
    case hcRight: shape = Qt::SizeHorCursor; break;
    case hcTop | hcLeft:
    case hcBottom | hcRight: shape = Qt::SizeFDiagCursor; break;
    case hcBottom | hcLeft:
    case hcTop | hcRight: shape = Qt::SizeBDiagCursor; break;
    case hcMove: shape = Qt::SizeAllCursor; break;  // the program's move cursor
    default: break;
    }
    // Runs for mouse positions, so the cursor is set only when its shape changes.
    if (box->cursor().shape() != shape)
        box->setCursor(shape);
}
