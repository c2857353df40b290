/*
 * Checks the rectangle arithmetic that tiles and overlay objects are built on, mostly as tables of
 * input, flags and expected result. FitRectToRect and ScaleRectToAspect change the rectangle they
 * are given, so each row works on a copy. In both, the low bits of the flags choose what is done
 * and the high bits hold edges in place: 0x10 Top, 0x20 Bottom, 0x40 Left, 0x80 Right. Without a
 * held edge the size changes around the centre. The tables also settle rounding, since halves and
 * negative centres decide single units.
 */
#include "engine/rectgeom.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets GoogleTest print the four edges in a failure message instead of the bytes of the structure.
static std::ostream& operator<<(std::ostream& os, const TRect& r)
{
    return os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

// Swapping keeps the top-left corner: 25 x 40 at (-5, 10) becomes 40 x 25, ending at 35 in both
// directions.
TEST(RectGeometry, SizesAndSwap)
{
    const TRect r{-5, 10, 20, 50};
    EXPECT_EQ(RectWidth(r), 25);
    EXPECT_EQ(RectHeight(r), 40);
    EXPECT_EQ(SwapRectSize(r), (TRect{-5, 10, 35, 35}));
}

// In a frame 100 high, the new Left is 100 - Bottom and the new Right is 100 - Top, while Left and
// Right become Top and Bottom. So (10, 20, 30, 60) gives (40, 10, 80, 30). The way back takes the
// same unturned frame, and it also holds for rectangles that are empty or reach outside it.
TEST(RectGeometry, QuarterTurnAndBack)
{
    const TRect frame{0, 0, 50, 100};
    const TRect cases[] = {{10, 20, 30, 60}, {0, 0, 50, 100}, {-10, -20, 5, 7}, {3, 3, 3, 3}};
    EXPECT_EQ(RotateRectInFrame(TRect{10, 20, 30, 60}, frame), (TRect{40, 10, 80, 30}));
    for (const TRect& r : cases)
        EXPECT_EQ(UnrotateRectInFrame(RotateRectInFrame(r, frame), frame), r) << r;
}

TEST(RectGeometry, FitRectToRectTable)
{
    // Bit 2 permits changes, bit 1 makes the bound a minimum instead of a maximum, and bit 4
    // compares sizes alone without moving the rectangle into the bound. The result says whether
    // the size was already acceptable; a mere move still returns true. With flags 7, a 5 x 5
    // rectangle around centre 12 grows to 20 x 20, from 2 to 22.
    const struct {
        TRect r, bound;
        int flags;
        TRect expect;
        bool result;
    } cases[] = {
        {{-5, 0, 10, 10}, {0, 0, 100, 100}, 2, {0, 0, 15, 10}, true},
        {{0, 0, 200, 50}, {0, 0, 100, 100}, 2, {0, 0, 100, 50}, false},
        {{0, 0, 200, 50}, {0, 0, 100, 100}, 0, {0, 0, 200, 50}, false},
        {{10, 10, 15, 15}, {0, 0, 20, 20}, 7, {2, 2, 22, 22}, false},
        {{10, 10, 15, 15}, {0, 0, 20, 20}, 0x57, {10, 10, 30, 30}, false},
        {{10, 10, 15, 15}, {0, 0, 20, 20}, 0xA7, {-5, -5, 15, 15}, false},    // keep Right, keep Bottom
        {{10, 10, 15, 15}, {0, 0, 20, 20}, 0xF7, {10, 10, 15, 15}, false},    // neither edge moves
        {{10, 10, 50, 50}, {0, 0, 20, 20}, 6, {20, 20, 40, 40}, false},       // maximum around the centre
        {{10, 10, 50, 50}, {0, 0, 20, 20}, 7, {10, 10, 50, 50}, true},        // minimum already met
        {{10, 10, 15, 15}, {0, 0, 20, 20}, 1, {10, 10, 15, 15}, false},       // minimum refused
        {{90, 90, 110, 120}, {0, 0, 100, 100}, 2, {80, 70, 100, 100}, true},  // moved inside
        {{5, 5, 95, 95}, {0, 0, 100, 100}, 3, {0, 0, 100, 100}, false},       // grown to cover
        {{-7, -3, 3, 1}, {0, 0, 20, 20}, 7, {-12, -11, 8, 9}, false},          // centre of negatives truncates to 0
    };
    for (const auto& c : cases) {
        TRect r = c.r;
        EXPECT_EQ(FitRectToRect(r, c.bound, c.flags), c.result) << c.r << " flags " << c.flags;
        EXPECT_EQ(r, c.expect) << c.r << " flags " << c.flags;
    }
}

TEST(RectGeometry, ScaleRectToAspectTable)
{
    testsupport::ScopedMessageBoxes none;
    // Mode 0 shrinks one side to reach the ratio a:b, mode 3 enlarges one, mode 1 takes the width
    // from the height and mode 2 the height from the width. The new position is (sum of the old
    // edges - new size) / 2, cut toward zero: for edges -9 and -1 and size 5 that is -15 / 2 = -7.
    const struct {
        TRect r;
        std::int64_t a, b, flags;
        TRect expect;
    } cases[] = {
        {{0, 0, 100, 100}, 2, 1, 0, {0, 25, 100, 75}},
        {{0, 0, 100, 100}, 2, 1, 3, {-50, 0, 150, 100}},
        {{0, 0, 100, 100}, 2, 1, 0x50, {0, 0, 100, 50}},
        {{0, 0, 100, 50}, 2, 1, 0, {0, 0, 100, 50}},    // ratio met: modes 0 and 3 keep the size
        {{0, 0, 100, 50}, 2, 1, 3, {0, 0, 100, 50}},
        {{0, 0, 100, 100}, 1, 2, 1, {25, 0, 75, 100}},  // width from height
        {{0, 0, 100, 100}, 1, 2, 2, {0, -50, 100, 150}},
        {{0, 0, 100, 100}, 1, 2, 0x82, {0, -50, 100, 150}},
        {{0, 0, 100, 100}, 1, 2, 0x92, {0, 0, 100, 200}},
        {{0, 0, 100, 100}, 1, 2, 0xA2, {0, -100, 100, 100}},
        {{0, 0, 100, 100}, 1, 2, 0xF2, {0, 0, 100, 100}},
        {{0, 0, 5, 10}, 1, 4, 2, {0, -5, 5, 15}},       // 20 exactly
        {{0, 0, 5, 10}, 2, 1, 1, {-7, 0, 13, 10}},      // (5 - 20) / 2 truncates toward zero
        {{0, 0, 1, 10}, 5, 2, 2, {0, 5, 1, 5}},         // 0.4 -> 0, centre (10 - 0) / 2
        {{0, 0, 5, 10}, 2, 1, 2, {0, 4, 5, 6}},         // 2.5 -> 2 (half to even)
        {{0, 0, 7, 10}, 2, 1, 2, {0, 3, 7, 7}},         // 3.5 -> 4
        {{-9, -9, -4, -1}, 1, 1, 0, {-9, -7, -4, -2}},  // (-18 + -1 ... ) negative centre truncates
        {{0, 0, 100, 100}, 2, 1, 5, {0, 0, 100, 100}},  // modes 5..7 keep the size
        {{0, 0, 100, 100}, 0, 1, 0, {0, 0, 100, 100}},  // a term of 0 changes nothing
        {{0, 0, 100, 100}, 2, -1, 3, {0, 0, 100, 100}},
        {{0, 0, 100000, 100}, 2000000000, 1, 1, {0, 0, 100000, 100}},  // result would not fit
    };
    for (const auto& c : cases) {
        TRect r = c.r;
        ScaleRectToAspect(r, c.a, c.b, c.flags);
        EXPECT_EQ(r, c.expect) << c.r << " " << c.a << ":" << c.b << " flags " << c.flags;
    }
    EXPECT_TRUE(none.shown().empty());
}

TEST(RectGeometry, ModeFourIsNotImplemented)
{
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    TRect r{0, 0, 100, 100};
    // The bits for held edges do not alter the mode: 4 reports itself in one box and returns with
    // the rectangle unchanged.
    ScaleRectToAspect(r, 2, 1, 4 | 0x40 | 0x10);
    EXPECT_EQ(r, (TRect{0, 0, 100, 100}));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "nicht implementiert");
    EXPECT_EQ(boxes.shown()[0].caption, "");
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_OK);
}
