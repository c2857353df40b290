// The conversions the TIFF library calls: RLE, 16 and 32 bits, two-colour
// 1 bit to 4 bits, and the first pixel row.
#include "platform/corvanel/corvanel.h"
#include "tests/platform/corvanel/dibfixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Feeds hand-written RLE streams, masked pixels and two-colour bitmaps to the conversions and
// compares the result with tables of expected pixels. Most tests loop over named cases and put the
// name in the failure message. Input bytes go into the block as given, or are made from a function
// of x and y. Where a conversion must refuse, the count of live blocks shows that it left nothing
// behind. The ramp table used for indexed input has blue i, green 2i and red 3i in entry i, cut to
// eight bits, so a moved entry is noticed.
std::vector<RGBQUAD> Ramp(int n)
{
    std::vector<RGBQUAD> p;
    for (int i = 0; i < n; ++i)
        p.push_back(RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(i * 3), 0});
    return p;
}

// Runs a conversion, checks its input stayed byte for byte as it was and that
// the result is a new block.
TDibHandle Convert(TDibHandle (*f)(TDibHandle), TDibHandle in)
{
    const std::vector<std::uint8_t> before = Bytes(in);
    const TDibHandle out = f(in);
    EXPECT_EQ(Bytes(in), before);
    EXPECT_NE(out, in);
    return out;
}

}  // namespace

// In RLE8 a pair is a count and a value; a count of 0 starts an escape: 0 ends the line, 1 ends
// the bitmap, 2 moves by the next two bytes, and 3 or more is a literal run padded to a word. In
// "move right and up" the bytes 0, 2, 2, 1 go from column 0 of the bottom row to column 2 of the
// row above, where 1, 6 writes a single 6.
TEST(TiffConversions, Rle8Decodes)
{
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::vector<std::uint8_t> data;
        // Row 0 is the lowest one, the order in which RLE data fills the bitmap. Pixels that the
        // data never reaches are expected as 0.
        std::vector<std::vector<std::uint32_t>> rowsFromBottom;
    } cases[] = {
        {"runs and end of line", 4, 2, {2, 7, 2, 9, 0, 0, 4, 5, 0, 1}, {{7, 7, 9, 9}, {5, 5, 5, 5}}},
        {"literal run padded to a word", 4, 2, {0, 3, 1, 2, 3, 0, 0, 0, 1, 8, 0, 1}, {{1, 2, 3, 0}, {8, 0, 0, 0}}},
        {"move right and up", 4, 3, {0, 2, 2, 1, 1, 6, 0, 1}, {{0, 0, 0, 0}, {0, 0, 6, 0}, {0, 0, 0, 0}}},
        {"run past the right edge is cut", 3, 1, {9, 4, 0, 1}, {{4, 4, 4}}},
        {"no end marker", 2, 2, {2, 3}, {{3, 3}, {0, 0}}},
        {"literal cut short", 4, 1, {0, 4, 1, 2}, {{0, 0, 0, 0}}},
        {"move past the top", 2, 2, {0, 2, 0, 9, 1, 1}, {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are stored as they stand, so a case can hold a stream that ends early or runs
        // past the bitmap.
        Owned in(MakeRaw({c.width, c.height, 8, BI_RLE8, Ramp(256)}, c.data));
        Owned out(Convert(DIBUncompressRLE, in));
        ASSERT_NE(out.get(), 0u);
        const BITMAPINFOHEADER h = Header(out);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biBitCount, 8);
        // The size now counts whole padded rows: a width of 3 takes 4 bytes a row at 8 bits.
        EXPECT_EQ(h.biSizeImage, dib::RowBytes(c.width, 8) * c.height);
        // The colour table must come through: entry 5 of the ramp is 5, 10, 15.
        EXPECT_EQ(Color(out, 5), (RGBQUAD{5, 10, 15, 0}));
        // Pixel counts y from the top, so data row r is looked up at height - 1 - r.
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(Pixel(out, x, c.height - 1 - r), c.rowsFromBottom[r][x]) << "row " << r << " x " << x;
    }
}

TEST(TiffConversions, Rle4Decodes)
{
    // Runs alternate the two nibbles; a literal run of 5 nibbles takes 3 bytes
    // plus one byte of padding.
    Owned in(MakeRaw({7, 2, 4, BI_RLE4, Ramp(16)}, {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1}));
    Owned out(Convert(DIBUncompressRLE, in));
    ASSERT_NE(out.get(), 0u);
    // The run writes five pixels, and the end of line leaves the last two at 0.
    const std::uint32_t bottom[] = {1, 2, 1, 2, 1, 0, 0};
    // The bytes 0x34, 0x56, 0x70 hold six nibbles, but the count is 5, so the last nibble is not a
    // pixel.
    const std::uint32_t top[] = {3, 4, 5, 6, 7, 0, 0};
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(Pixel(out, x, 1), bottom[x]) << x;
        EXPECT_EQ(Pixel(out, x, 0), top[x]) << x;
    }
    EXPECT_EQ(Header(out).biBitCount, 4);
}

TEST(TiffConversions, RleRefusesWhatIsNotRle)
{
    // Taken before the inputs exist, so the final count can be compared with exactly the three
    // made below.
    const std::size_t live = win::LiveBlockCount();
    Owned plain(Make({3, 3, 8, BI_RGB, Ramp(256)}, [](int, int) { return 1u; }));
    // RLE8 is defined for 8 bits a pixel only, so this depth contradicts the compression.
    Owned rle8with4bits(MakeRaw({3, 3, 4, BI_RLE8, Ramp(16)}, {0, 1}));
    // A negative height means rows stored from the top, which the format does not allow for
    // compressed data.
    Owned topDown(MakeRaw({3, -3, 8, BI_RLE8, Ramp(16)}, {0, 1}));
    EXPECT_EQ(DIBUncompressRLE(plain), 0u);
    EXPECT_EQ(DIBUncompressRLE(rle8with4bits), 0u);
    EXPECT_EQ(DIBUncompressRLE(topDown), 0u);
    EXPECT_EQ(DIBUncompressRLE(0), 0u);
    // The three inputs are still held by their wrappers; one block more would mean that a refused
    // call kept its output.
    EXPECT_EQ(win::LiveBlockCount(), live + 3);
}

TEST(TiffConversions, SixteenAndThirtyTwoBitsBecomeTrueColour)
{
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::uint32_t compression;
        // Red, green, blue, in that order. Empty for BI_RGB, where the layout follows from the
        // depth.
        std::vector<std::uint32_t> masks;
        std::uint32_t pixel;
        // Each channel is scaled from its own width to 0..255 and rounded. Five-bit 16 gives 16 x
        // 255 / 31 = 131.6, so 132 or 0x84; six-bit 32 gives 129.5, so 130 or 0x82; ten-bit 512
        // gives 127.6, so 128 or 0x80.
        std::uint32_t rgb;
    } cases[] = {
        {"555 white", 16, BI_RGB, {}, 0x7FFF, 0xFFFFFF},
        {"555 red", 16, BI_RGB, {}, 0x7C00, 0xFF0000},
        {"555 half green", 16, BI_RGB, {}, 16 << 5, 0x008400},
        {"555 top bit ignored", 16, BI_RGB, {}, 0x8000 | 0x001F, 0x0000FF},
        {"565 green", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0x07E0, 0x00FF00},
        {"565 mixed", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, (1 << 11) | (32 << 5) | 30, 0x0882F7},
        {"32 plain", 32, BI_RGB, {}, 0xAA123456, 0x123456},
        {"32 swapped masks", 32, BI_BITFIELDS, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00123456, 0x563412},
        {"32 ten-bit channels", 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}, (1023u << 20) | (512u << 10), 0xFF8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the middle column carries the value. The black columns beside it show whether a
        // pixel is read or written at the wrong offset.
        Owned in(Make({3, 2, c.bits, c.compression, {}, c.masks, 2835, 3937}, [&](int x, int) { return x == 1 ? c.pixel : 0u; }));
        Owned out(Convert(c.bits == 16 ? DIB16Convert : DIB32Convert, in));
        ASSERT_NE(out.get(), 0u);
        const BITMAPINFOHEADER h = Header(out);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biXPelsPerMeter, 2835);
        EXPECT_EQ(h.biYPelsPerMeter, 3937);
        EXPECT_EQ(Pixel(out, 1, 0), c.rgb);
        EXPECT_EQ(Pixel(out, 1, 1), c.rgb);
        EXPECT_EQ(Pixel(out, 0, 0), 0u);
    }
}

TEST(TiffConversions, MaskedConversionsRefuseBadInput)
{
    struct Case {
        const char* name;
        DibSpec shape;
        std::size_t cut;  // bytes taken off the pixel data
        // Chooses the function under test, which may deliberately not match the depth of the
        // shape.
        bool sixteen;
    } cases[] = {
        {"wrong depth for 16", {3, 2, 24}, 0, true},
        {"wrong depth for 32", {3, 2, 16}, 0, false},
        {"mask with a gap", {3, 2, 16, BI_BITFIELDS, {}, {0xF00F, 0x00F0, 0x0F00}}, 0, true},
        {"mask wider than the pixel", {3, 2, 16, BI_BITFIELDS, {}, {0x1F0000, 0x07E0, 0x001F}}, 0, true},
        {"all masks empty", {3, 2, 32, BI_BITFIELDS, {}, {0, 0, 0}}, 0, false},
        {"rows cut short", {3, 2, 16}, 2, true},
        {"zero width", {0, 2, 32}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t live = win::LiveBlockCount();
        // Every shape here has two rows. Three 16-bit pixels take 6 bytes, padded to 8, so a full
        // image has 16 and "rows cut short" gets 14.
        const std::size_t rows = dib::RowBytes(c.shape.width, c.shape.bits) * 2;
        // With zero width the rows need no bytes; four are added so that the block still has data
        // behind its header and the width is what gets refused.
        Owned in(MakeRaw(c.shape, std::vector<std::uint8_t>(rows - c.cut + (rows == 0 ? 4 : 0), 0x55)));
        EXPECT_EQ((c.sixteen ? DIB16Convert : DIB32Convert)(in), 0u);
        // Only the input may be left after a refusal.
        EXPECT_EQ(win::LiveBlockCount(), live + 1);
    }
}

TEST(TiffConversions, TwoColourOneBitBecomesFourBits)
{
    // Odd widths end in the middle of a 4-bit output byte, 9 and 17 go one pixel past a source
    // byte, and 33 goes past the first 32 bits of a source row.
    for (int width : {1, 5, 8, 9, 17, 33}) {
        SCOPED_TRACE(width);
        const std::vector<RGBQUAD> colours = {{10, 20, 30, 0}, {200, 100, 50, 0}};
        auto pattern = [](int x, int y) { return static_cast<std::uint32_t>((x * 7 + y * 3) % 5 < 2); };
        Owned in(Make({width, 3, 1, BI_RGB, colours, {}, 1000, 2000}, pattern));
        Owned out(Convert(DIB1ColorTo4, in));
        ASSERT_NE(out.get(), 0u);
        const BITMAPINFOHEADER h = Header(out);
        EXPECT_EQ(h.biBitCount, 4);
        EXPECT_EQ(h.biWidth, width);
        EXPECT_EQ(h.biXPelsPerMeter, 1000);
        EXPECT_EQ(Color(out, 0), colours[0]);
        // Both colours keep their places, so the old bit values serve directly as the new indexes.
        EXPECT_EQ(Color(out, 1), colours[1]);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(Pixel(out, x, y), pattern(x, y)) << x << "," << y;
        // The source's padding bits are set; none of them may become a pixel.
        if (width % 2) {
            // Width 5 fills two bytes and half of a third. Reading at x 5 gets the unused nibble
            // of that third byte, still inside the row.
            EXPECT_EQ(Pixel(out, width, 0), 0u);
        }
    }
}

TEST(TiffConversions, FirstRowSitsBehindHeaderMasksAndTable)
{
    struct Case {
        const char* name;
        DibSpec shape;
        // The 40-byte header plus what follows it: two entries of 4 bytes when no table is given
        // at 1 bit, 5 x 4 = 20 for five colours, and 3 x 4 = 12 for the masks.
        std::size_t offset;
    } cases[] = {
        {"1 bit, full table", {8, 1, 1, BI_RGB, {}}, 40 + 8},
        {"8 bits, 5 colours used", {4, 1, 8, BI_RGB, std::vector<RGBQUAD>(5)}, 40 + 20},
        {"24 bits", {4, 1, 24}, 40},
        {"16 bits with masks", {4, 1, 16, BI_BITFIELDS, {}, {0xF800, 0x07E0, 0x001F}}, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibSpec shape = c.shape;
        std::vector<std::uint8_t> rows(dib::RowBytes(shape.width, shape.bits) + 1024, 0);
        Owned in(MakeRaw(shape, rows));
        // The functions below take the address of the header, not the handle, so the block stays
        // locked while offsets are measured from p.
        auto* p = static_cast<std::uint8_t*>(GlobalLock(in));
        EXPECT_EQ(static_cast<std::uint8_t*>(DIBFirstRow(p)) - p, static_cast<std::ptrdiff_t>(c.offset));
        // A const pointer selects the const form of the function, which has to find the same
        // offset.
        const void* cp = p;
        EXPECT_EQ(static_cast<const std::uint8_t*>(DIBFirstRow(cp)) - p, static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(GetDIBBits(p), DIBFirstRow(p));
        GlobalUnlock(in);
    }
}
