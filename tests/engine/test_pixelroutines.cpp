// Mirror, rotation, colour tables, sharpening and the progress indicator.
#include "engine/pixelroutines.h"
#include "platform/ui/statusbar.h"
#include "platform/corvanel/corvanel.h"
#include "tests/platform/corvanel/dibfixtures.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace fixtures;

namespace {

// Describes a test bitmap. Up to 8 bits it gets a full palette of 2^bits entries, and since red
// equals the index, no two entries are alike and a moved entry is noticed.
DibSpec Shape(int width, int height, int bits)
{
    DibSpec s;
    s.width = width;
    s.height = height;
    s.bits = static_cast<std::uint16_t>(bits);
    if (bits <= 8)
        for (int i = 0; i < (1 << bits); ++i)
            s.palette.push_back(RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
                                        static_cast<std::uint8_t>(255 - i), 0});
    return s;
}

// A repeatable pixel value that differs between neighbours in both directions, cut to the depth.
// With 4 bits, (1, 0) gives 7919 & 15 = 15 and (0, 1) gives 104729 & 15 = 9.
std::uint32_t Value(int bits, int x, int y)
{
    const std::uint32_t v = static_cast<std::uint32_t>(x * 7919 + y * 104729 + x * y * 31);
    // 32 bits are handled apart because shifting a 32-bit 1 by 32 is undefined.
    return bits >= 32 ? v : v & ((1u << bits) - 1);
}

// The progress positions after n steps from 1 with step 5.
std::int32_t PositionAfter(int steps, std::int32_t position = 1, std::int32_t step = 5)
{
    // The direction turns only after a limit has been passed, so the position overshoots: 20 steps
    // lead from 1 to 101, the next to 96, and on the way down it reaches -4 before it rises again.
    for (int i = 0; i < steps; ++i) {
        position += step;
        if (position >= 100 || position < 0)
            step = -step;
    }
    return position;
}

// Counts the progress steps of a loop over the rows from firstRow on, with one step at each
// multiple of height / 20, but at least 1. For 45 rows from 0 the spacing is 2 and the count 23;
// for 61 rows from 1 the spacing is 3 and the count 20.
int AdvancesFor(int firstRow, int height)
{
    const int every = std::max(1, height / 20);
    int n = 0;
    for (int y = firstRow; y < height; ++y)
        n += y % every == 0;
    return n;
}

// Status bar with the main window's three panels, shown so it paints.
struct StatusBarFixture {
    ui::StatusBar bar;
    std::vector<std::int32_t> drawnPositions;
    StatusBarFixture()
    {
        bar.resize(400, 20);
        bar.addPanel(130, " ");
        bar.addPanel(130);
        bar.addPanel(100, "1.2 MB");
        // Records the position at each paint of the progress panel and checks that the panel is
        // owner-drawn at that moment. The callback holds this, so the fixture must not be copied
        // or moved.
        bar.setOnDrawPanel([this](ui::StatusBar& b, int index, const QRect&, QPainter&) {
            EXPECT_EQ(index, 2);
            EXPECT_EQ(b.panelStyle(2), ui::PanelStyle::OwnerDraw);
            drawnPositions.push_back(ProgressPosition);
        });
        bar.show();
        MainStatusBar = &bar;
    }
    // Runs before the bar itself is destroyed, so the global pointer never refers to a dead bar.
    ~StatusBarFixture() { MainStatusBar = nullptr; }
};

}  // namespace

TEST(PixelRoutines, RowBytesAndFixedToByte)
{
    // Rows are padded to a multiple of four bytes: 33 pixels of 1 bit need 5 bytes and take 8, and
    // 3 pixels of 24 bits need 9 and take 12.
    EXPECT_EQ(DibRowBytes(10, 1), 4);
    EXPECT_EQ(DibRowBytes(33, 1), 8);
    EXPECT_EQ(DibRowBytes(3, 24), 12);
    EXPECT_EQ(DibRowBytes(5, 4), 4);
    EXPECT_EQ(DibRowBytes(4960, 24), 14880);
    // 65536 stands for 1.0 and maps to 255, rounded to the nearest: 32768 gives 127.5 and so 128,
    // 128 gives 0.498 and so 0. Values outside the range are clamped, also those beyond 32 bits.
    const struct {
        std::int64_t in;
        int out;
    } cases[] = {{0, 0}, {65536, 255}, {32768, 128}, {-1, 0}, {-65536, 0}, {256, 1},
                 {255, 1}, {128, 0}, {65535, 255}, {70000, 255}, {std::int64_t{INT32_MAX} * 3, 255}, {std::int64_t{INT32_MIN} * 3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FixedToByte(c.in), c.out) << c.in;
}

TEST(PixelRoutines, MirrorIsExactForEveryDepthAndWidth)
{
    // The widths lie on and next to multiples of 8, 32 and 64 pixels, where a packed row ends
    // exactly on a byte or word or just misses it.
    for (int bits : {1, 4, 8, 16, 24, 32})
        for (int width : {1, 2, 3, 7, 8, 9, 10, 15, 16, 17, 32, 33, 63, 64, 65, 130}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            Owned h(Make(Shape(width, 3, bits), [&](int x, int y) { return Value(bits, x, y); }));
            // A sample palette entry, to show that mirroring moves pixels and leaves the colours
            // alone. Index 5 does not exist with 1 bit, hence index 1 there.
            const RGBQUAD colour5 = bits <= 8 ? Color(h, bits == 1 ? 1 : 5) : RGBQUAD{};
            MirrorDib(h);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(Pixel(h, x, y), Value(bits, width - 1 - x, y)) << x << "," << y;
            if (bits <= 8) {
                EXPECT_EQ(Color(h, bits == 1 ? 1 : 5), colour5);
            }
        }
}

TEST(PixelRoutines, RotationOfThreeByTwo)
{
    // a b c      d a
    // d e f  ->  e b
    //            f c
    DibSpec shape = Shape(3, 2, 24);
    shape.xPels = 1000;
    shape.yPels = 2000;
    TDibHandle h = Make(shape, [](int x, int y) { return std::uint32_t(y * 3 + x + 1); });
    // RotateDib90 puts a new handle into h and frees the old block, so other copies of the old
    // handle are dead after a success.
    const TDibHandle old = h;
    ASSERT_TRUE(RotateDib90(h));
    EXPECT_FALSE(win::IsLiveBlock(old));
    const BITMAPINFOHEADER info = Header(h);
    EXPECT_EQ(info.biWidth, 2);
    EXPECT_EQ(info.biHeight, 3);
    // Width and height change places, and the two resolutions must do so too, or the printed size
    // would be distorted.
    EXPECT_EQ(info.biXPelsPerMeter, 2000);
    EXPECT_EQ(info.biYPelsPerMeter, 1000);
    // Two pixels of 24 bits take 6 bytes, padded to 8, for three rows.
    EXPECT_EQ(info.biSizeImage, 8u * 3u);
    EXPECT_EQ(GlobalSize(h), 40u + 24u);
    // The letters above as numbers, a = 1 to f = 6.
    const std::uint32_t expected[3][2] = {{4, 1}, {5, 2}, {6, 3}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(Pixel(h, x, y), expected[y][x]);
    GlobalFree(h);
}

TEST(PixelRoutines, RotationMatchesAPixelWalkForEveryDepth)
{
    // The sizes include a single pixel, narrow strips and sides just around 64 and 128, at depths
    // both below and above one byte per pixel.
    for (int bits : {1, 4, 8, 16, 24, 32})
        for (auto [w, hgt] : {std::pair{1, 1}, {3, 2}, {13, 11}, {8, 8}, {16, 9}, {70, 3}, {5, 130}, {66, 65}, {130, 129}, {64, 64}}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << w << "x" << hgt);
            DibSpec shape = Shape(w, hgt, bits);
            TDibHandle h = Make(shape, [&](int x, int y) { return Value(bits, x, y); });
            ASSERT_TRUE(RotateDib90(h));
            const BITMAPINFOHEADER info = Header(h);
            ASSERT_EQ(info.biWidth, hgt);
            ASSERT_EQ(info.biHeight, w);
            EXPECT_EQ(info.biSizeImage, dib::RowBytes(hgt, bits) * w);
            // The new block must be exactly header, palette and rows, without slack.
            EXPECT_EQ(GlobalSize(h), dib::PixelOffset(info) + info.biSizeImage);
            if (bits <= 8) {
                EXPECT_EQ(info.biClrUsed, shape.palette.size());
                EXPECT_EQ(Color(h, (1u << bits) - 1), shape.palette.back());
            }
            // A target pixel (x, y) comes from source column y and row hgt - 1 - x. For 3 x 2, the
            // new top left pixel comes from column 0, row 1, which is d in the sketch of the test
            // above.
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < hgt; ++x)
                    ASSERT_EQ(Pixel(h, x, y), Value(bits, y, hgt - 1 - x)) << x << "," << y;
            GlobalFree(h);
        }
}

// The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 and is shifted down by
// 5.
bool BitAt(const std::uint8_t* row, int x) { return row[x >> 3] >> (7 - (x & 7)) & 1; }

// Every byte of a 1-bit picture after a mirror and after a turn against a
// walk pixel by pixel, the source full of random bits, its padding included:
// a mirrored row has zeros past its last pixel within its used bytes and
// keeps the bytes that pad it to four as they were; a turned picture has
// zeros in all its padding, so nothing of the source's padding gets through.
TEST(PixelRoutines, OneBitMirrorAndTurnMatchAPixelWalkByteForByte)
{
    // The 4900 small sizes cover the combinations of partial bytes and padding in both directions;
    // the larger ones added below reach beyond them.
    std::vector<std::pair<int, int>> sizes;
    for (int w = 1; w <= 70; ++w)
        for (int hgt = 1; hgt <= 70; ++hgt)
            sizes.emplace_back(w, hgt);
    for (auto size : {std::pair{127, 129}, {129, 127}, {200, 190}, {511, 67}, {67, 511}, {1000, 130}, {4959, 9}})
        sizes.push_back(size);
    // A fixed seed, so a failure can be repeated.
    std::mt19937 random(2000);
    for (auto [w, hgt] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << hgt);
        const TDibHandle original = dib::Allocate(w, hgt, 1);
        ASSERT_NE(original, 0u);
        auto* base = static_cast<std::uint8_t*>(GlobalLock(original));
        const std::uint64_t offset = dib::PixelOffset(dib::GetInfoHeader(base));
        const std::uint64_t rowBytes = dib::RowBytes(w, 1);
        // The bytes that hold pixels, as opposed to the padded row: 10 pixels use 2 bytes of a
        // 4-byte row.
        const std::uint64_t used = (static_cast<std::uint64_t>(w) + 7) / 8;
        for (std::uint64_t i = offset; i < offset + rowBytes * hgt; ++i)
            base[i] = static_cast<std::uint8_t>(random());
        // The expected results are worked out from this copy, because the turn later replaces the
        // original block.
        const std::vector<std::uint8_t> source(base, base + offset + rowBytes * hgt);
        GlobalUnlock(original);
        const std::uint8_t* in = source.data() + offset;

        // Starts from the source and clears only the used bytes of each row, so the padding bytes
        // keep their random values in the expectation.
        std::vector<std::uint8_t> mirrored = source;
        for (int s = 0; s < hgt; ++s) {
            std::uint8_t* row = mirrored.data() + offset + s * rowBytes;
            std::fill(row, row + used, 0);
            for (int x = 0; x < w; ++x)
                row[x >> 3] |= static_cast<std::uint8_t>(BitAt(in + s * rowBytes, w - 1 - x) << (7 - (x & 7)));
        }
        // Mirroring works in place, so it gets a copy; the original is still needed for the turn.
        Owned copy(CopyDIB(original));
        MirrorDib(copy);
        ASSERT_EQ(Bytes(copy), mirrored);

        const std::uint64_t newRowBytes = dib::RowBytes(hgt, 1);
        std::vector<std::uint8_t> turned(newRowBytes * w, 0);
        // Both indices count stored rows, bottom row first. Stored row s of the source becomes
        // column s of the result, and stored row r of the result reads source column w - 1 - r,
        // since the lowest new row holds the rightmost old column.
        for (int r = 0; r < w; ++r)
            for (int s = 0; s < hgt; ++s)
                turned[r * newRowBytes + (s >> 3)] |=
                    static_cast<std::uint8_t>(BitAt(in + s * rowBytes, w - 1 - r) << (7 - (s & 7)));
        // From here on h owns the block: the turn frees the original and stores the new handle, so
        // only h is released.
        TDibHandle h = original;
        ASSERT_TRUE(RotateDib90(h));
        const std::vector<std::uint8_t> result = Bytes(h);
        GlobalFree(h);
        // Must be fatal, as the comparison below reads that many bytes from the result.
        ASSERT_EQ(result.size(), offset + turned.size());
        ASSERT_TRUE(std::equal(turned.begin(), turned.end(), result.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
}

TEST(PixelRoutines, EightBitsWithoutColourCountKeepTheWholeTable)
{
    DibSpec shape = Shape(4, 3, 8);
    TDibHandle h = Make(shape, [](int x, int y) { return std::uint32_t(x + 4 * y); });
    void* p = GlobalLock(h);
    BITMAPINFOHEADER info = dib::GetInfoHeader(p);
    // For 8 bits a count of 0 means the full 256 colours. Code that took it literally would lose
    // the palette during the turn.
    info.biClrUsed = 0;
    dib::PutInfoHeader(p, info);
    GlobalUnlock(h);
    ASSERT_TRUE(RotateDib90(h));
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(Color(h, i), shape.palette[i]);
    GlobalFree(h);
}

TEST(PixelRoutines, RotationWithoutRoomKeepsThePicture)
{
    // 600 million pixels in one row fit a block; turned, every one needs a
    // padded row of its own, which no block may hold.
    TDibHandle h = dib::Allocate(600000000, 1, 24);
    // 600 million pixels of 3 bytes make 1.8 billion bytes, still below 2^31. Turned, each pixel
    // sits in a padded row of 4 bytes, which makes 2.4 billion and goes beyond it.
    ASSERT_NE(h, 0u);
    const TDibHandle old = h;
    StatusBarFixture status;
    EXPECT_FALSE(RotateDib90(h));
    // After a failure the caller still owns the same live block and has to free it.
    EXPECT_EQ(h, old);
    EXPECT_TRUE(win::IsLiveBlock(h));
    // The panel must get its text back on the failing path as well, not only after a completed
    // turn.
    EXPECT_EQ(status.bar.panelStyle(2), ui::PanelStyle::Text);
    EXPECT_EQ(status.bar.panelText(2), "1.2 MB");
    GlobalFree(h);
}

TEST(PixelRoutines, ProgressMovesWhileRotatingAndTheTextComesBack)
{
    // Seven rows give 7 steps and end at 36. Forty-five rows give 23 steps, past the turning point
    // at 101, and end at 86. The second pass also shows that each rotation starts from 1 again.
    for (int height : {7, 45}) {
        SCOPED_TRACE(height);
        StatusBarFixture status;
        TDibHandle h = Make(Shape(30, height, 24), [](int x, int y) { return std::uint32_t(x * y); });
        ASSERT_TRUE(RotateDib90(h));
        EXPECT_EQ(ProgressPosition, PositionAfter(AdvancesFor(0, height)));
        EXPECT_FALSE(status.drawnPositions.empty());
        EXPECT_EQ(status.bar.panelStyle(2), ui::PanelStyle::Text);
        EXPECT_EQ(status.bar.panelText(2), "1.2 MB");
        EXPECT_EQ(SavedStatusText, "1.2 MB");
        GlobalFree(h);
    }
    // Without a status bar nothing is drawn, and nothing fails.
    TDibHandle h = Make(Shape(3, 3, 8), [](int, int) { return 1u; });
    // The fixtures of the loop are gone and have set MainStatusBar to null, so this covers the
    // case without a bar.
    EXPECT_TRUE(RotateDib90(h));
    GlobalFree(h);
}

TEST(PixelRoutines, ProgressStepsBackAndForth)
{
    // Position and step are globals that earlier tests may have changed, so both are set before
    // counting.
    ProgressPosition = 1;
    ProgressStep = 5;
    std::vector<std::int32_t> seen;
    for (int i = 0; i < 45; ++i) {
        AdvanceProgress();
        seen.push_back(ProgressPosition);
    }
    // Entry n holds the position after n + 1 steps: 20 steps upwards reach 101, and 21 more
    // downwards reach -4 at entry 40.
    EXPECT_EQ(seen[19], 101);
    EXPECT_EQ(seen[20], 96);
    EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), -4);
    EXPECT_EQ(seen[40], -4);
    EXPECT_EQ(seen[41], 1);
}

TEST(PixelRoutines, ColourTables)
{
    TColorTables t;
    // The tables have 257 entries, 0 to 256, hence the <= in the loop.
    for (int i = 0; i <= 256; ++i) {
        t.Own[i] = i * 128;             // half of the channel itself
        t.Red[i] = i * 64;              // a quarter of red
        t.Green[i] = 0;
        t.Blue[i] = -i * 32 + 1000;     // minus an eighth of blue, plus a little
    }
    // The new value of a channel is its own table entry plus one sum of red, green and blue
    // entries shared by the three channels. For red 200 in (200, 100, 40) that is 25600 + 12800 +
    // 0 - 280 = 38120, which maps to 148.
    auto expect = [&](int c, int r, int g, int b) {
        const std::int64_t s = std::int64_t{t.Red[r]} + t.Green[g] + t.Blue[b];
        return FixedToByte(t.Own[c] + s);
    };
    // 24 bits: every pixel, each channel with its own value and one sum.
    const int r = 200, g = 100, b = 40;
    Owned rgb(Make(Shape(5, 2, 24), [&](int x, int) { return std::uint32_t(x == 0 ? (r << 16 | g << 8 | b) : 0x808080); }));
    ApplyColorTables(rgb, t);
    const std::uint32_t p = Pixel(rgb, 0, 0);
    EXPECT_EQ(int(p >> 16), expect(r, r, g, b));
    EXPECT_EQ(int(p >> 8 & 255), expect(g, r, g, b));
    EXPECT_EQ(int(p & 255), expect(b, r, g, b));
    EXPECT_NE(p >> 16, p & 255);  // red and blue tables are not swapped
    // A grey entry maps all three channels alike; biClrUsed 0 maps all 256.
    DibSpec shape = Shape(2, 2, 8);
    shape.palette.clear();
    // The 8 bytes are two rows of two pixels, padded to four bytes each; the 1024 are room for 256
    // colours of 4 bytes, which a picture with a colour count of 0 still has to have.
    Owned indexed(MakeRaw(shape, std::vector<std::uint8_t>(8 + 1024, 0)));
    {
        void* q = GlobalLock(indexed);
        for (std::uint32_t i = 0; i < 256; ++i)
            dib::PutColor(q, i, RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
        GlobalUnlock(indexed);
    }
    ApplyColorTables(indexed, t);
    // Steps of 51 sample six entries from 0 to 255 evenly.
    for (std::uint32_t i = 0; i < 256; i += 51) {
        const RGBQUAD c = Color(indexed, i);
        EXPECT_EQ(c.rgbRed, c.rgbGreen);
        EXPECT_EQ(c.rgbRed, c.rgbBlue);
        EXPECT_EQ(c.rgbRed, expect(i, i, i, i));
    }
    EXPECT_EQ(Color(indexed, 255).rgbRed, expect(255, 255, 255, 255));
    // Extreme tables from a broken job file clamp instead of overflowing.
    TColorTables extreme;
    // Three of these added in 32 bits would overflow. No result is compared; the call only has to
    // get through.
    extreme.Own.fill(INT32_MAX);
    extreme.Red.fill(INT32_MAX);
    extreme.Green.fill(INT32_MAX);
    extreme.Blue.fill(INT32_MIN);
    ApplyColorTables(rgb, extreme);
    // 1 and 4 bits stay as they are.
    for (int bits : {1, 4}) {
        Owned h(Make(Shape(5, 2, bits), [&](int x, int y) { return Value(bits, x, y); }));
        const auto before = Bytes(h);
        ApplyColorTables(h, t);
        EXPECT_EQ(Bytes(h), before);
    }
}

TEST(PixelRoutines, ColourTablesInBandsGiveTheSameBytesAsOneThread)
{
    // Large enough (3 million pixels) for worker threads to take bands.
    TColorTables t;
    for (int i = 0; i <= 256; ++i) {
        t.Own[i] = i * 150;
        t.Red[i] = i * 40;
        t.Green[i] = i * 20 - 500;
        t.Blue[i] = -i * 10;
    }
    // Varies in both directions, so a band that started at a wrong row or was handled twice would
    // change the bytes.
    auto noise = [](int x, int y) { return std::uint32_t(x * 2654435761u ^ y * 40503u) & 0xFFFFFF; };
    Owned single(Make(Shape(2001, 1499, 24), noise));
    Owned banded(Make(Shape(2001, 1499, 24), noise));
    SetRowBandThreads(1);
    ApplyColorTables(single, t);
    SetRowBandThreads(4);
    ApplyColorTables(banded, t);
    // The thread count is a global setting, so it goes back to 0 for the tests that follow.
    SetRowBandThreads(0);
    EXPECT_EQ(Bytes(banded), Bytes(single));
}

namespace {

// Sharpening as written out: window sums from scratch for every pixel, the
// quotient rounded with integers.
void ReferenceSharpen(std::vector<std::uint8_t>& v, int w, int h, int r, double s)
{
    // The result is (1 + s) times the pixel minus s times the window's mean, plus a half, scaled
    // by c to stay in integers. With r = 2 and s = 0.5, b is 5, c 6400, k 128 and e 9600.
    const std::int64_t b = 2 * r + 1, c = 256 * b * b;
    const std::int64_t k = static_cast<std::int64_t>(std::nearbyint(256 * s + 0.5));
    const std::int64_t e = static_cast<std::int64_t>(std::nearbyint(c * (1 + s) + 0.5));
    // Sums are taken from this untouched copy; reading v would mix in pixels that are already
    // sharpened.
    const std::vector<std::uint8_t> in = v;
    // Coordinates outside the picture are clamped, so the border pixels repeat outwards and the
    // window keeps its b * b values.
    auto at = [&](int x, int y) { return in[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; };
    // Starts at 1, so stored row 0, the bottom row of the picture, keeps its values.
    for (int y = 1; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::int64_t sum = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    sum += at(x + dx, y + dy);
            const std::int64_t num = e * in[y * w + x] + c / 2 - k * sum;
            // Rounds down for negative numbers too, where plain division would round towards zero.
            // The remainder then lies between 0 and c - 1, and one rounding rule fits both signs.
            std::int64_t q = num >= 0 ? num / c : -((-num + c - 1) / c);
            const std::int64_t rem = num - q * c;
            // Rounds up above one half; exactly at one half only if q is odd, so ties go to the
            // even number.
            if (2 * rem > c || (2 * rem == c && (q & 1)))
                ++q;
            v[y * w + x] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(q, 0, 255));
        }
}

// Takes one colour out of the picture: shift 0 is blue, 8 green and 16 red. The rows come bottom
// first to match the row order of ReferenceSharpen, whose row 0 is the bottom one.
std::vector<std::uint8_t> Channel(TDibHandle h, int w, int height, int shift)
{
    std::vector<std::uint8_t> v;
    for (int y = height - 1; y >= 0; --y)  // stored rows, bottom first
        for (int x = 0; x < w; ++x)
            v.push_back(static_cast<std::uint8_t>(Pixel(h, x, y) >> shift));
    return v;
}

}  // namespace

TEST(PixelRoutines, SharpeningAUniformAreaRoundsHalfToEven)
{
    for (int v : {0, 1, 2, 3, 100, 101, 254, 255}) {
        TDibHandle h = Make(Shape(9, 8, 24), [&](int, int) { return std::uint32_t(v << 16 | v << 8 | v); });
        SharpenDib(h, 2, 0.5);
        // In an even area the sharpening cancels out and just the added half remains: 101 becomes
        // 101.5 and rounds to 102, while 100 becomes 100.5 and returns to 100. 255 is held by the
        // clamp.
        const int grown = v % 2 ? std::min(v + 1, 255) : v;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x) {
                const int expected = y == 7 ? v : grown;  // the bottom row keeps its values
                ASSERT_EQ(Pixel(h, x, y), std::uint32_t(expected << 16 | expected << 8 | expected)) << v << " at " << x << "," << y;
            }
        GlobalFree(h);
    }
}

TEST(PixelRoutines, SharpeningMatchesTheWrittenOutFormula)
{
    std::mt19937 random(7);
    // The cases include pictures smaller than the window, a single row that stays as it is, a
    // window of one pixel (radius 0), a negative strength that blurs, and a strength that drives
    // many values into the clamp.
    const struct {
        int w, h, radius;
        double strength;
    } cases[] = {{1, 5, 2, 0.5}, {7, 1, 2, 0.5}, {9, 6, 2, 1.3}, {23, 17, 2, 0.5}, {6, 4, 3, -0.4},
                 {30, 25, 1, 2.0}, {5, 9, 0, 0.7}, {12, 40, 5, 0.25}, {3, 3, 2, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.radius << " s" << c.strength);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.w * c.h));
        for (auto& p : pixels)
            p = random() & 0xFFFFFF;
        TDibHandle h = Make(Shape(c.w, c.h, 24), [&](int x, int y) { return pixels[y * c.w + x]; });
        // Read before the call, because SharpenDib changes the pixels in place.
        std::vector<std::uint8_t> blue = Channel(h, c.w, c.h, 0), green = Channel(h, c.w, c.h, 8),
                                  red = Channel(h, c.w, c.h, 16);
        ReferenceSharpen(blue, c.w, c.h, c.radius, c.strength);
        ReferenceSharpen(green, c.w, c.h, c.radius, c.strength);
        ReferenceSharpen(red, c.w, c.h, c.radius, c.strength);
        const TDibHandle before = h;
        SharpenDib(h, c.radius, c.strength);
        EXPECT_EQ(h, before);
        EXPECT_EQ(Channel(h, c.w, c.h, 0), blue);
        EXPECT_EQ(Channel(h, c.w, c.h, 8), green);
        EXPECT_EQ(Channel(h, c.w, c.h, 16), red);
        GlobalFree(h);
    }
}

TEST(PixelRoutines, OneChannelAlone)
{
    std::mt19937 random(11);
    std::vector<std::uint32_t> pixels(17 * 9);
    for (auto& p : pixels)
        p = random() & 0xFFFFFF;
    TDibHandle h = Make(Shape(17, 9, 24), [&](int x, int y) { return pixels[y * 17 + x]; });
    std::vector<std::uint8_t> green = Channel(h, 17, 9, 8);
    const std::vector<std::uint8_t> blue = Channel(h, 17, 9, 0), red = Channel(h, 17, 9, 16);
    ReferenceSharpen(green, 17, 9, 3, 0.8);
    // The second argument picks the byte within the pixel, 1 for green, and the third is the
    // number of bytes per pixel. The two other channels must come through unchanged.
    SharpenChannel(3, 1, 3, h, 0.8, DibRowBytes(17, 24));
    EXPECT_EQ(Channel(h, 17, 9, 8), green);
    EXPECT_EQ(Channel(h, 17, 9, 0), blue);
    EXPECT_EQ(Channel(h, 17, 9, 16), red);
    // A layout that would reach past the rows is refused.
    const auto before = Bytes(h);
    // The real rows have 17 * 3 = 51 bytes, padded to 52. Rows of 60 bytes, or 17 pixels of 4
    // bytes as in the next call, would not fit.
    SharpenChannel(2, 2, 3, h, 0.5, 60);  // rows longer than the block's
    SharpenChannel(2, 1, 4, h, 0.5, DibRowBytes(17, 24));
    EXPECT_EQ(Bytes(h), before);
    GlobalFree(h);
}

TEST(PixelRoutines, SharpeningLeavesOtherDepthsAndSillyStrengths)
{
    // Only 24-bit pictures are sharpened; the rest must come back byte for byte.
    for (int bits : {1, 8, 32}) {
        TDibHandle h = Make(Shape(6, 6, bits), [&](int x, int y) { return Value(bits, x, y); });
        const auto before = Bytes(h);
        SharpenDib(h, 2, 0.5);
        EXPECT_EQ(Bytes(h), before);
        GlobalFree(h);
    }
    TDibHandle h = Make(Shape(6, 6, 24), [](int x, int y) { return std::uint32_t(x * 40 + y); });
    const auto before = Bytes(h);
    // Not a number and a strength far too large to convert to an integer must be turned down
    // before a pixel is written.
    SharpenDib(h, 2, std::nan(""));
    SharpenDib(h, 2, 1e300);
    EXPECT_EQ(Bytes(h), before);
    SharpenDib(h, 100000, 0.5);  // radius clamped, no overflow of the row sums
    GlobalFree(h);
}

TEST(PixelRoutines, ProgressMovesWhileSharpening)
{
    // The count starts at row 1, as the bottom row is skipped. Five rows give 4 steps and end at
    // 21; 61 rows give 20 steps and end at 101.
    for (int height : {5, 61}) {
        StatusBarFixture status;
        TDibHandle h = Make(Shape(10, height, 24), [](int x, int y) { return std::uint32_t(x * 77 + y); });
        SharpenDib(h, 2, 0.5);
        // Each of the three channel runs starts again at 1.
        EXPECT_EQ(ProgressPosition, PositionAfter(AdvancesFor(1, height)));
        EXPECT_FALSE(status.drawnPositions.empty());
        EXPECT_EQ(status.bar.panelStyle(2), ui::PanelStyle::Text);
        EXPECT_EQ(status.bar.panelText(2), "1.2 MB");
        GlobalFree(h);
    }
}

// A one-bit bitmap counts as a palette device, a true-colour image does not, and a null painter is
// answered with false.
TEST(PixelRoutines, PaletteDevices)
{
    QImage trueColour(4, 4, QImage::Format_RGB32);
    // Declared after its image, so the painter is destroyed first, as Qt requires of an active
    // painter and its device.
    QPainter a(&trueColour);
    EXPECT_FALSE(IsPaletteDevice(&a));
    QBitmap mono(4, 4);
    QPainter b(&mono);
    EXPECT_TRUE(IsPaletteDevice(&b));
    EXPECT_FALSE(IsPaletteDevice(nullptr));
}
