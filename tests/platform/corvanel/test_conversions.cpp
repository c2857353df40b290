// Depth conversions, copies and drawing: exact values where the weights give
// them, and every input left as it was.
#include "platform/corvanel/corvanel.h"
#include "tests/platform/corvanel/dibfixtures.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <set>

using namespace fixtures;

namespace {

// Builds small DIBs with the fixtures, converts, copies or draws them and compares the result
// pixel by pixel with values worked out here from the same colours. Colours are compared as
// 0x00RRGGBB, whereas colour tables hold blue, green, red, reserved, so both orders occur side by
// side. The conversions hand back a new block that an Owned wrapper then holds, and they answer
// bad input with a null handle. Where the input has to survive, its bytes are taken before the
// call and compared after it.
std::uint32_t Rgb24(int r, int g, int b) { return (std::uint32_t(r) << 16) | (g << 8) | b; }

// F is a template parameter so that a plain conversion and a lambda that fixes a second argument
// both fit. A null result passes the checks here, since null differs from the input too, so
// callers assert on the handle themselves. The caller owns the returned block.
template <typename F>
TDibHandle Unchanged(F f, TDibHandle in)
{
    const std::vector<std::uint8_t> before = Bytes(in);
    const TDibHandle out = f(in);
    EXPECT_EQ(Bytes(in), before);
    EXPECT_NE(out, in);
    return out;
}

// Grey as the weights 0.30, 0.52, 0.18 give it, to the nearest step.
int ExpectedGrey(int r, int g, int b)
{
    const double v = 0.30 * r + 0.52 * g + 0.18 * b;
    // In the default rounding mode nearbyint sends a tie to the even neighbour, which std::round
    // would not do: 76.5 gives 76 here and would give 77 there.
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

TEST(Conversions, GreyUsesTheSystemWeights)
{
    const std::uint32_t colours[] = {Rgb24(0, 0, 0), Rgb24(255, 255, 255), Rgb24(255, 0, 0), Rgb24(0, 255, 0),
                                     Rgb24(0, 0, 255), Rgb24(10, 200, 77), Rgb24(128, 128, 128), Rgb24(1, 2, 3)};
    const int n = static_cast<int>(std::size(colours));
    // One row with one pixel for each colour, so x is also the index into colours.
    Owned in(Make({n, 1, 24, BI_RGB, {}, {}, 500, 600}, [&](int x, int) { return colours[x]; }));
    Owned out(Unchanged(GrayDIB, in));
    ASSERT_NE(out.get(), 0u);
    EXPECT_EQ(Header(out).biBitCount, 8);
    EXPECT_EQ(Header(out).biXPelsPerMeter, 500);
    for (int x = 0; x < n; ++x) {
        const std::uint32_t c = colours[x];
        // The red shift needs no mask because Rgb24 leaves the top byte zero. For Rgb24(10, 200,
        // 77) the sum is 3 + 104 + 13.86 = 120.86, so 121 is expected.
        EXPECT_EQ(int(Pixel(out, x, 0)), ExpectedGrey(c >> 16, (c >> 8) & 255, c & 255)) << x;
    }
    EXPECT_EQ(Pixel(out, 2, 0), 76u);  // red alone: 0.30 x 255 = 76.5, a tie, to the even 76
    // Entry i of the table has to be grey i. Only then can the index that Pixel returns be
    // compared with a grey value, as the loop above does.
    EXPECT_EQ(Color(out, 200), (RGBQUAD{200, 200, 200, 0}));
    // DIB24To8 with grey gives the same picture.
    Owned viaTo8(Unchanged([](TDibHandle h) { return DIB24To8(h, 1); }, in));
    EXPECT_EQ(Bytes(viaTo8), Bytes(out));
}

TEST(Conversions, GreyFromEveryDepth)
{
    // Entries are blue, green, red, reserved, so the first is red and the second white. Index 0
    // must be red, as every depth expects 76 at x 0.
    const std::vector<RGBQUAD> palette = {{0, 0, 255, 0}, {255, 255, 255, 0}, {0, 255, 0, 0}, {40, 40, 40, 0}};
    for (std::uint16_t bits : {1, 4, 8, 16, 32}) {
        SCOPED_TRACE(bits);
        // Stays empty at every depth, so 16-bit pixels are read as 5-5-5 and 0x7C00 is full red.
        std::vector<std::uint32_t> masks;
        Owned in(Make({5, 2, bits, BI_RGB, bits <= 8 ? palette : std::vector<RGBQUAD>{}, masks},
                      [&](int x, int) -> std::uint32_t {
                          if (bits == 16)
                              return 0x7C00;  // red
                          if (bits == 32)
                              return 0x00FF0000;
                          // One bit holds only the indexes 0 and 1, so the pattern is cut to two
                          // colours there.
                          return static_cast<std::uint32_t>(x % (bits == 1 ? 2 : 4));
                      }));
        Owned out(Unchanged(GrayDIB, in));
        ASSERT_NE(out.get(), 0u);
        EXPECT_EQ(Header(out).biBitCount, 8);
        EXPECT_EQ(Pixel(out, 0, 0), 76u);  // red
        // The deeper inputs are red all over; only the indexed ones have white at x 1.
        if (bits <= 8) {
            EXPECT_EQ(Pixel(out, 1, 1), 255u);
        }
    }
}

TEST(Conversions, OneBitByAFixedThreshold)
{
    // Grey 127 is black, 128 white.
    const std::uint32_t colours[] = {Rgb24(127, 127, 127), Rgb24(128, 128, 128), Rgb24(0, 0, 0),
                                     Rgb24(255, 255, 255), Rgb24(255, 0, 0), Rgb24(0, 255, 0), Rgb24(200, 100, 0),
                                     Rgb24(100, 150, 100), Rgb24(129, 129, 129)};
    // The widths lie around the byte limits of a one-bit row: part of a byte, exactly one byte,
    // and one bit more than one or two bytes.
    for (int width : {1, 8, 9, 17}) {
        SCOPED_TRACE(width);
        // Adding y shifts the sequence by one colour on each row, so a row taken from the wrong
        // place shows up.
        auto colour = [&](int x, int y) { return colours[(x + y) % std::size(colours)]; };
        Owned in(Make({width, 3, 24, BI_RGB, {}, {}, 3, 4}, colour));
        Owned out(Unchanged(DIB24To1, in));
        ASSERT_NE(out.get(), 0u);
        EXPECT_EQ(Color(out, 0), (RGBQUAD{0, 0, 0, 0}));
        // With black at 0 and white at 1 the index alone tells the colour, which the pixel loop
        // relies on.
        EXPECT_EQ(Color(out, 1), (RGBQUAD{255, 255, 255, 0}));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t c = colour(x, y);
                // Grey is rounded first and compared afterwards. Rgb24(200, 100, 0) gives 60 + 52
                // = 112 and index 0; Rgb24(0, 255, 0) gives 132.6, rounded to 133, and index 1.
                EXPECT_EQ(Pixel(out, x, y), ExpectedGrey(c >> 16, (c >> 8) & 255, c & 255) >= 128 ? 1u : 0u);
            }
    }
    // Same rule from 8 and 4 bits, through the colour table.
    const std::vector<RGBQUAD> palette = {{127, 127, 127, 0}, {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}};
    for (std::uint16_t bits : {4, 8}) {
        // Column x uses entry x % 4. Entries 1 and 3 reach 128 and the other two do not, so white
        // is expected at odd x.
        Owned in(Make({19, 2, bits, BI_RGB, palette}, [](int x, int) { return static_cast<std::uint32_t>(x % 4); }));
        Owned out(Unchanged(bits == 8 ? DIB8To1 : DIB4To1, in));
        ASSERT_NE(out.get(), 0u);
        // grey 127, grey 128, red (0.30 x 255 = 76.5 -> 76), green (0.52 x 255 -> 133)
        for (int x = 0; x < 19; ++x)
            EXPECT_EQ(Pixel(out, x, 1), x % 2 == 1 ? 1u : 0u) << bits << " bits, x " << x;
        EXPECT_EQ((bits == 8 ? DIB4To1 : DIB8To1)(in), 0u);  // wrong depth
    }
}

TEST(Conversions, ColourPaletteIsExactForFewColoursAndDeterministic)
{
    const std::uint32_t colours[] = {Rgb24(255, 0, 0), Rgb24(0, 128, 0), Rgb24(0, 0, 255), Rgb24(250, 250, 250),
                                     Rgb24(17, 34, 51)};
    // 3 and 5 share no factor, so five neighbouring pixels in a row show all five colours.
    auto colour = [&](int x, int y) { return colours[(x * 3 + y) % std::size(colours)]; };
    Owned in(Make({11, 7, 24}, colour));
    Owned out(Unchanged([](TDibHandle h) { return DIB24To8(h, 0); }, in));
    ASSERT_NE(out.get(), 0u);
    EXPECT_EQ(Header(out).biBitCount, 8);
    // Compares the colours looked up through the table, not the indexes, so the order of the
    // palette stays open.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
            EXPECT_EQ(Rgb(out, x, y), colour(x, y));
    // A second run must repeat the table order and the indexes too, since whole blocks are
    // compared.
    Owned again(DIB24To8(in, 0));
    EXPECT_EQ(Bytes(again), Bytes(out));
}

TEST(Conversions, ColourPaletteStaysCloseOnAPhoto)
{
    // Three gradients of different slope that wrap at 256 give far more colours than a table of
    // 256 can hold, so the conversion has to approximate.
    auto colour = [](int x, int y) {
        return Rgb24((x * 5 + y) % 256, (y * 3 + x / 2) % 256, (x * y / 7) % 256);
    };
    Owned in(Make({101, 67, 24}, colour));
    Owned out(DIB24To8(in, 0));
    ASSERT_NE(out.get(), 0u);
    std::set<std::uint32_t> used;
    double error = 0;
    for (int y = 0; y < 67; ++y)
        for (int x = 0; x < 101; ++x) {
            const std::uint32_t a = colour(x, y), b = Rgb(out, x, y);
            used.insert(Pixel(out, x, y));
            // The shift binds tighter than the mask, so each step takes one channel: blue, green,
            // then red.
            for (int s : {0, 8, 16})
                error += std::abs(int(a >> s & 255) - int(b >> s & 255));
        }
    // Guards against a palette that leaves much of its 256 entries idle, which the mean error
    // alone might not reveal.
    EXPECT_GT(used.size(), 200u);
    // There are 101 x 67 x 3 = 20301 channel values, so the summed error has to stay below 162408.
    EXPECT_LT(error / (101 * 67 * 3), 8.0);  // mean error per channel
}

TEST(Conversions, EightBitsToTrueColourAndCopies)
{
    // Three entries for an 8-bit DIB, so most index values have no colour of their own.
    std::vector<RGBQUAD> palette(3);
    palette[0] = {1, 2, 3, 0};
    palette[1] = {4, 5, 6, 0};
    palette[2] = {7, 8, 9, 0};
    // Index 9 is beyond the table: it must read as black, not as memory.
    Owned in(Make({5, 3, 8, BI_RGB, palette, {}, 77, 88}, [](int x, int) { return x == 4 ? 9u : std::uint32_t(x % 3); }));
    Owned out(Unchanged(DIB8To24, in));
    ASSERT_NE(out.get(), 0u);
    EXPECT_EQ(Header(out).biBitCount, 24);
    EXPECT_EQ(Header(out).biYPelsPerMeter, 88);
    // Entry 1 is blue 4, green 5, red 6, which reads as red 6, green 5, blue 4.
    EXPECT_EQ(Pixel(out, 1, 2), Rgb24(6, 5, 4));
    EXPECT_EQ(Pixel(out, 4, 0), 0u);

    Owned copy(Unchanged(CopyDIB, in));
    EXPECT_EQ(Bytes(copy), Bytes(in));
    EXPECT_EQ(CopyDIB(0), 0u);
}

TEST(Conversions, PaletteAndImages)
{
    std::vector<RGBQUAD> palette = {{0, 0, 255, 0}, {0, 255, 0, 0}};
    Owned one(Make({10, 2, 1, BI_RGB, palette}, [](int x, int y) { return std::uint32_t((x + y) & 1); }));
    const std::vector<std::uint8_t> before = Bytes(one);
    const TDibPalette p = CreateDIBPalette(one);
    ASSERT_EQ(p.colors.size(), 2u);
    // The table entry {0, 0, 255} starts with blue, so its channels must be swapped round to give
    // red here.
    EXPECT_EQ(p.colors[0], qRgb(255, 0, 0));
    const QImage image = DIBtoDDB(one, p);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(10, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));  // top row first
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
    // A palette of our own replaces the DIB's colours.
    const QImage grey = DIBtoDDB(one, TDibPalette{{qRgb(9, 9, 9), qRgb(99, 99, 99)}});
    // Pixel (1, 1) has index (1 + 1) & 1 = 0 and so takes the first colour of the given palette.
    EXPECT_EQ(grey.pixel(1, 1), qRgb(9, 9, 9));
    EXPECT_EQ(Bytes(one), before);

    for (std::uint16_t bits : {4, 8, 16, 24, 32}) {
        std::vector<RGBQUAD> pal;
        if (bits <= 8)
            pal = {{10, 20, 30, 0}, {40, 50, 60, 0}};
        Owned in(Make({3, 2, bits, BI_RGB, pal}, [&](int x, int y) -> std::uint32_t {
            if (bits <= 8)
                return (x + y) & 1;
            // The lowest five bits are blue in 5-5-5, so this is full blue, like 0x0000FF in the
            // deeper formats.
            if (bits == 16)
                return x ? 0x001F : 0;
            return x ? 0x0000FF : 0;
        }));
        // With an empty palette the DIB's own colours are used.
        const QImage im = DIBtoDDB(in, {});
        ASSERT_FALSE(im.isNull()) << bits;
        EXPECT_EQ(im.pixel(1, 0), bits <= 8 ? qRgb(60, 50, 40) : qRgb(0, 0, 255)) << bits;
        // Only two colours are given, yet the palette has the full size for the depth, 16 or 256.
        // Above 8 bits there is none.
        EXPECT_EQ(CreateDIBPalette(in).colors.size(), bits <= 8 ? (1u << bits) : 0u);
    }
}

TEST(Conversions, StretchAveragesTheArea)
{
    // A fine black and white checkerboard shrunk by 4 becomes an even grey.
    Owned in(Make({16, 16, 24}, [](int x, int y) { return ((x + y) & 1) ? 0xFFFFFFu : 0u; }));
    QImage target(4, 4, QImage::Format_RGB32);
    // A pixel that is never drawn stays at red 255 and blue 0 and fails both checks below.
    target.fill(Qt::red);
    const std::vector<std::uint8_t> before = Bytes(in);
    QPainter painter(&target);
    EXPECT_TRUE(StretchDIB(&painter, in, {}, 0, 0, 4, 4));
    // Ends the painter before the pixels are read and before another one opens on the same image,
    // as Qt allows one active painter for a device.
    painter.end();
    EXPECT_EQ(Bytes(in), before);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each target pixel covers 4 x 4 source pixels, 8 black and 8 white, a mean of 127.5.
            // The tolerance leaves room for rounding; picking single pixels would give 0 or 255.
            EXPECT_NEAR(qRed(target.pixel(x, y)), 127, 2);
            EXPECT_EQ(qRed(target.pixel(x, y)), qBlue(target.pixel(x, y)));
        }
    // An active painter again, so that the first two refusals come from the null handle and the
    // zero width and not from the painter.
    QPainter again(&target);
    EXPECT_FALSE(StretchDIB(&again, 0, {}, 0, 0, 4, 4));
    EXPECT_FALSE(StretchDIB(&again, in, {}, 0, 0, 0, 4));
    EXPECT_FALSE(StretchDIB(nullptr, in, {}, 0, 0, 4, 4));
}
