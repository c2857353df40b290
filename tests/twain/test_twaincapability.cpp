// The capability record and the scan frame.
#include "twain/twaincapability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Checks the two plain types under the cache, the scan frame with its guarded edges and the record
// that decodes a TWAIN container, without any source. The larger tests run tables of rows, and
// each row starts from a new object so that none depends on the one before. Container bytes are
// built here by packing each number little-endian and without gaps in the width listed beside it,
// so every number needs its width: {TWTY_INT16, 0xffff} with {2, 4} gives six bytes. FixBits
// supplies the items of type FIX32.
std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint32_t> words16and32, std::initializer_list<int> widths)
{
    std::vector<std::uint8_t> out;
    auto w = widths.begin();
    for (std::uint32_t v : words16and32) {
        for (int i = 0; i < *w; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        ++w;
    }
    return out;
}

// A FIX32 keeps its signed whole part in the low 16 bits and the fraction, in 65536ths, in the
// high 16. 8.5 becomes 0x80000008, and -0.5 becomes 0x8000ffff, that is -1 plus one half.
std::uint32_t FixBits(double v)
{
    const auto raw = static_cast<std::int32_t>(v * 65536.0);
    return (static_cast<std::uint32_t>(raw) & 0xffff) << 16 | (static_cast<std::uint32_t>(raw) >> 16);
}

}  // namespace

// An edge is taken from 0 up to and including its own limit, and only while the frame is enabled.
// The NaN row matters because NaN is neither below 0 nor above the limit, so a check for those two
// cases alone would let it in.
TEST(TTwainFrame, SettersKeepToTheLimitsAndTheSwitch)
{
    struct Row {
        const char* what;
        double maxWidth, maxHeight;
        bool enabled;
        int edge;  // 0 Left, 1 Top, 2 Right, 3 Bottom
        double value;
        bool accepted;
    };
    const Row rows[] = {
        {"new frame takes 0", 0, 0, true, 0, 0.0, true},
        {"new frame refuses 0.5", 0, 0, true, 0, 0.5, false},
        {"the limit itself", 8.5, 11.7, true, 2, 8.5, true},
        {"just above the limit", 8.5, 11.7, true, 2, 8.5001, false},
        {"height has its own limit", 8.5, 11.7, true, 3, 11.7, true},
        {"width limit is not the height's", 8.5, 11.7, true, 1, 11.0, true},
        {"left beyond the width", 8.5, 11.7, true, 0, 9.0, false},
        {"negative even with room", 8.5, 11.7, true, 1, -0.01, false},
        {"switched off refuses 0", 8.5, 11.7, false, 0, 0.0, false},
        {"switched off refuses all", 8.5, 11.7, false, 3, 5.0, false},
        {"NaN is no edge", 8.5, 11.7, true, 2, std::nan(""), false},
    };
    for (const Row& r : rows) {
        TTwainFrame f;
        f.MaxWidth = r.maxWidth;
        f.MaxHeight = r.maxHeight;
        // Written straight to the fields, past the setters. A refused value must leave this 0.25
        // behind, which no row uses as its value, so accepted and refused cannot be confused.
        f.Left = f.Top = f.Right = f.Bottom = 0.25;
        f.Enabled = r.enabled;
        int changes = 0;
        f.OnChange = [&] { ++changes; };
        // Both arrays follow the numbering of Row::edge, so one index picks a setter and the field
        // it should change.
        double* edges[] = {&f.Left, &f.Top, &f.Right, &f.Bottom};
        void (TTwainFrame::*setters[])(double) = {&TTwainFrame::SetLeft, &TTwainFrame::SetTop, &TTwainFrame::SetRight,
                                                  &TTwainFrame::SetBottom};
        (f.*setters[r.edge])(r.value);
        if (r.accepted) {
            EXPECT_EQ(*edges[r.edge], r.value) << r.what;
        } else {
            EXPECT_EQ(*edges[r.edge], 0.25) << r.what;
        }
        // A refused value must not be announced either, so listeners hear of real changes alone.
        EXPECT_EQ(changes, r.accepted ? 1 : 0) << r.what;
    }
}

TEST(TTwainFrame, EdgesAreIndependentAndStartAtZero)
{
    TTwainFrame f;
    EXPECT_TRUE(f.Enabled);
    EXPECT_EQ(f.MaxWidth, 0);
    EXPECT_FALSE(f.OnChange);
    f.MaxWidth = 10;
    f.SetLeft(6);
    f.SetRight(2);  // below Left: taken as it is
    EXPECT_EQ(f.Left, 6);
    EXPECT_EQ(f.Right, 2);
    f.SetLeft(1);  // no OnChange assigned: nothing to call
    EXPECT_EQ(f.Left, 1);
}

TEST(TTwainCapability, ReadsTheShapesOfEachContainer)
{
    struct Row {
        const char* what;
        TW_UINT16 conType;
        std::vector<std::uint8_t> bytes;
        bool valid;
        // Expected ContainerType, ItemType, CurrentIndex and DefaultIndex. A container that is
        // refused leaves -1, 0, -1 and -1, the state of a new record.
        std::int32_t container, itemType, current, deflt;
        std::vector<double> values;
    };
    // The first row has current index 1 and default index 2, so 150 and 300. The row with 1000
    // items brings just one, which must be noticed before anything is read past the block. UINT16
    // drops the upper half of its item, so 0x1ffff is 65535, while BOOL looks at all 32 bits, so
    // 0x10000 counts as 1.
    const Row rows[] = {
        {"enumeration of UINT16", TWON_ENUMERATION,
         Bytes({TWTY_UINT16, 3, 1, 2, 75, 150, 300}, {2, 4, 4, 4, 2, 2, 2}), true, 4, 4, 1, 2, {75, 150, 300}},
        {"enumeration of FIX32", TWON_ENUMERATION,
         Bytes({TWTY_FIX32, 2, 0, 0, FixBits(8.5), FixBits(0.25)}, {2, 4, 4, 4, 4, 4}), true, 4, 7, 0, 0, {8.5, 0.25}},
        {"enumeration of strings keeps no values", TWON_ENUMERATION,
         [] {
             auto b = Bytes({TWTY_STR32, 1, 0, 0}, {2, 4, 4, 4});
             b.resize(b.size() + 34, 'a');
             return b;
         }(),
         true, 4, TWTY_STR32, 0, 0, {}},
        {"enumeration longer than its block", TWON_ENUMERATION,
         Bytes({TWTY_UINT16, 1000, 0, 0, 1}, {2, 4, 4, 4, 2}), false, -1, 0, -1, -1, {}},
        {"one value INT16 is sign-extended", TWON_ONEVALUE, Bytes({TWTY_INT16, 0xffff}, {2, 4}), true, 5, 1, 0, -1, {-1}},
        {"one value UINT16 is not", TWON_ONEVALUE, Bytes({TWTY_UINT16, 0x1ffff}, {2, 4}), true, 5, 4, 0, -1, {65535}},
        {"one value FIX32", TWON_ONEVALUE, Bytes({TWTY_FIX32, FixBits(-0.5)}, {2, 4}), true, 5, 7, 0, -1, {-0.5}},
        {"one value BOOL has no current index", TWON_ONEVALUE, Bytes({TWTY_BOOL, 0x10000}, {2, 4}), true, 5, 6, -1, -1,
         {1}},
        {"one value of another type", TWON_ONEVALUE, Bytes({TWTY_UINT32, 7}, {2, 4}), true, 5, 5, -1, -1, {}},
        {"range of FIX32", TWON_RANGE,
         Bytes({TWTY_FIX32, FixBits(50), FixBits(1200), FixBits(1), FixBits(300), FixBits(150)}, {2, 4, 4, 4, 4, 4}),
         true, 6, 7, -1, -1, {50, 1200, 1, 300, 150}},
        {"range of UINT16 keeps no values", TWON_RANGE, Bytes({TWTY_UINT16, 1, 2, 1, 1, 1}, {2, 4, 4, 4, 4, 4}), true,
         6, 4, -1, -1, {}},
        {"an array is not understood", TWON_ARRAY, Bytes({TWTY_UINT16, 1, 5}, {2, 4, 2}), false, -1, 0, -1, -1, {}},
    };
    for (const Row& r : rows) {
        TTwainCapability c(ICAP_XRESOLUTION);
        c.FillFromContainer(r.conType, r.bytes.data(), r.bytes.size());
        EXPECT_EQ(c.Valid, r.valid) << r.what;
        EXPECT_EQ(c.ContainerType, r.container) << r.what;
        EXPECT_EQ(c.ItemType, r.itemType) << r.what;
        EXPECT_EQ(c.CurrentIndex, r.current) << r.what;
        EXPECT_EQ(c.DefaultIndex, r.deflt) << r.what;
        // Stops the test when the counts differ, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(c.Values.size(), r.values.size()) << r.what;
        for (std::size_t i = 0; i < r.values.size(); ++i)
            EXPECT_DOUBLE_EQ(c.ValueAsDouble(i), r.values[i]) << r.what << " " << i;
    }
}

TEST(TTwainCapability, ClearKeepsCodeAndItemType)
{
    TTwainCapability c(ICAP_PHYSICALWIDTH);
    EXPECT_EQ(c.Code, ICAP_PHYSICALWIDTH);
    EXPECT_FALSE(c.Valid);
    EXPECT_EQ(c.ContainerType, -1);
    EXPECT_EQ(c.ItemType, 0);
    EXPECT_EQ(c.LastResult, -1);
    EXPECT_EQ(c.CurrentIndex, -1);
    const auto bytes = Bytes({TWTY_FIX32, FixBits(8.5)}, {2, 4});
    c.FillFromContainer(TWON_ONEVALUE, bytes.data(), bytes.size());
    // Set by hand to a value other than -1, so that the return to -1 after Clear can be seen.
    c.LastResult = 0;
    ASSERT_TRUE(c.Valid);
    c.Clear();
    // Type and code are what outlives Clear. The other fields checked here go back to what a new
    // record has.
    EXPECT_EQ(c.ItemType, TWTY_FIX32);
    EXPECT_EQ(c.Code, ICAP_PHYSICALWIDTH);
    EXPECT_FALSE(c.Valid);
    EXPECT_TRUE(c.Values.empty());
    EXPECT_EQ(c.LastResult, -1);
    EXPECT_EQ(c.ContainerType, -1);
    EXPECT_EQ(c.CurrentIndex, -1);
    c.Clear();  // on an empty record: only the fields again
    EXPECT_TRUE(c.Values.empty());
}
