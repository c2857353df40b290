// Tile list and overlay objects: grid arrangement, capacity, page and scaling
// with their degenerate inputs, hit testing by the platform's point rule, and
// drags that start again from the drag's beginning on every move.
#include "engine/rectlist.h"
#include "engine/rectgeom.h"
#include "tests/engine/jobfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using jobtest::TestDevice;

// Lengths are in hundredths of a millimetre, so this device is 210 x 297 mm. The page starts as
// the whole device, and 10 x 10 mm is the smallest size a drag can leave.
TEST(RectList, CreationState)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    EXPECT_EQ(l.PageRect, Rect(0, 0, 21000, 29700));
    EXPECT_EQ(l.MinRect, Rect(0, 0, 1000, 1000));
    EXPECT_EQ(l.Index, -1);
    EXPECT_EQ(l.TileCount(), 0);
    EXPECT_EQ(l.TileWidth(), -1);
    EXPECT_EQ(l.Capacity(), 0);
    l.AddTileAt(5, 5);  // nothing to copy the size from
    EXPECT_EQ(l.TileCount(), 0);
}

struct ArrangeRow {
    const char* what;
    TRect tile0;
    std::int32_t tiles;  // tiles before
    std::int32_t n;
    // Checked before Arrange runs, from the size of tile 0.
    std::int32_t capacity;
    std::vector<TRect> expected;
};

// For 10000 x 10000 the page holds 2 across and 2 down. The free space is split into equal gaps:
// (21000 - 20000) / 3 = 333 across and (29700 - 20000) / 3 = 3233 down. The second column starts
// at 2 * 333 + 10000 = 10666 and the second row at 16466. The gaps belong to the full grid, so two
// tiles sit in its top row instead of halfway down the page.
TEST(RectList, ArrangeTable)
{
    const ArrangeRow rows[] = {
        {"full page: capacity 1, 2 changes nothing", Rect(0, 0, 21000, 29700), 1, 2, 1, {Rect(0, 0, 21000, 29700)}},
        {"two of 10000 x 10000", Rect(50, 60, 10050, 10060), 1, 2, 4,
         {Rect(333, 3233, 10333, 13233), Rect(10666, 3233, 20666, 13233)}},
        {"three: the last row stays left-aligned", Rect(0, 0, 10000, 10000), 1, 3, 4,
         {Rect(333, 3233, 10333, 13233), Rect(10666, 3233, 20666, 13233), Rect(333, 16466, 10333, 26466)}},
        {"1 keeps tile 0 where it is", Rect(700, 800, 5700, 5800), 3, 1, 20, {Rect(700, 800, 5700, 5800)}},
        {"0 keeps the tiles (a side never loses its last tile)", Rect(700, 800, 5700, 5800), 2, 0, 20,
         {Rect(700, 800, 5700, 5800), Rect(700, 800, 5700, 5800)}},
        {"negative count keeps the tiles", Rect(700, 800, 5700, 5800), 1, -3, 20, {Rect(700, 800, 5700, 5800)}},
        {"zero-size tile: capacity 0, nothing changes", Rect(10, 10, 10, 10), 1, 2, 0, {Rect(10, 10, 10, 10)}},
        {"negative size: capacity 0", Rect(100, 100, 50, 50), 1, 1, 0, {Rect(100, 100, 50, 50)}},
    };
    for (const ArrangeRow& row : rows) {
        SCOPED_TRACE(row.what);
        TestDevice dev(21000, 29700);
        TRectList l(&dev);
        l.Tiles.assign(static_cast<size_t>(row.tiles), row.tile0);
        EXPECT_EQ(l.Capacity(), row.capacity);
        l.Arrange(row.n);
        EXPECT_EQ(l.Tiles, row.expected);
    }
}

TEST(RectList, CapacityIn64Bits)
{
    // Tiles of one unit fit about 4.6e18 times, which needs 64 bits to multiply and is then held
    // to the largest 32-bit value. The tiny scale keeps the pane near 215 pixels.
    TestDevice dev(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 1e-7);
    TRectList l(&dev);
    l.Tiles = {Rect(0, 0, 1, 1)};
    EXPECT_EQ(l.Capacity(), std::numeric_limits<std::int32_t>::max());
}

TEST(RectList, PageSizeAndAspect)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    // Just the size of the argument counts. Its position is dropped and the page starts at (0, 0).
    EXPECT_TRUE(l.SetPageSize(Rect(100, 100, 10100, 20100)));
    EXPECT_EQ(l.PageRect, Rect(0, 0, 10000, 20000));
    // Larger than the device: reduced, centred on its own centre.
    EXPECT_FALSE(l.SetPageSize(Rect(0, 0, 30000, 20000)));
    // The centre across is 15000, so a width of 21000 runs from 4500 to 25500. The height already
    // fits and stays. The false result tells the caller that the page was reduced.
    EXPECT_EQ(l.PageRect, Rect(4500, 0, 25500, 20000));

    // The width is first worked out from the full device height. For 1:1 that gives 29700, wider
    // than the device, so the height is taken from the width of 21000 instead. For 10000:40000 the
    // width is 29700 / 4 = 7425 and fits.
    struct Row {
        const char* what;
        std::int32_t a, b;
        bool rotated;
        TRect page;
    } rows[] = {
        {"A4 on A4", 21000, 29700, false, Rect(0, 0, 21000, 29700)},
        {"square: width from the device height is too wide", 1000, 1000, false, Rect(0, 0, 21000, 21000)},
        {"tall: height from the device", 10000, 40000, false, Rect(0, 0, 7425, 29700)},
        {"rotated exchanges the terms", 29700, 21000, true, Rect(0, 0, 21000, 29700)},
        {"a = 0 gives 10 x 10 mm", 0, 29700, false, Rect(0, 0, 1000, 1000)},
        {"b = 0 gives 10 x 10 mm", 21000, 0, false, Rect(0, 0, 1000, 1000)},
        {"negative gives 10 x 10 mm", -5, 7, false, Rect(0, 0, 1000, 1000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        l.Rotated = row.rotated;
        l.FitPageToAspect(row.a, row.b);
        EXPECT_EQ(l.PageRect, row.page);
    }

    TestDevice flat(21000, 0);
    TRectList f(&flat);
    f.FitPageToAspect(3, 4);  // a device without height: the fallback, shrunk to it
    EXPECT_EQ(RectWidth(f.PageRect), 1000);
}

TEST(RectList, ScaleTilesAndDegenerateFactors)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    l.Tiles = {Rect(1000, 1000, 6000, 8000), Rect(8000, 1000, 13000, 8000)};
    // The new size is the reference times the factor, 10000 x 14000, set around the centre of each
    // tile. Tile 0 has its centre at (3500, 4500) and would start at (-1500, -2500), so it is
    // moved to (0, 0). Tile 1 has its centre at 10500 across and starts at 5500.
    l.ScaleTiles(5000, 7000, 2.0, 0);
    EXPECT_EQ(l.Tiles[0], Rect(0, 0, 10000, 14000));  // centred, then moved into the device
    EXPECT_EQ(l.Tiles[1], Rect(5500, 0, 15500, 14000));

    const auto before = l.Tiles;
    // Besides zero, negative numbers and values that are not finite, a factor may be too large or
    // too small to give a usable size. The inverse divides by it, so there 1e-9 is the one that
    // becomes too large and 1e300 the one that leaves nothing.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300, 1e-9}) {
        l.ScaleTiles(5000, 7000, bad, 0);
        EXPECT_EQ(l.Tiles, before) << bad;
        l.ScaleTilesInverse(5000, 7000, bad, 0, false);
        EXPECT_EQ(l.Tiles, before) << bad;
    }
    // A fixed format keeps its size. Without the flag, factor 1.0 would set the tiles to 5000 x
    // 7000.
    l.FixedFormat = true;
    l.ScaleTiles(5000, 7000, 1.0, 0);
    EXPECT_EQ(l.Tiles, before);
    l.FixedFormat = false;

    // Rotated list turns the reference; the inverse takes the argument.
    l.Tiles = {Rect(0, 0, 5000, 5000)};
    l.Rotated = true;
    l.ScaleTiles(2000, 3000, 1.0, 0x50);
    // The rotated list turns 2000 x 3000 into 3000 x 2000, and 0x50 holds the top-left corner.
    EXPECT_EQ(l.Tiles[0], Rect(0, 0, 3000, 2000));
    l.ScaleTilesInverse(2000, 3000, 0.5, 0x50, false);
    // Dividing by 0.5 doubles the reference. It is not turned although the list is still rotated,
    // because the last argument is false.
    EXPECT_EQ(l.Tiles[0], Rect(0, 0, 4000, 6000));
    // The inverse reference is first shrunk to the page.
    l.PageRect = Rect(0, 0, 3000, 3000);
    l.ScaleTilesInverse(2000, 3000, 0.5, 0x50, false);
    EXPECT_EQ(l.Tiles[0], Rect(0, 0, 3000, 3000));
}

TEST(RectList, ClampTiles)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    // The result says that nothing had to be changed, which is also true of a list without tiles.
    EXPECT_TRUE(l.ClampTiles());
    l.Tiles = {Rect(0, 0, 5000, 5000), Rect(20000, 100, 25000, 5100)};
    EXPECT_FALSE(l.ClampTiles());
    // The tile reached 4000 units beyond the device and is moved back by that much, with its size
    // kept.
    EXPECT_EQ(l.Tiles[1], Rect(16000, 100, 21000, 5100));
    EXPECT_TRUE(l.ClampTiles());
    l.PageRect = Rect(0, 0, 4000, 4000);
    EXPECT_FALSE(l.ClampTiles());
    // The page limits the size but not the place. The tile shrinks to 4000 x 4000 around its
    // centre at 2500 and so ends at 4500, beyond the page's own edge.
    EXPECT_EQ(l.Tiles[0], Rect(500, 500, 4500, 4500));
}

// Tile (1000, 1000, 11000, 11000) at 0.02 px per unit: pane (20, 20, 220, 220).
struct HitRow {
    const char* what;
    std::int32_t x, y;
    std::int32_t code;
};

// The tile is hit one pixel beyond its edges, the edge zones reach four pixels inward, and the
// move area starts five pixels in. A corner stretches 15 pixels along the edge zones from the
// grown outline, so x = 34 on the top edge still counts as the corner and x = 35 does not.
TEST(RectList, HitTestTable)
{
    const HitRow rows[] = {
        {"3 px inside the left edge", 23, 120, hcLeft},
        {"6 px inside the left edge", 26, 120, hcMove},
        {"left edge and 10 px below the top", 23, 30, hcLeft | hcTop},
        {"1 px outside the left edge still hits", 19, 120, hcLeft},
        {"2 px outside misses", 18, 120, 0},
        {"last pixel column inside the right edge", 219, 120, hcRight},
        {"right edge itself (outside by the point rule) is the grown pixel", 220, 120, hcRight},
        {"1 px beyond the grown right edge misses", 221, 120, 0},
        {"bottom-right corner", 217, 217, hcRight | hcBottom},
        {"top-right corner", 217, 22, hcRight | hcTop},
        {"bottom-left corner", 22, 217, hcLeft | hcBottom},
        {"inside the corner zone but in the move area", 30, 30, hcMove},
        {"top edge zone 14 px along the edge", 120, 24, hcTop},
        {"top-left reaches 15 px along the top edge", 34, 22, hcLeft | hcTop},
        {"15 px along the top edge is past the corner", 35, 22, hcTop},
    };
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    l.Tiles = {Rect(1000, 1000, 11000, 11000)};
    for (const HitRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Both outputs start with wrong values to show that HitTest sets them on a miss as well.
        bool isObject = true;
        std::int32_t index = 99;
        EXPECT_EQ(l.HitTest(row.x, row.y, isObject, index), row.code);
        EXPECT_FALSE(isObject);
        // A code of 0 alone does not mean that no tile was found, so -1 is expected just for
        // points outside the grown columns 19 to 220.
        EXPECT_EQ(index, row.code == 0 && (row.x < 19 || row.x > 220) ? -1 : 0);
    }
}

TEST(RectList, HitTestDeadZoneFixedLockedAndObjectsFirst)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    // 12 x 12 pixels: between the 5-pixel move area and the 4-pixel edge zones.
    l.Tiles = {Rect(5000, 5000, 5600, 5600)};
    bool isObject = false;
    std::int32_t index = -1;
    // The tile covers pixels 100 to 112. Pixel 104 is past the edge zone and still short of the
    // move area at 105, so nothing can be dragged there, yet the index names the tile.
    EXPECT_EQ(l.HitTest(104, 106, isObject, index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(l.HitTest(106, 106, isObject, index), hcMove);
    EXPECT_EQ(l.HitTest(101, 106, isObject, index), hcLeft);

    l.Tiles = {Rect(1000, 1000, 11000, 11000)};
    l.FixedFormat = true;
    // The point that grabs the top-left corner of a free tile moves a tile of fixed format, since
    // its size may not change.
    EXPECT_EQ(l.HitTest(23, 30, isObject, index), hcMove);
    l.AddObject(Rect(2000, 2000, 4000, 4000), okCover);     // pane (40, 40, 80, 80)
    l.AddObject(Rect(3000, 3000, 5000, 5000), okCover);     // (60, 60, 100, 100)
    l.AddObject(Rect(2000, 2000, 3000, 3000), okText);      // (40, 40, 60, 60)
    l.Locked = true;
    // Locking affects the tiles alone: the checks that follow still find objects in the same list.
    EXPECT_EQ(l.HitTest(150, 150, isObject, index), 0);      // tiles of a locked list are not hit
    EXPECT_EQ(l.HitTest(70, 70, isObject, index), hcMove);  // the later cover lies on top
    EXPECT_TRUE(isObject);
    // With isObject set, the index counts in Objects and not in Tiles.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(l.HitTest(50, 50, isObject, index), hcMove);  // texts before covers
    EXPECT_EQ(index, 2);
}

struct DragRow {
    const char* what;
    std::vector<TRect> tiles;
    std::int32_t downX, downY;
    std::int32_t code;
    std::int32_t toX, toY;
    std::int32_t flags;
    std::vector<TRect> expected;
};

TEST(RectList, MouseDragTable)
{
    const std::vector<TRect> three = {Rect(1000, 1000, 6000, 6000), Rect(7000, 1000, 12000, 6000),
                                      Rect(13000, 1000, 18000, 6000)};
    // At 0.02 pixels per unit a pixel is 50 units. Pulling the right edge by 50 pixels adds 2500,
    // so each tile becomes 7500 wide, even where tiles then overlap. With dfKeepAspect the ratio
    // is the page's and not the tile's: the left edge gives a width of 6000, the height is 6000 *
    // 29700 / 21000 = 8486, and centred on 12500 it runs from 8257 to 16743.
    const DragRow rows[] = {
        {"right edge: all tiles take the width, left edges stay", three, 237, 70, hcRight, 287, 70, 2,
         {Rect(1000, 1000, 8500, 6000), Rect(7000, 1000, 14500, 6000), Rect(13000, 1000, 20500, 6000)}},
        {"wider still: a tile beyond the device is moved back", three, 237, 70, hcRight, 337, 70, 2,
         {Rect(1000, 1000, 11000, 6000), Rect(7000, 1000, 17000, 6000), Rect(11000, 1000, 21000, 6000)}},
        {"inward below 10 mm stops at 10 mm", three, 237, 70, hcRight, 137, 70, 2,
         {Rect(1000, 1000, 2000, 6000), Rect(7000, 1000, 8000, 6000), Rect(13000, 1000, 14000, 6000)}},
        {"move beyond the device edge stops at the edge; only that tile moves", three, 310, 70, hcMove, 510, 70, 2,
         {three[0], three[1], Rect(16000, 1000, 21000, 6000)}},
        {"move up beyond the top", three, 310, 70, hcMove, 310, 0, 2,
         {three[0], three[1], Rect(13000, 0, 18000, 5000)}},
        {"keep aspect: left edge sets the height, centred", {Rect(1000, 10000, 6000, 15000)}, 22, 250, hcLeft, 2,
         250, dfKeepAspect | 1, {Rect(0, 8257, 6000, 16743)}},
        {"keep aspect is held to the page", {Rect(1000, 10000, 6000, 15000)}, 22, 250, hcLeft, -600, 250,
         dfKeepAspect, {Rect(0, 0, 21000, 29700)}},
        {"bottom-left corner grows both ways from the top-right", {Rect(5000, 5000, 10000, 10000)}, 102, 198,
         hcLeft | hcBottom, 52, 248, 0, {Rect(2500, 5000, 10000, 12500)}},
    };
    for (const DragRow& row : rows) {
        SCOPED_TRACE(row.what);
        TestDevice dev(21000, 29700);
        TRectList l(&dev);
        l.Tiles = row.tiles;
        ASSERT_TRUE(l.MouseDown(row.downX, row.downY));
        EXPECT_EQ(l.HitCode, row.code);
        for (int pass = 0; pass < 2; ++pass) {  // the same point twice: moves do not accumulate
            TRect invalid{-1, -1, -1, -1};
            l.MouseDrag(row.toX, row.toY, row.flags, invalid);
            EXPECT_EQ(l.Tiles, row.expected) << "pass " << pass;
            // Checked on the first pass, when the tiles really change place. On the second, old
            // and new positions are the same.
            for (size_t i = 0; pass == 0 && i < l.Tiles.size(); ++i) {
                if (l.Tiles[i] == row.tiles[i])
                    continue;
                for (const TRect& t : {row.tiles[i], l.Tiles[i]}) {
                    const TRect p = dev.RectToScreen(t);
                    // Both the old and the new place must be repainted. Joining a rectangle to the
                    // invalid area leaves that area unchanged exactly when it already covers the
                    // rectangle.
                    EXPECT_EQ(UnionRect(invalid, p), invalid) << "invalid area misses tile " << i;
                }
            }
        }
    }
}

// The high bits hold the edges opposite the grabbed one, in the notation of ScaleRectToAspect, and
// the low bits are its mode. Grabbing the left edge gives 0x82: keep Right and take the height
// from the width. Top and bottom edges take the width from the height, corners use mode 3, and a
// move holds all four edges.
TEST(RectList, MouseDownAnchorsAndSelection)
{
    struct Row {
        std::int32_t x, y;
        std::int32_t flags;
    } rows[] = {{22, 120, 0x82}, {217, 120, 0x42}, {120, 22, 0x21}, {120, 217, 0x11},
                {22, 22, 0xA3},  {217, 217, 0x53}, {120, 120, 0xF3}};
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    l.Tiles = {Rect(1000, 1000, 11000, 11000)};
    for (const Row& row : rows) {
        ASSERT_TRUE(l.MouseDown(row.x, row.y));
        EXPECT_EQ(l.AnchorFlags, row.flags) << row.x << "," << row.y;
        EXPECT_EQ(l.AnchorMask, row.flags & 0xF0);
    }
    l.AddObject(Rect(15000, 15000, 17000, 17000), okCover);
    ASSERT_TRUE(l.MouseDown(320, 320));
    EXPECT_TRUE(l.IsObjectSelected());
    // Whether an object is selected is kept apart from Index, so an Index of 0 after this click
    // does not mean that object 0 is selected.
    EXPECT_FALSE(l.MouseDown(400, 550));  // nothing: deselects, Index stays
    EXPECT_FALSE(l.IsObjectSelected());
    EXPECT_EQ(l.Index, 0);
}

TEST(RectList, ObjectDragIgnoresPageAndAspectAndTiles)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    l.Tiles = {Rect(0, 0, 5000, 5000)};
    // A page smaller than the object's position would change the result if objects were held to it
    // like tiles.
    l.PageRect = Rect(0, 0, 5000, 5000);
    l.AddObject(Rect(6000, 6000, 8000, 8000), okHighlighter);  // pane (120, 120, 160, 160)
    ASSERT_TRUE(l.MouseDown(158, 140));
    EXPECT_EQ(l.HitCode, hcRight);
    for (int pass = 0; pass < 2; ++pass) {
        TRect invalid;
        l.MouseDrag(458, 140, dfKeepAspect, invalid);
        // 300 pixels are 15000 units, which would put Right at 23000. The object keeps its new
        // width of 17000 and moves left by 2000 to end at the device edge.
        EXPECT_EQ(l.Objects[0].Rect, Rect(4000, 6000, 21000, 8000));  // moved back inside the device
        // Covers the old place, 120 to 160, together with the new one, 80 to 420.
        EXPECT_EQ(invalid, Rect(80, 120, 420, 160));
    }
    TRect invalid;
    l.MouseDrag(0, 140, 0, invalid);
    // The left edge is back at 6000 although the drag before had moved it to 4000, because each
    // move starts from the object as it was at MouseDown. The width stops at the minimum of 1000.
    EXPECT_EQ(l.Objects[0].Rect, Rect(6000, 6000, 7000, 8000));
    EXPECT_EQ(l.Tiles[0], Rect(0, 0, 5000, 5000));
}

TEST(RectList, ObjectsAddCopyDeleteAndGetters)
{
    TestDevice dev(21000, 29700);
    TRectList l(&dev);
    EXPECT_EQ(l.GetObjectColor(), 0);
    EXPECT_EQ(l.GetObjectBorder(), 0);
    EXPECT_EQ(l.GetObjectRotation(), 0);
    EXPECT_EQ(l.GetObjectAlignment(), 0);
    l.SetObjectColor(5);  // nothing selected: nothing happens

    l.AddObject(Rect(0, 0, 2000, 2000), okText);
    EXPECT_EQ(l.Objects[0].Font.Name, "Arial");
    EXPECT_EQ(l.Objects[0].Font.Size, 24);
    EXPECT_EQ(l.GetObjectColor(), -1);
    TObjectFont courier = l.Objects[0].Font;
    courier.Name = "Courier New";
    courier.Size = 11;
    l.SetObjectFont(courier);
    l.AddObject(Rect(0, 0, 2000, 2000), okCover);
    // A new object takes over the font of those before it. Once the list has been emptied, the
    // next one starts with Arial 24 again, so no font is remembered outside the objects.
    EXPECT_EQ(l.Objects[1].Font, courier);
    EXPECT_EQ(l.GetObjectColor(), RGB(255, 255, 0));
    l.AddObject(Rect(0, 0, 2000, 2000), okHighlighter);
    EXPECT_EQ(l.GetObjectColor(), RGB(255, 255, 0));
    EXPECT_EQ(l.Index, 2);

    l.Index = 1;
    l.DeleteSelectedObject();
    ASSERT_EQ(l.ObjectCount(), 2);
    EXPECT_EQ(l.Objects[0].Kind, okText);
    EXPECT_EQ(l.Objects[1].Kind, okHighlighter);
    // Index 1 would now mean the highlighter that moved up. Dropping the selection keeps the next
    // command from changing that object by mistake.
    EXPECT_FALSE(l.IsObjectSelected());
    TOverlayObject record;
    // A kind that does not exist shows that the record is left untouched when nothing is selected.
    record.Kind = 77;
    l.GetObjectRecord(record);
    EXPECT_EQ(record.Kind, 77);

    l.SetObjectCount(0);
    l.AddObject(Rect(0, 0, 2000, 2000), okText);
    EXPECT_EQ(l.Objects[0].Font.Name, "Arial");
    EXPECT_EQ(l.Objects[0].Font.Size, 24);

    TOverlayObject stamp;
    stamp.Kind = okText;
    stamp.Lines = {"GEPRÜFT"};
    stamp.Font.Name = "Times";
    // The copy brings its own font and is selected at once, so the setters below act on it.
    l.AddObjectCopy(stamp);
    EXPECT_EQ(l.Index, 1);
    l.SetObjectRotation(90);
    l.SetObjectAlignment(2);
    l.SetObjectBorder(10);
    l.GetObjectRecord(record);
    EXPECT_EQ(record.Lines, QStringList{"GEPRÜFT"});
    EXPECT_EQ(record.Rotation, 90);
    EXPECT_EQ(record.Alignment, 2);
    EXPECT_EQ(record.Border, 10);
    EXPECT_EQ(l.GetObjectFont(TObjectFont{}).Name, "Times");
}

TEST(RectList, AutoSizeText)
{
    TestDevice dev(21000, 29700, 0.04);  // 840 x 1188 pane pixels
    TRectList l(&dev);
    l.AddObject(Rect(1000, 1000, 9000, 9000), okCover);
    l.AutoSizeText();
    // Nothing happens to a selected cover; the size is fitted to text objects alone.
    EXPECT_EQ(l.Objects[0].Rect, Rect(1000, 1000, 9000, 9000));

    l.AddObject(Rect(1000, 1000, 19000, 9000), okText);
    l.SetObjectLines({"Hallo"});
    l.AutoSizeText();
    const TRect one = l.Objects[1].Rect;
    EXPECT_EQ(one.Left, 1000);
    EXPECT_EQ(one.Top, 1000);
    EXPECT_LT(one.Right, 19000);  // narrower: the line is short
    // 24 points are 846.7 units, so the bounds allow for one line of text and not for two,
    // whatever font the machine provides.
    EXPECT_GT(RectHeight(one), 600);
    EXPECT_LT(RectHeight(one), 1600);

    // The same text in a narrow box wraps into more lines.
    l.Objects[1].Rect = Rect(1000, 1000, 4000, 9000);
    l.SetObjectLines({"Hallo Hallo Hallo Hallo"});
    l.AutoSizeText();
    // The allowance of 50 units is two pane pixels at this scale, enough for rounding to whole
    // pixels.
    EXPECT_GE(RectHeight(l.Objects[1].Rect), 3 * RectHeight(one) - 50);

    // A box reaching beyond the pane starts from its part inside the pane.
    l.Objects[1].Rect = Rect(-5000, 1000, 10000, 9000);
    l.SetObjectLines({"x"});
    l.AutoSizeText();
    EXPECT_EQ(l.Objects[1].Rect.Left, 0);

    // Line breaks of a text do not depend on the pane's resolution.
    auto lines = [&](double scale) {
        TestDevice d(21000, 29700, scale);
        TRectList t(&d);
        t.AddObject(Rect(1000, 1000, 7000, 9000), okText);
        t.SetObjectLines({"Der schnelle braune Fuchs springt über den faulen Hund"});
        t.AutoSizeText();
        // Expresses the height in font sizes of 24 points and rounds it, so that small pixel
        // differences between the two panes drop out while an extra line would still show.
        return static_cast<int>(std::lround(RectHeight(t.Objects[0].Rect) / 846.7));
    };
    EXPECT_EQ(lines(0.02), lines(0.2));
}

}  // namespace
