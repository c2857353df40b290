// Tile list. See rectlist.h.
//
// Mended against the first version: a tile or page of no size, a factor of 0
// or NaN and an empty list never reach a division or a conversion; asking
// for 0 tiles keeps the tiles (a side never loses its last one).
#include "engine/rectlist.h"

#include "engine/devicemodel.h"
#include "engine/rectgeom.h"
#include "engine/sharedtools.h"
#include "engine/textlayout.h"
#include "platform/win/numtext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Divided by Basis->ScaleY in AutoSizeText, since the text is laid out in units and not in pixels.
constexpr std::int32_t kPaneMargin = 4;  // text margins, pane pixels

// The product is formed in double, so a large factor cannot overflow 32-bit arithmetic before the
// conversion. Callers must test the result: an empty one makes them leave the tiles alone.
std::optional<std::int32_t> scaled(double factor, std::int32_t v)
{
    return win::NearestInt32(factor * v);
}

}  // namespace

bool IsRectEmpty(const TRect& r)
{
    // A rectangle with swapped edges counts as empty too, not just one of zero size.
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

TRect UnionRect(const TRect& a, const TRect& b)
{
    // Taking the minimum and maximum with an empty rectangle would drag its corner in: (0,0,0,0)
    // with (50,50,80,80) must give (50,50,80,80), not (0,0,80,80). Two empty ones give a fresh
    // TRect, whatever corners they had.
    if (IsRectEmpty(a))
        return IsRectEmpty(b) ? TRect{} : b;
    if (IsRectEmpty(b))
        return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

TRectList::TRectList(TBasisInfo* basis) : Basis(basis)
{
    GetDeviceRect(PageRect);
    ResetSelection();
}

// Clears flags and nothing else; Index keeps its old value. SelectedObject tests ObjectSelected
// before Index, so it returns nullptr from here on.
void TRectList::ResetSelection()
{
    ObjectSelected = false;
    Rotated = false;
    FixedFormat = false;
    Locked = false;
}

// Without a Basis, r keeps what the caller had in it.
void TRectList::GetDeviceRect(TRect& r) const
{
    if (Basis)
        r = TRect{0, 0, Basis->GetWidth(), Basis->GetHeight()};
}

TRect TRectList::DeviceRect() const
{
    TRect r;
    GetDeviceRect(r);
    return r;
}

// The first tile stands for the size of them all. The -1 for an empty list makes Capacity return
// 0.
std::int32_t TRectList::TileWidth() const
{
    return Tiles.empty() ? -1 : RectWidth(Tiles[0]);
}

std::int32_t TRectList::TileHeight() const
{
    return Tiles.empty() ? -1 : RectHeight(Tiles[0]);
}

// Whole tiles per row times whole rows, without turning tiles. A device of 21000 x 29700 and tiles
// of 10000 x 14000 give 2 * 2 = 4.
std::int32_t TRectList::Capacity() const
{
    const std::int64_t w = TileWidth();
    const std::int64_t h = TileHeight();
    const TRect d = DeviceRect();
    if (w <= 0 || h <= 0 || RectWidth(d) <= 0 || RectHeight(d) <= 0)
        return 0;
    // Counted in 64 bits, because tiny tiles on a large device can exceed 32 bits; the result is
    // then capped.
    const std::int64_t n = (RectWidth(d) / w) * (RectHeight(d) / h);
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// Spreads n tiles of the first tile's size in rows from the top left, with equal gaps before,
// between and after the columns, and likewise for the rows. A count that does not fit changes
// nothing.
void TRectList::Arrange(std::int32_t n)
{
    // This also protects the code below: Capacity is 0 for an empty list or a tile without size,
    // so Tiles[0] exists and w and h are above zero.
    if (n < 1 || n > Capacity())
        return;
    // Tile 0 survives the resize and supplies the size. A single tile also keeps its position, as
    // the function returns before placing it.
    Tiles.resize(static_cast<size_t>(n));
    if (n < 2)
        return;
    const TRect d = DeviceRect();
    const std::int64_t w = RectWidth(Tiles[0]);
    const std::int64_t h = RectHeight(Tiles[0]);
    const std::int64_t dw = RectWidth(d);
    const std::int64_t dh = RectHeight(d);
    const std::int64_t a = dw / w;
    const std::int64_t b = dh / h;
    // With a device of 21000 x 29700 and tiles of 10000 x 14000, a and b are 2, gx is 1000 / 3 =
    // 333 and gy is 1700 / 3 = 566.
    const std::int64_t gx = (dw - a * w) / (a + 1);
    const std::int64_t gy = (dh - b * h) / (b + 1);
    std::int64_t f = 1;
    std::int64_t e = 1;
    for (TRect& t : Tiles) {
        // Column f, counted from 1, has f - 1 tiles and f gaps to its left. In the example above
        // column 2 starts at 10000 + 666 = 10666, and row 2 at 14000 + 1132 = 15132.
        const std::int64_t left = w * (f - 1) + gx * f;
        const std::int64_t top = h * (e - 1) + gy * e;
        t = TRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(left + w),
                  static_cast<std::int32_t>(top + h)};
        if (++f > a) {
            f = 1;
            ++e;
        }
    }
}

// The new tile copies the first one's size, so an empty list stays empty. The position is not
// fitted to page or device here; ClampTiles does that.
void TRectList::AddTileAt(std::int32_t x, std::int32_t y)
{
    if (Tiles.empty())
        return;
    // Added in 64 bits so that an edge beyond the 32-bit range is noticed and the tile refused,
    // instead of wrapping round.
    const std::int64_t right = static_cast<std::int64_t>(x) + TileWidth();
    const std::int64_t bottom = static_cast<std::int64_t>(y) + TileHeight();
    if (right > std::numeric_limits<std::int32_t>::max() || bottom > std::numeric_limits<std::int32_t>::max())
        return;
    Tiles.push_back(TRect{x, y, static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)});
}

// Returns true if no tile had to change. The loop goes on after the first change, so the remaining
// tiles are fitted as well.
bool TRectList::ClampTiles()
{
    const TRect d = DeviceRect();
    bool unchanged = true;
    for (TRect& t : Tiles) {
        const TRect before = t;
        // The page comes first and the device second, so the device has the last word where the
        // two disagree.
        FitRectToRect(t, PageRect, 6);
        FitRectToRect(t, d, 2);
        unchanged = unchanged && t == before;
    }
    return unchanged;
}

// Takes just the size of r: (100,200,1100,1700) becomes (0,0,1000,1500) before it is fitted to the
// device. The tiles are not touched; ClampTiles brings them in line with a new page.
bool TRectList::SetPageSize(const TRect& r)
{
    PageRect = TRect{0, 0, RectWidth(r), RectHeight(r)};
    return FitRectToRect(PageRect, DeviceRect(), 6);
}

void TRectList::FitPageToAspect(std::int32_t a, std::int32_t b)
{
    // The proportion is given for the upright page; a rotated side needs it the other way round,
    // 4:3 as 3:4.
    if (Rotated)
        std::swap(a, b);
    const TRect d = DeviceRect();
    std::optional<TRect> page;
    if (a > 0 && b > 0 && d.Right > 0 && d.Bottom > 0) {
        const double x = static_cast<double>(a) / b;
        // Compares the device's proportion with the wanted one to find the side that limits the
        // page. On 21000 x 29700 (0.707), 1:2 is limited by the height and gives 14850 x 29700,
        // while 4:3 is limited by the width and gives 21000 x 15750.
        if (static_cast<double>(d.Right) / d.Bottom >= x) {
            if (const auto w = win::NearestInt32(d.Bottom * x))
                page = TRect{0, 0, *w, d.Bottom};
        } else if (const auto h = win::NearestInt32(d.Right / x)) {
            page = TRect{0, 0, d.Right, *h};
        }
    }
    // A side or device without size, or a failed conversion, leaves page empty, and the fixed 1000
    // x 1000 is used.
    SetPageSize(page.value_or(TRect{0, 0, 1000, 1000}));
}

// Fits the tiles to a reference of a x b times factor: 10000 x 15000 at 0.5 gives 5000 x 7500.
// Fixed-format tiles, an unusable factor or a reference below one unit leave them as they are.
void TRectList::ScaleTiles(std::int32_t a, std::int32_t b, double factor, std::int32_t anchors)
{
    if (FixedFormat || !std::isfinite(factor) || factor <= 0)
        return;
    if (Rotated)
        std::swap(a, b);
    const auto w = scaled(factor, a);
    const auto h = scaled(factor, b);
    if (!w || !h || *w < 1 || *h < 1)
        return;
    const TRect ref{0, 0, *w, *h};
    const TRect d = DeviceRect();
    for (TRect& t : Tiles) {
        // The order matters, since each fit starts from the result of the one before: reference,
        // then page, and the device last.
        FitRectToRect(t, ref, anchors | 6);
        FitRectToRect(t, ref, anchors | 7);
        FitRectToRect(t, PageRect, anchors | 6);
        FitRectToRect(t, d, anchors | 2);
    }
}

// Like ScaleTiles but with 1 / factor, so 10000 x 15000 at 0.5 gives 20000 x 30000. The turn comes
// from the parameter, not from the member Rotated.
void TRectList::ScaleTilesInverse(std::int32_t a, std::int32_t b, double factor, std::int32_t anchors, bool rotated)
{
    if (FixedFormat || !std::isfinite(factor) || factor <= 0)
        return;
    const double inverse = 1.0 / factor;
    if (rotated)
        std::swap(a, b);
    const auto w = scaled(inverse, a);
    const auto h = scaled(inverse, b);
    if (!w || !h || *w < 1 || *h < 1)
        return;
    TRect ref{0, 0, *w, *h};
    // Here the reference itself is fitted to the page before the tiles are fitted to it, which
    // ScaleTiles does not do.
    FitRectToRect(ref, PageRect, anchors | 6);
    const TRect d = DeviceRect();
    for (TRect& t : Tiles) {
        FitRectToRect(t, ref, anchors | 6);
        FitRectToRect(t, ref, anchors | 7);
        FitRectToRect(t, PageRect, anchors | 6);
        FitRectToRect(t, d, anchors | 2);
    }
}

TRect TRectList::ToScreen(const TRect& r) const
{
    return Basis ? Basis->RectToScreen(r) : TRect{};
}

std::int32_t TRectList::classify(const TRect& p, std::int32_t x, std::int32_t y) const
{
    // More than five pixels in from the edges means move. A side of 10 pixels or fewer leaves no
    // inner area, so hcMove is not returned for it.
    const TRect inner{p.Left + 5, p.Top + 5, p.Right - 5, p.Bottom - 5};
    if (PtInRect(inner, x, y))
        return hcMove;
    // Corner zones reach a third of the side inwards, at most 15 pixels. For a pane rectangle
    // (0,0,100,60) s is (15,15,85,45): point (2,2) gives hcTop | hcLeft = 17, point (50,2) just
    // hcTop.
    const std::int32_t sx = std::min(RectWidth(p) / 3, 15);
    const std::int32_t sy = std::min(RectHeight(p) / 3, 15);
    const TRect s{p.Left + sx, p.Top + sy, p.Right - sx, p.Bottom - sy};
    std::int32_t code = 0;
    if (y < s.Top)
        code |= hcTop;
    if (y >= s.Bottom)
        code |= hcBottom;
    if (x < s.Left)
        code |= hcLeft;
    if (x >= s.Right)
        code |= hcRight;
    return code;
}

std::int32_t TRectList::HitTest(std::int32_t x, std::int32_t y, bool& isObject, std::int32_t& index) const
{
    index = -1;
    isObject = false;
    const auto grown = [](const TRect& r) { return TRect{r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1}; };
    // Objects are tried before tiles, higher kinds before lower ones, and within a kind the last
    // added first. The grown rectangle lets a click one pixel outside the frame count; classify
    // still gets the true one.
    for (int kind = 3; kind >= 0; --kind) {
        for (std::int32_t i = ObjectCount() - 1; i >= 0; --i) {
            const TOverlayObject& o = Objects[static_cast<size_t>(i)];
            if (o.Kind != kind)
                continue;
            const TRect p = ToScreen(o.Rect);
            if (PtInRect(grown(p), x, y)) {
                isObject = true;
                index = i;
                return classify(p, x, y);
            }
        }
    }
    // Locking shields the tiles alone; objects were tested above and can still be hit.
    if (Locked)
        return 0;
    for (std::int32_t i = 0; i < TileCount(); ++i) {
        const TRect p = ToScreen(Tiles[static_cast<size_t>(i)]);
        if (PtInRect(grown(p), x, y)) {
            index = i;
            // A tile of fixed format can be moved but offers no edges for resizing.
            return FixedFormat ? hcMove : classify(p, x, y);
        }
    }
    return 0;
}

// Records the start of a drag for MouseDrag. HitTest writes to locals, so a miss clears the
// selection but leaves Index, DragStart and Backup as they were.
bool TRectList::MouseDown(std::int32_t x, std::int32_t y)
{
    bool isObject = false;
    std::int32_t index = -1;
    const std::int32_t code = HitTest(x, y, isObject, index);
    HitCode = code;
    ObjectSelected = false;
    if (code == 0)
        return false;
    DragStart = isObject ? Objects[static_cast<size_t>(index)].Rect : Tiles[static_cast<size_t>(index)];
    ObjectSelected = isObject;
    MouseX = x;
    MouseY = y;
    Index = index;
    // The other tiles are recomputed from this copy at each mouse move, so rounding does not add
    // up during a drag.
    if (!isObject)
        Backup = Tiles;
    AnchorFlags = 0;
    // The edge under the mouse selects the flags for FitRectToRect. The bottom right corner, code
    // 34, gives 0x42 | 0x11 = 0x53 and mask 0x50; hcMove holds all four edge bits and gives 0xF3
    // and mask 0xF0.
    if (code & hcLeft)
        AnchorFlags = 0x82;
    if (code & hcRight)
        AnchorFlags |= 0x42;
    if (code & hcTop)
        AnchorFlags |= 0x21;
    if (code & hcBottom)
        AnchorFlags |= 0x11;
    AnchorMask = AnchorFlags & 0xF0;
    return true;
}

// Call it after MouseDown returned true, as HitCode is not tested for 0 here. invalid receives the
// pane area to repaint, covering old and new places; if nothing can be dragged it stays as passed.
void TRectList::MouseDrag(std::int32_t x, std::int32_t y, std::int32_t flags, TRect& invalid)
{
    if (!Basis || Index < 0)
        return;
    const bool isObject = ObjectSelected;
    // The lists can be changed between press and move, so Index is checked again.
    if (isObject ? Index >= ObjectCount() : Index >= TileCount())
        return;
    // Starts from the rectangle at the press plus the whole way the mouse has gone, not from the
    // last position, so a rectangle held back by a limit follows again once the mouse returns.
    TRect r = DragStart;
    const std::int32_t dx = Basis->ScreenToUnitsX(x - MouseX);
    const std::int32_t dy = Basis->ScreenToUnitsY(y - MouseY);
    if (HitCode == hcMove) {
        r = TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    } else {
        if (HitCode & hcLeft)
            r.Left += dx;
        if (HitCode & hcRight)
            r.Right += dx;
        if (HitCode & hcTop)
            r.Top += dy;
        if (HitCode & hcBottom)
            r.Bottom += dy;
    }
    // Minimum size first, then aspect and page for tiles, and the device last. Objects skip the
    // aspect and the page.
    FitRectToRect(r, MinRect, AnchorMask | 7);
    if (!isObject) {
        if (flags & dfKeepAspect)
            ScaleRectToAspect(r, PageRect.Right, PageRect.Bottom, AnchorFlags);
        FitRectToRect(r, PageRect, AnchorMask | 6);
    }
    const TRect d = DeviceRect();
    FitRectToRect(r, d, AnchorMask | 2);

    const size_t index = static_cast<size_t>(Index);
    if (isObject) {
        // The old rectangle must go into invalid before it is overwritten, or its former place
        // would not be repainted.
        invalid = UnionRect(ToScreen(Objects[index].Rect), ToScreen(r));
        Objects[index].Rect = r;
        return;
    }
    invalid = UnionRect(ToScreen(Tiles[index]), ToScreen(r));
    // Resizing one tile carries over to the others, each fitted to r from its Backup. A plain move
    // leaves them alone.
    if (HitCode != hcMove) {
        for (size_t i = 0; i < Tiles.size(); ++i) {
            if (i == index || i >= Backup.size())
                continue;
            invalid = UnionRect(invalid, ToScreen(Tiles[i]));
            TRect t = Backup[i];
            FitRectToRect(t, r, AnchorMask | 6);
            FitRectToRect(t, r, AnchorMask | 7);
            FitRectToRect(t, d, 2);
            Tiles[i] = t;
            invalid = UnionRect(invalid, ToScreen(t));
        }
    }
    Tiles[index] = r;
}

// Overlay objects.

void TRectList::SetObjectCount(std::int32_t count)
{
    // A negative count empties the list. The selection is dropped if its object was cut off.
    Objects.resize(static_cast<size_t>(std::max(count, 0)));
    if (ObjectSelected && Index >= ObjectCount())
        ObjectSelected = false;
}

void TRectList::AddObject(const TRect& rect, std::uint8_t kind)
{
    TOverlayObject o;
    o.Rect = rect;
    o.Kind = kind;
    // Covers and highlighters start yellow, other kinds with -1 for no fill.
    o.Color = (kind == okCover || kind == okHighlighter) ? RGB(255, 255, 0) : -1;
    if (Objects.empty()) {
        o.Font.Name = QStringLiteral("Arial");
        o.Font.Size = 24;
    } else {
        // Takes over the font of the last object in the list, which need not be the selected one.
        o.Font = Objects.back().Font;
    }
    Objects.push_back(std::move(o));
    Index = ObjectCount() - 1;
    ObjectSelected = true;
}

// Keeps the object's own colour and font, unlike AddObject, and selects it.
void TRectList::AddObjectCopy(TOverlayObject object)
{
    Objects.push_back(std::move(object));
    Index = ObjectCount() - 1;
    ObjectSelected = true;
}

void TRectList::DeleteSelectedObject()
{
    if (!ObjectSelected || Objects.empty() || Index < 0 || Index >= ObjectCount())
        return;
    Objects.erase(Objects.begin() + Index);
    // After the erase Index may point at the following object, so the flag must go or that one
    // would appear selected.
    ObjectSelected = false;
}

// The pointer leads into Objects; adding, deleting or resizing makes it invalid, so fetch it anew
// after such a call. Index also serves tiles, hence the test of ObjectSelected.
TOverlayObject* TRectList::SelectedObject()
{
    if (!ObjectSelected || Index < 0 || Index >= ObjectCount())
        return nullptr;
    return &Objects[static_cast<size_t>(Index)];
}

const TOverlayObject* TRectList::SelectedObject() const
{
    // The cast just shares the checks; the other overload modifies nothing.
    return const_cast<TRectList*>(this)->SelectedObject();
}

// Measures the text at the present width, shrinks the box to it, then measures again in the box as
// it will be drawn. Rect is written at the very end, so an early return leaves it unchanged.
void TRectList::AutoSizeText()
{
    TOverlayObject* o = SelectedObject();
    // Written as !(ScaleY > 0) so that NaN is refused as well as zero and negative scales.
    if (!o || o->Kind != okText || !Basis || !(Basis->ScaleY > 0))
        return;
    const TRect r = ToScreen(o->Rect);
    const double pixelsPerUnit = Basis->ScaleY;
    const QString text = ReplacePlaceholders(o->Lines.join(QLatin1Char('\n')), true);
    const double margin = kPaneMargin / pixelsPerUnit;
    const TTextLayout layout = LayoutText(o->Font, text, RectWidth(r) / pixelsPerUnit, margin, o->Alignment);
    // Whole pixels that hold the text: rounded up, never down, so that the
    // text laid out again in the pane's box breaks where it was measured. A
    // width rounded down by a fraction of a pixel sent the last word onto a
    // line below the frame.
    const auto width = win::NearestInt32(std::ceil(layout.Width * pixelsPerUnit));
    if (!width || !win::NearestInt32(layout.Height * pixelsPerUnit))
        return;
    const auto inUnits = [&](std::int32_t w, std::int32_t h) {
        return TRect{Basis->ScreenToUnitsX(r.Left), Basis->ScreenToUnitsY(r.Top), Basis->ScreenToUnitsX(r.Left + w),
                     Basis->ScreenToUnitsY(r.Top + h)};
    };
    std::int32_t w = *width;
    TTextLayout drawn = layout;
    // The box as the pane draws it; a few pixels more where the round trip
    // through 1/100 mm took one away (never beyond the pane, which clips).
    for (int extra = 0; extra < 4; ++extra, ++w) {
        // The height of 1 is a filler, as only the width goes into the layout. When the line count
        // fits, break skips ++w, so w is the width just measured.
        drawn = LayoutText(o->Font, text, RectWidth(ToScreen(inUnits(w, 1))) / pixelsPerUnit, margin, o->Alignment);
        if (drawn.Lines.size() <= layout.Lines.size())
            break;
    }
    // Taken from the last layout, not the first, so that the height matches the lines as they
    // break in the final box.
    const auto height = win::NearestInt32(std::ceil(drawn.Height * pixelsPerUnit));
    if (!height)
        return;
    o->Rect = inUnits(w, *height);
}

// Without a selected object, out is left as it was.
void TRectList::GetObjectRecord(TOverlayObject& out) const
{
    if (const TOverlayObject* o = SelectedObject())
        out = *o;
}

// Returns a reference, either into Objects or to the caller's defaultFont, so do not pass a
// temporary and keep the result.
const TObjectFont& TRectList::GetObjectFont(const TObjectFont& defaultFont) const
{
    const TOverlayObject* o = SelectedObject();
    return o ? o->Font : defaultFont;
}

void TRectList::SetObjectFont(const TObjectFont& font)
{
    if (TOverlayObject* o = SelectedObject())
        o->Font = font;
}

// Does not resize the rectangle; AutoSizeText does that from the new lines.
void TRectList::SetObjectLines(const QStringList& lines)
{
    if (TOverlayObject* o = SelectedObject())
        o->Lines = lines;
}

// Gives 0 without a selection, which is also the value of black; -1 is an object's own "none".
std::int32_t TRectList::GetObjectColor() const
{
    const TOverlayObject* o = SelectedObject();
    return o ? o->Color : 0;
}

void TRectList::SetObjectColor(std::int32_t v)
{
    if (TOverlayObject* o = SelectedObject())
        o->Color = v;
}

std::int32_t TRectList::GetObjectBorder() const
{
    const TOverlayObject* o = SelectedObject();
    return o ? o->Border : 0;
}

void TRectList::SetObjectBorder(std::int32_t v)
{
    if (TOverlayObject* o = SelectedObject())
        o->Border = v;
}

std::int32_t TRectList::GetObjectRotation() const
{
    const TOverlayObject* o = SelectedObject();
    return o ? o->Rotation : 0;
}

// Stored as passed; the caller keeps to the quarter turns listed at the field.
void TRectList::SetObjectRotation(std::int32_t v)
{
    if (TOverlayObject* o = SelectedObject())
        o->Rotation = v;
}

std::int32_t TRectList::GetObjectAlignment() const
{
    const TOverlayObject* o = SelectedObject();
    return o ? o->Alignment : 0;
}

void TRectList::SetObjectAlignment(std::int32_t v)
{
    if (TOverlayObject* o = SelectedObject())
        o->Alignment = v;
}
