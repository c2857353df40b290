// The page picture: processed pictures by depth and colour mode, adjustments
// against a double-precision reference, sharing and freeing, settings, the
// display bitmaps, resolutions and drawing parts of the picture.
#include "engine/pagepicture.h"
#include "engine/groesseu.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/ui/modal.h"
#include "platform/ui/statusbar.h"
#include "tests/platform/corvanel/dibfixtures.h"
#include "tests/support/testsupport.h"

#include <QComboBox>
#include <QDialog>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace fixtures;

namespace {

// 300 dots per inch as the bitmap header counts them, in pixels per metre: 300 / 0.0254 =
// 11811.02.
constexpr std::int32_t k300Dpi = 11811;
// About what a pane shows: pane pixels per 1/100 mm.
constexpr double kScale = 0.004;

// Depths above 8 bits get no palette. The height may be negative, which in a bitmap header means
// that the rows run from the top down; one of the source tests relies on that.
DibSpec PictureShape(int width, int height, int bits, std::int32_t pels = k300Dpi)
{
    DibSpec s;
    s.width = width;
    s.height = height;
    s.bits = static_cast<std::uint16_t>(bits);
    s.xPels = pels;
    s.yPels = pels;
    if (bits <= 8) {
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            // Spreads the entries over 0 to 255 at each depth: steps of 255 for 1 bit, 17 for 4
            // bits, 1 for 8 bits. RGBQUAD lists blue first, so entry 0 is pure blue and the last
            // entry has no blue, full green and half red.
            const auto v = static_cast<std::uint8_t>(i * 255 / (n - 1));
            // Colours, not grey, so that a grey result shows.
            s.palette.push_back(RGBQUAD{static_cast<std::uint8_t>(255 - v), v, static_cast<std::uint8_t>(v / 2), 0});
        }
    }
    return s;
}

// A picture of varied colours at the given depth.
TDibHandle Picture(int width, int height, int bits, std::int32_t pels = k300Dpi)
{
    // At 24 bits red follows x, green follows y and blue follows the product of both, so a swapped
    // channel or axis shows up. At lower depths the value is a palette index, and the remainder
    // keeps it inside the table: with 4 bits, x = 12 and y = 6 give 24 % 16 = 8.
    return Make(PictureShape(width, height, bits, pels), [bits](int x, int y) -> std::uint32_t {
        if (bits == 24)
            return static_cast<std::uint32_t>(((x * 37 + 20) & 0xFF) << 16 | ((y * 53 + 7) & 0xFF) << 8 |
                                              ((x * y * 11 + 90) & 0xFF));
        return static_cast<std::uint32_t>((x + 2 * y) % (1 << bits));
    });
}

// The page takes over the block: a picture that is refused is freed by AssignDib, and one that is
// accepted goes with the page. Callers therefore must not free the handle themselves. AssignDib
// may also open the size question, so a dialog handler has to be in place before this is called
// with a missing resolution.
std::unique_ptr<TDIB> Page(TDibHandle h, std::uint8_t colorMode = 4)
{
    auto page = std::make_unique<TDIB>(0, 0, 0, 0, 0, colorMode, 0);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. A refused picture is reported here, and the test goes on with a page that has no
    // source.
    EXPECT_TRUE(page->AssignDib(h));
    return page;
}

bool IsGrey(RGBQUAD c) { return c.rgbRed == c.rgbGreen && c.rgbGreen == c.rgbBlue; }

// Puts back the global language flag after each test and checks for leaked picture blocks. Pages
// held in local variables of a test are gone before TearDown runs, so a block that is still alive
// there has lost its owner.
class PagePictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFlag_ = LanguageFlag;
        LanguageFlag = 0;
        InitDeviceTables();
        // Counted last, so that blocks which the set-up itself may have made belong to the
        // starting level and are not taken for leaks.
        blocksBefore_ = win::LiveBlockCount();
    }
    void TearDown() override
    {
        LanguageFlag = savedFlag_;
        EXPECT_EQ(win::LiveBlockCount(), blocksBefore_) << "a picture block was left behind";
    }
    testsupport::ScopedFolders folders_;
    testsupport::ScopedMessageBoxes boxes_;  // none may appear
    std::uint8_t savedFlag_ = 0;
    std::size_t blocksBefore_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Processed picture by source depth, colour mode, screen or print and printer

namespace {
// What the colour table of the processed picture must look like: the source's own entries, greys,
// exactly black then white, no table at all, or a table in which at least one entry is not grey.
enum class Pal { Source, Grey, BlackWhite, None, Colour };
struct Outcome {
    int bits;
    Pal palette;
    bool shared;
};

// The expected result as a decision table. The order of the tests matters: mode 1 is asked before
// the grey printer, so a grey printer does not change a black and white result. For 1 and 4 bits
// the target and the printer play no part. Example: 8 bits in mode 4 become 24 bits without a
// palette on a colour printer, but an 8-bit grey picture on a grey one.
Outcome Expected(int depth, int mode, bool screen, bool grey)
{
    switch (depth) {
    case 1:
        return {1, Pal::Source, true};
    case 4:
        if (mode == 1)
            return {1, Pal::BlackWhite, false};
        if (mode == 2)
            return {8, Pal::Grey, false};
        return {4, Pal::Source, true};
    case 8:
        // Mode 1 reduces to 1 bit for print alone; on screen the picture stays an 8-bit grey one.
        // The 24-bit branch does the same, and the tests for adjustments and print rendering build
        // on this difference.
        if (mode == 1)
            return screen ? Outcome{8, Pal::Grey, false} : Outcome{1, Pal::BlackWhite, false};
        if (mode == 2 || grey)
            return {8, Pal::Grey, false};
        if (mode == 3)
            return {8, Pal::Source, true};
        return {24, Pal::None, false};
    default:
        if (mode == 1)
            return screen ? Outcome{8, Pal::Grey, false} : Outcome{1, Pal::BlackWhite, false};
        if (mode == 2 || grey)
            return {8, Pal::Grey, false};
        if (mode == 3)
            return {8, Pal::Colour, false};
        // At 24 bits in full colour nothing needs converting, so source and processed picture are
        // one and the same block. Without this sharing the ownership tests further down would have
        // nothing to test.
        return {24, Pal::None, true};
    }
}
}  // namespace

TEST_F(PagePictureTest, ProcessedPictureByDepthModeTargetAndPrinter)
{
    int cases = 0;
    for (int depth : {1, 4, 8, 24})
        for (int mode = 1; mode <= 4; ++mode)
            for (bool screen : {true, false})
                for (bool grey : {false, true}) {
                    SCOPED_TRACE(testing::Message() << depth << " bits, mode " << mode
                                                    << (screen ? ", screen" : ", print") << (grey ? ", grey printer" : ""));
                    // A fresh page for each combination: Render may keep a processed picture from
                    // an earlier call, and a reused page could then show the result of the
                    // previous case.
                    auto page = Page(Picture(13, 7, depth), static_cast<std::uint8_t>(mode));
                    const std::vector<std::uint8_t> before = Bytes(page->SourceDib);
                    ASSERT_TRUE(page->Render(kScale, kScale, grey ? 1 : 0, screen ? 1 : 0));
                    const Outcome want = Expected(depth, mode, screen, grey);
                    const BITMAPINFOHEADER h = Header(page->ProcessedDib);
                    EXPECT_EQ(h.biBitCount, want.bits);
                    EXPECT_EQ(h.biWidth, 13);
                    EXPECT_EQ(h.biHeight, 7);
                    EXPECT_EQ(page->ProcessedDib == page->SourceDib, want.shared);
                    // The number of palette entries follows from the depth: 2, 16 or 256, and none
                    // at 24 bits.
                    const std::uint32_t colours = want.bits <= 8 ? 1u << want.bits : 0;
                    EXPECT_EQ(page->ProcessedPalette.colors.size(), colours);
                    switch (want.palette) {
                    case Pal::Source:
                        for (std::uint32_t i = 0; i < colours; ++i)
                            EXPECT_EQ(Color(page->ProcessedDib, i), Color(page->SourceDib, i));
                        break;
                    case Pal::Grey:
                        for (std::uint32_t i = 0; i < colours; ++i)
                            EXPECT_TRUE(IsGrey(Color(page->ProcessedDib, i))) << i;
                        break;
                    case Pal::BlackWhite:
                        EXPECT_EQ(Color(page->ProcessedDib, 0), (RGBQUAD{0, 0, 0, 0}));
                        EXPECT_EQ(Color(page->ProcessedDib, 1), (RGBQUAD{255, 255, 255, 0}));
                        break;
                    // One entry that is not grey is enough. The exact colours of the reduced
                    // palette are left open, so another way of choosing them would still pass.
                    case Pal::Colour: {
                        bool anyColour = false;
                        for (std::uint32_t i = 0; i < colours; ++i)
                            anyColour = anyColour || !IsGrey(Color(page->ProcessedDib, i));
                        EXPECT_TRUE(anyColour);
                        break;
                    }
                    case Pal::None:
                        break;
                    }
                    // Compared byte by byte because the processed picture may share the source's
                    // block: an adjustment made in place would damage the original, and later
                    // renders would start from the damaged one.
                    EXPECT_EQ(Bytes(page->SourceDib), before) << "the source must stay as it came";
                    ++cases;
                }
    // 4 depths x 4 modes x 2 targets x 2 printers = 64. This catches a loop that was shortened by
    // mistake and would otherwise pass with fewer cases.
    EXPECT_EQ(cases, 64);
}

// When both handles name the same block, the page must release it once, both when it is destroyed
// and when a new picture is assigned.
TEST_F(PagePictureTest, SharedSourceAndProcessedBlockIsFreedOnce)
{
    auto page = Page(Picture(40, 30, 24));
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    ASSERT_EQ(page->ProcessedDib, page->SourceDib);
    // The handle is kept as a plain value so that the block can still be asked about after the
    // page is gone; it must not be used to reach the pixels then.
    const TDibHandle shared = page->SourceDib;
    page.reset();  // a double free aborts in the checked allocator
    EXPECT_FALSE(win::IsLiveBlock(shared));

    // A new load forgets the shared processed block without freeing it twice.
    auto again = Page(Picture(4, 4, 24));
    ASSERT_TRUE(again->Render(kScale, kScale, 0, 1));
    EXPECT_TRUE(again->AssignDib(Picture(5, 5, 8)));
    // After a new picture is assigned the processed handle is zero until the next Render, so it
    // cannot point to the block of the previous picture.
    EXPECT_EQ(again->ProcessedDib, TDibHandle{0});
}

// A turned 5 x 3 picture becomes 3 x 5. With mirroring first, the result pixel (x, y) comes from
// the source pixel (4 - y, 2 - x): (2, 0) from (4, 0), (0, 0) from (4, 2) and (0, 4) from (0, 2).
// Turning without mirroring would put (0, 0) at the top right instead, so the three corners tell
// the cases apart.
TEST_F(PagePictureTest, MirrorAndRotationOnlyChangeTheProcessedPicture)
{
    auto page = Page(Picture(5, 3, 24));
    page->Mirror = 1;
    page->Rotate = 1;
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    ASSERT_NE(page->ProcessedDib, page->SourceDib);
    const BITMAPINFOHEADER h = Header(page->ProcessedDib);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 5);
    // Mirrored, then turned clockwise: the source's top-right pixel ends at
    // the top-right, its bottom-right at the top-left.
    EXPECT_EQ(Pixel(page->ProcessedDib, 2, 0), Pixel(page->SourceDib, 4, 0));
    EXPECT_EQ(Pixel(page->ProcessedDib, 0, 0), Pixel(page->SourceDib, 4, 2));
    EXPECT_EQ(Pixel(page->ProcessedDib, 0, 4), Pixel(page->SourceDib, 0, 2));
}

// ---------------------------------------------------------------------------
// Adjustments

namespace {
// One set of slider positions from 0 to 100, where 50 is neutral, together with the colour mode
// and whether the scanner has already applied part of the adjustment.
struct AdjustRow {
    const char* what;
    int mode;
    int brightness, contrast, saturation, gamma;
    bool scanAdjusted;
};

const AdjustRow kAdjustRows[] = {
    {"brightness up", 4, 75, 50, 50, 50, false},
    {"brightness down", 4, 10, 50, 50, 50, false},
    {"contrast up", 4, 50, 80, 50, 50, false},
    {"contrast down", 4, 50, 5, 50, 50, false},
    {"saturation off", 4, 50, 50, 0, 50, false},
    {"saturation doubled", 4, 50, 50, 100, 50, false},
    {"gamma light", 4, 50, 50, 50, 80, false},
    {"gamma dark", 4, 50, 50, 50, 15, false},
    {"everything", 4, 63, 31, 77, 42, false},
    {"everything after the scanner's own", 4, 63, 31, 77, 42, true},
    {"grey: everything", 2, 63, 71, 20, 30, false},
    {"grey after the scanner's own", 2, 55, 60, 50, 50, true},
    {"black and white: brightness and contrast", 1, 70, 90, 50, 20, false},
};

// The adjustment of one colour, in double precision, as a byte.
int Reference(const TDIB& page, int mode, int channel, int r, int g, int b)
{
    // The result is u times the channel, plus w times the grey value of the pixel, plus the offset
    // o, all on a scale from 0 to 1. The factors are read from the page, so the sliders must have
    // been set before this is called.
    double bf = page.BrightnessFactor;
    double cf = page.ContrastFactor;
    // What the scanner has already done is taken off again, so that it is not applied twice.
    // Brightness is a plain difference: 0.5 with 0.2 from the scanner leaves 0.3. Contrast is
    // neutral at 1, so just the part above 1 is removed: 2.0 with 1.5 from the scanner leaves 1.5.
    if (page.ScanAdjusted) {
        bf = page.BrightnessFactor - page.ScanBrightness;
        cf = page.ContrastFactor - (page.ScanContrast - 1.0);
    }
    // These starting values are the whole formula for mode 1: the grey value plus half the
    // brightness. Contrast, saturation and gamma do not enter the reference there.
    double u = 0, w = 1, o = bf / 2;
    if (mode == 2) {
        w = cf;
        // The offset makes contrast turn about middle grey. With a factor of 2 and no brightness
        // it is -0.5: 0.5 stays 0.5, 0.25 falls to 0 and 0.75 rises to 1.
        o = bf - cf / 2 + 0.5;
    } else if (mode >= 3) {
        // u and w add up to the contrast factor whatever the saturation is, so a grey pixel is not
        // changed by saturation. At 0 all channels get the same grey, at 1 the channels do not
        // mix, and at 2 w becomes negative and pushes each channel away from the grey.
        u = page.SaturationFactor * cf;
        w = (1 - page.SaturationFactor) * cf;
        o = bf - cf / 2 + 0.5;
    }
    auto gv = [&](int v) {
        const double x = v / 255.0;
        // An exponent below 1 lightens: with 0.5, the value 64 gives the square root of 0.251,
        // about 0.501, or 128 as a byte. Black and white stay where they are.
        return (mode == 1 || v == 0) ? x : std::pow(x, static_cast<double>(page.GammaExponent));
    };
    // The weights 0.30, 0.52 and 0.18 add up to 1, so a grey colour has itself as its grey value.
    // The check of the grey ramps below relies on that.
    const double value = u * gv(channel) + w * (0.30 * gv(r) + 0.52 * gv(g) + 0.18 * gv(b)) + o;
    // Rounds halves upwards and only then limits to a byte, so 0.5 gives 128, and results below 0
    // or above 1 end at 0 and 255 instead of wrapping round.
    return static_cast<int>(std::clamp(std::floor(255.0 * value + 0.5), 0.0, 255.0));
}
}  // namespace

TEST_F(PagePictureTest, AdjustmentsFollowTheDoublePrecisionFormula)
{
    for (const AdjustRow& row : kAdjustRows) {
        SCOPED_TRACE(row.what);
        auto page = Page(Picture(16, 16, 24), static_cast<std::uint8_t>(row.mode));
        page->SetBrightness(row.brightness);
        page->SetContrast(row.contrast);
        page->SetSaturation(row.saturation);
        page->SetGamma(row.gamma);
        if (row.scanAdjusted) {
            // Set straight on the fields, before the first Render, so the first processed picture
            // is already built with them. Reference reads the same fields.
            page->ScanAdjusted = 1;
            page->ScanBrightness = 0.2f;
            page->ScanContrast = 1.5f;
        }
        // Rendered for the screen on purpose: for print, mode 1 would give a 1-bit picture, and
        // the grey ramp examined below would not exist.
        ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
        // The largest distance from the reference over the whole picture. A single step of 255 is
        // allowed, which leaves room for rounding in a calculation of lower precision.
        int worst = 0;
        if (row.mode == 4) {
            ASSERT_EQ(Header(page->ProcessedDib).biBitCount, 24);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const std::uint32_t src = Pixel(page->SourceDib, x, y);
                    const std::uint32_t got = Pixel(page->ProcessedDib, x, y);
                    const int r = (src >> 16) & 0xFF, g = (src >> 8) & 0xFF, b = src & 0xFF;
                    worst = std::max(worst, std::abs(static_cast<int>((got >> 16) & 0xFF) -
                                                     Reference(*page, row.mode, r, r, g, b)));
                    worst = std::max(worst, std::abs(static_cast<int>((got >> 8) & 0xFF) -
                                                     Reference(*page, row.mode, g, r, g, b)));
                    worst = std::max(worst,
                                     std::abs(static_cast<int>(got & 0xFF) - Reference(*page, row.mode, b, r, g, b)));
                }
        } else {
            // Grey and black-and-white screen pictures are 8-bit grey ramps:
            // the adjustment maps the colour table, and the palette follows.
            ASSERT_EQ(Header(page->ProcessedDib).biBitCount, 8);
            ASSERT_EQ(page->ProcessedPalette.colors.size(), 256u);
            // In an unadjusted ramp entry i has the grey value i, so i stands for the channel and
            // for all three colours in the reference. The colour table in the block and the
            // separate palette must agree, or the picture would look different depending on which
            // of them is used.
            for (std::uint32_t i = 0; i < 256; ++i) {
                const RGBQUAD c = Color(page->ProcessedDib, i);
                const int want = Reference(*page, row.mode, static_cast<int>(i), static_cast<int>(i),
                                           static_cast<int>(i), static_cast<int>(i));
                worst = std::max(worst, std::abs(c.rgbRed - want));
                EXPECT_TRUE(IsGrey(c));
                EXPECT_EQ(page->ProcessedPalette.colors[i], qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
            }
        }
        EXPECT_LE(worst, 1);
    }
}

TEST_F(PagePictureTest, SlidersGiveTheirFactors)
{
    struct Row {
        int value;
        float brightness, contrast, saturation, gamma, sharpness;
    };
    // Contrast and gamma are multiplicative, so their ends lie at reciprocal values: 0.25 and 4, 2
    // and 0.5. Gamma falls as the slider rises, because a smaller exponent is lighter. Brightness
    // and sharpness are neutral at 0, the other three at 1.
    const Row rows[] = {
        {0, -1, 0.25f, 0, 2, -1},
        {50, 0, 1, 1, 1, 0},
        {100, 1, 4, 2, 0.5f, 1},
        {-20, -1, 0.25f, 0, 2, -1},  // outside the slider: nearest end
        {130, 1, 4, 2, 0.5f, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        page.SetBrightness(r.value);
        page.SetContrast(r.value);
        page.SetSaturation(r.value);
        page.SetGamma(r.value);
        page.SetSharpness(r.value);
        EXPECT_FLOAT_EQ(page.BrightnessFactor, r.brightness);
        EXPECT_FLOAT_EQ(page.ContrastFactor, r.contrast);
        EXPECT_FLOAT_EQ(page.SaturationFactor, r.saturation);
        EXPECT_FLOAT_EQ(page.GammaExponent, r.gamma);
        EXPECT_FLOAT_EQ(page.SharpnessFactor, r.sharpness);
        // The stored slider position is limited too, not just the factor: -20 reads back as 0 and
        // 130 as 100.
        EXPECT_EQ(page.GetBrightness(), std::clamp(r.value, 0, 100));
    }
}

// First compares the processed picture with a sharpening done by hand, then shows through handles
// and cache keys which results a further Render keeps and which it builds anew.
TEST_F(PagePictureTest, SharpeningIsTheUnsharpMaskOfRadiusTwoAndRenderingAgainChangesNothing)
{
    auto page = Page(Picture(23, 17, 24));
    page->SetSharpness(80);
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    const std::vector<std::uint8_t> once = Bytes(page->ProcessedDib);

    // Sharpened on a copy, since the page still owns its source block. The copy belongs to the
    // test and must be freed here, or the block count in TearDown fails.
    TDibHandle reference = CopyDIB(page->SourceDib);
    SharpenDib(reference, 2, page->SharpnessFactor);
    EXPECT_EQ(Bytes(reference), once);
    GlobalFree(reference);

    const TDibHandle processed = page->ProcessedDib;
    // Qt gives a changed or newly made image another cache key, so an equal key shows that the
    // bitmap was kept, which comparing pixels could not.
    const qint64 display = page->DisplayBitmap.cacheKey();
    const qint64 source = page->SourceBitmap.cacheKey();
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    EXPECT_EQ(page->ProcessedDib, processed);
    EXPECT_EQ(Bytes(page->ProcessedDib), once);
    // Neither the processed picture nor the display size changed: the
    // display bitmaps are the very same.
    EXPECT_EQ(page->DisplayBitmap.cacheKey(), display);
    EXPECT_EQ(page->SourceBitmap.cacheKey(), source);

    // A new pane size rebuilds the display bitmaps but not the processed picture.
    ASSERT_TRUE(page->Render(kScale * 2, kScale * 2, 0, 1));
    EXPECT_EQ(page->ProcessedDib, processed);
    EXPECT_NE(page->DisplayBitmap.cacheKey(), display);
}

// Mode 1 is used because the depth then tells which call built the picture: 8 bits for the screen,
// 1 bit for print. The third call asks for the screen but still finds the print result, since the
// printer flag is unchanged; the fourth changes the flag and gets 8 bits again.
TEST_F(PagePictureTest, PrintRenderAlwaysRebuildsAndTheNextScreenRenderKeepsIt)
{
    auto page = Page(Picture(20, 10, 24), 1);
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    EXPECT_EQ(Header(page->ProcessedDib).biBitCount, 8);
    ASSERT_TRUE(page->Render(kScale, kScale, 1, 0));
    EXPECT_EQ(Header(page->ProcessedDib).biBitCount, 1);
    EXPECT_EQ(page->GrayPrinter, 1);
    // Same printer flag, nothing changed: the print-built picture stays.
    ASSERT_TRUE(page->Render(kScale, kScale, 1, 1));
    EXPECT_EQ(Header(page->ProcessedDib).biBitCount, 1);
    // Another printer flag rebuilds.
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    EXPECT_EQ(Header(page->ProcessedDib).biBitCount, 8);
}

TEST_F(PagePictureTest, RenderSizesAndTheRotatedDisplayBitmap)
{
    auto page = std::make_unique<TDIB>(1000, 2000, 0, 1, 0, 4, 0);
    ASSERT_TRUE(page->AssignDib(Picture(600, 300, 8, k300Dpi)));
    // Different scales across and down, so that mixing up the axes cannot go unnoticed. The origin
    // of 1000 and 2000 units lands at 1000 x 0.01 = 10 and 2000 x 0.03 = 60.
    ASSERT_TRUE(page->Render(0.01, 0.03, 0, 1));
    EXPECT_EQ(page->RenderPelsX, k300Dpi);
    EXPECT_EQ(page->WidthUnits, 5080);  // 600 / 11811 m = 50.80 mm
    EXPECT_EQ(page->HeightUnits, 2540);
    EXPECT_EQ(page->DisplayWidth, 51);  // 50.80 -> 51
    EXPECT_EQ(page->DisplayHeight, 76);  // 76.20 -> 76
    EXPECT_EQ(page->ScreenLeft, 10);
    EXPECT_EQ(page->ScreenTop, 60);
    // Only the bitmap for display is turned, so its sides are swapped. DisplayWidth, DisplayHeight
    // and the source bitmap keep the sides of the unturned picture.
    EXPECT_EQ(page->DisplayBitmap.width(), page->DisplayHeight);
    EXPECT_EQ(page->DisplayBitmap.height(), page->DisplayWidth);
    EXPECT_EQ(page->SourceBitmap.size(), QSize(page->DisplayWidth, page->DisplayHeight));
}

TEST_F(PagePictureTest, StatusPanelShowsItsFormerTextAfterARender)
{
    ui::StatusBar bar;
    for (int i = 0; i < 3; ++i)
        bar.addPanel(80);
    bar.setPanelText(kProgressPanel, QStringLiteral("Bereit"));
    ui::StatusBar* saved = MainStatusBar;
    // The global points to a bar on the stack for the time of the render. The page is destroyed in
    // the inner block, and the pointer is put back before the bar goes out of scope, so nothing
    // can reach a dead bar.
    MainStatusBar = &bar;
    {
        auto page = Page(Picture(30, 30, 24));
        // Sharpening and turning give the render real work to do, and both the text and the style
        // of the panel must be back afterwards.
        page->SetSharpness(70);
        page->Rotate = 1;
        EXPECT_TRUE(page->Render(kScale, kScale, 0, 1));
    }
    MainStatusBar = saved;
    EXPECT_EQ(bar.panelText(kProgressPanel), QStringLiteral("Bereit"));
    EXPECT_EQ(bar.panelStyle(kProgressPanel), ui::PanelStyle::Text);
}

// ---------------------------------------------------------------------------
// Resolutions and blocks that are not pictures

TEST_F(PagePictureTest, MissingResolutionAsksTheSizeAndTakesTheAnswer)
{
    QStringList shown;
    ui::ScopedDialogHandler handler([&](QDialog& d) {
        shown << d.objectName();
        auto* q = qobject_cast<TGroesseF*>(&d);
        // A fatal assertion leaves just this handler, not the test, but it does keep the lines
        // below from using a null pointer.
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->PixelWidth, 2480);
        EXPECT_EQ(q->PixelHeight, 3508);
        q->MassE->setCurrentIndex(0);
        // Qt sends activated for a choice made by the user, not for setCurrentIndex, so the signal
        // is sent by hand to let the dialog react to the new index.
        emit q->MassE->activated(0);
        q->StandardFormatC->setCurrentIndex(0);  // A4
        emit q->StandardFormatC->activated(0);
        q->OKB->click();
    });
    auto page = Page(Picture(2480, 3508, 1, 0));
    EXPECT_EQ(shown.size(), 1);
    // An A4 sheet is 210 x 297 mm: 2480 / 0.210 = 11809.5 is rounded to 11810, and 3508 / 0.297 =
    // 11811.4 to 11811. The two directions are worked out separately and may differ slightly.
    EXPECT_EQ(page->Header.biXPelsPerMeter, 11810);
    EXPECT_EQ(page->Header.biYPelsPerMeter, 11811);
}

TEST_F(PagePictureTest, BrokenResolutionsNeverBreakARender)
{
    struct Row {
        const char* what;
        std::int32_t pels;
        std::int32_t width, height;
        std::int32_t renderPels;
    };
    // A resolution of zero or less leads to the question and, without an answer, to the fallback
    // value. A positive but tiny one is raised to the lowest allowed value. Taken literally, 50
    // pixels at one per metre would be 50 m wide.
    const Row rows[] = {
        {"none, question left open", 0, 50, 40, TDIB::kFallbackPelsPerMeter},
        {"negative, question left open", -11811, 50, 40, TDIB::kFallbackPelsPerMeter},
        {"one pixel per metre", 1, 50, 40, TDIB::kMinPelsPerMeter},
        {"tiny, wide picture", 2, 60000, 3, TDIB::kMinPelsPerMeter},
    };
    // The question can only be left with an answer; a handler that gives
    // none leaves the resolution as it was.
    ui::ScopedDialogHandler handler([](QDialog&) {});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto page = Page(Picture(r.width, r.height, 1, r.pels));
        ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
        EXPECT_EQ(page->RenderPelsX, r.renderPels);
        EXPECT_GT(page->WidthUnits, 0);
        EXPECT_GT(page->HeightUnits, 0);
        EXPECT_LE(page->DisplayWidth, TDIB::kMaxDisplaySide);
        EXPECT_LE(page->DisplayHeight, TDIB::kMaxDisplaySide);
        // A very flat picture can round to a display side of 0, as 60000 x 3 may. The bitmap must
        // be null in exactly that case, so an empty side is valid and no error.
        EXPECT_EQ(page->DisplayBitmap.isNull(), page->DisplayWidth == 0 || page->DisplayHeight == 0);
    }
    // A pane without a scale yet: nothing to show, nothing breaks.
    auto page = Page(Picture(10, 10, 24));
    // With a scale of 0 the render still succeeds; just the display bitmap is missing. Drawing
    // from it must then give a white area of the requested size, not a null image.
    ASSERT_TRUE(page->Render(0, 0, 0, 1));
    EXPECT_TRUE(page->DisplayBitmap.isNull());
    EXPECT_TRUE(page->DrawTo(nullptr, nullptr, TRect{0, 0, 10, 10}, TRect{0, 0, 10, 10}, 1, 0).pixel(5, 5) ==
                qRgb(255, 255, 255));
}

// AssignDib owns the block from the call on, even when it returns false. The page then has no
// source, so Render fails and there is nothing to copy.
TEST_F(PagePictureTest, BlocksThatAreNoPictureAreRefusedAndFreed)
{
    struct Row {
        const char* what;
        std::function<TDibHandle()> make;
    };
    // Each row breaks one rule. The first two promise more pixels than the block holds: 100 rows
    // of 100 bytes are declared but 50 are there. The last two carry enough bytes, so they must be
    // refused for their width and depth and not for their size.
    const Row rows[] = {
        {"header only", [] {
             DibSpec s = PictureShape(100, 100, 24);
             return MakeRaw(s, {});
         }},
        {"rows cut short", [] {
             DibSpec s = PictureShape(100, 100, 8);
             return MakeRaw(s, std::vector<std::uint8_t>(100 * 50));
         }},
        {"zero width", [] {
             DibSpec s = PictureShape(0, 10, 24);
             return MakeRaw(s, std::vector<std::uint8_t>(64));
         }},
        {"two bits per pixel", [] {
             DibSpec s = PictureShape(8, 8, 1);
             // Changed after the palette has been made for 1 bit, which leaves a picture whose
             // depth alone is the problem: 8 rows of 4 bytes fit easily into the 64 bytes given.
             s.bits = 2;
             return MakeRaw(s, std::vector<std::uint8_t>(64));
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        const TDibHandle h = r.make();
        ASSERT_NE(h, TDibHandle{0});
        EXPECT_FALSE(page.AssignDib(h));
        EXPECT_FALSE(win::IsLiveBlock(h));
        EXPECT_EQ(page.SourceDib, TDibHandle{0});
        EXPECT_FALSE(page.Render(kScale, kScale, 0, 1));
        EXPECT_EQ(page.CopyProcessedDib(), TDibHandle{0});
    }
}

TEST_F(PagePictureTest, TopDownSixteenAndThirtyTwoBitBlocksBecomeUsableSources)
{
    struct Row {
        const char* what;
        int bits;
        int height;
        int wantBits;
    };
    // A negative height means rows from the top down. Such pictures must become bottom-up ones
    // with a height of 6, and 16 and 32 bits must become 24.
    const Row rows[] = {
        {"top-down 24 bits", 24, -6, 24},
        {"top-down 8 bits", 8, -6, 8},
        {"16 bits", 16, 6, 24},
        {"32 bits", 32, 6, 24},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        DibSpec s = PictureShape(9, r.height, r.bits);
        auto pixel = [&](int x, int y) -> std::uint32_t {
            if (r.bits == 16)
                return static_cast<std::uint32_t>((x * 3) << 10 | (y * 4) << 5 | 7);
            if (r.bits == 32)
                return static_cast<std::uint32_t>((x * 20) << 16 | (y * 30) << 8 | 5);
            return r.bits == 8 ? static_cast<std::uint32_t>(x + y * 9) : static_cast<std::uint32_t>(x * 20 << 16 | y);
        };
        const TDibHandle h = Make(s, pixel);
        auto colour = [&](int x, int y) -> std::uint32_t {
            if (r.bits == 16) {
                // Widens 5 bits to 8 with rounding to the nearest value: 31 gives 255, and 7 gives
                // (1785 + 15) / 31 = 58.
                auto scale5 = [](std::uint32_t v) { return (v * 255 + 15) / 31; };
                return scale5(x * 3) << 16 | scale5(y * 4) << 8 | scale5(7);
            }
            if (r.bits == 32)
                return pixel(x, y) & 0xFFFFFF;
            return Rgb(h, x, y);
        };
        // The expected colours must be read before the page is made, because some of them come
        // from the block itself, and after AssignDib the handle belongs to the page and may have
        // been replaced by a converted one. Two opposite corners are enough to expose rows in the
        // wrong order.
        const std::uint32_t topLeft = colour(0, 0);
        const std::uint32_t bottomRight = colour(8, 5);
        auto page = Page(h);
        ASSERT_NE(page->SourceDib, TDibHandle{0});
        const BITMAPINFOHEADER header = Header(page->SourceDib);
        EXPECT_EQ(header.biBitCount, r.wantBits);
        EXPECT_EQ(header.biHeight, 6);
        EXPECT_EQ(page->PixelHeight(), 6);
        EXPECT_EQ(Rgb(page->SourceDib, 0, 0), topLeft);
        EXPECT_EQ(Rgb(page->SourceDib, 8, 5), bottomRight);
        EXPECT_TRUE(page->Render(kScale, kScale, 0, 1));
    }
}

TEST_F(PagePictureTest, CopyOfTheProcessedPictureBelongsToTheCaller)
{
    auto page = Page(Picture(12, 8, 24), 2);
    EXPECT_EQ(page->CopyProcessedDib(), TDibHandle{0});  // nothing rendered yet
    ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
    // A block of its own with the same bytes. The caller has to free it; the page does not know of
    // it, and TearDown would report it as left behind.
    const TDibHandle copy = page->CopyProcessedDib();
    ASSERT_NE(copy, TDibHandle{0});
    EXPECT_NE(copy, page->ProcessedDib);
    EXPECT_EQ(Bytes(copy), Bytes(page->ProcessedDib));
    GlobalFree(copy);
}

TEST_F(PagePictureTest, SettingsRoundTripAndValuesFromAJobFileTakeTheNearestValid)
{
    TDIB page(10, 20, 1, 0, 0, 4, 0);
    page.SetContrast(75);
    page.ScanAdjusted = 1;
    page.ScanBrightness = 0.25f;
    page.ScanContrast = 1.5f;
    TDIBSettings s;
    page.GetSettings(s);
    EXPECT_EQ(s.OriginX, 10);
    EXPECT_EQ(s.OriginY, 20);
    EXPECT_EQ(s.FrameOnly, 1);
    EXPECT_EQ(s.ScanAdjusted, 1);
    EXPECT_FLOAT_EQ(s.ScanBrightness, 0.25f);
    EXPECT_EQ(s.ContrastValue, 75);
    EXPECT_FLOAT_EQ(s.ContrastFactor, 2.0f);

    TDIB other(0, 0, 0, 0, 0, 4, 0);
    // The factors are taken as given, not recomputed from the sliders.
    TDIBSettings odd = s;
    // Slider position 50 would give a brightness factor of 0, so reading back 0.3 shows that the
    // factor was stored as given.
    odd.BrightnessValue = 50;
    odd.BrightnessFactor = 0.3f;
    other.SetSettings(odd);
    TDIBSettings back;
    other.GetSettings(back);
    EXPECT_EQ(back, odd);
    EXPECT_EQ(other.Dirty, 0);

    // Settings that no slider could produce. Slider positions and finite factors move to the
    // nearest end, infinities to the end on their side. NaN has no nearest end, so the gamma
    // exponent falls back to the neutral 1.
    TDIBSettings wild = s;
    wild.BrightnessValue = 250;
    wild.GammaValue = -7;
    wild.BrightnessFactor = 17.0f;
    wild.GammaExponent = std::nanf("");
    wild.ContrastFactor = 0.0f;
    wild.SaturationFactor = -INFINITY;
    wild.SharpnessFactor = INFINITY;
    wild.ScanContrast = 0.0f;
    other.SetSettings(wild);
    EXPECT_EQ(other.BrightnessValue, 100);
    EXPECT_EQ(other.GammaValue, 0);
    EXPECT_FLOAT_EQ(other.BrightnessFactor, 1.0f);
    EXPECT_FLOAT_EQ(other.GammaExponent, 1.0f);
    EXPECT_FLOAT_EQ(other.ContrastFactor, 0.25f);
    EXPECT_FLOAT_EQ(other.SaturationFactor, 0.0f);
    EXPECT_FLOAT_EQ(other.SharpnessFactor, 1.0f);
    EXPECT_FLOAT_EQ(other.ScanContrast, 0.25f);
    // And such a picture renders.
    ASSERT_TRUE(other.AssignDib(Picture(9, 9, 24)));
    EXPECT_TRUE(other.Render(kScale, kScale, 0, 1));
}

// ---------------------------------------------------------------------------
// Drawing into a rectangle

namespace {
// A non-square two-colour picture, black where the pattern says so. No
// mirror or turn of it looks like another.
constexpr int kW = 7;
constexpr int kH = 4;
bool Black(int x, int y) { return (x * 3 + y * 5) % 7 < 3 || (x == 0 && y == 0); }

// The three ways a picture reaches its destination: from the prepared display bitmap, from the
// processed picture into a returned image, and from the processed picture through a painter, as
// for a printer.
enum class Path { DisplayBitmap, ProcessedScreen, ProcessedPrinter };

struct DrawCase {
    const char* what;
    bool mirror, rotate;
};
const DrawCase kDrawCases[] = {
    {"plain", false, false},
    {"mirrored", true, false},
    {"rotated", false, true},
    {"rotated and mirrored", true, true},
};

// Pixel of the unturned picture that shows at (x, y) of the picture as shown.
bool ShownBlack(const DrawCase& c, int x, int y)
{
    // Mirroring comes first, then the clockwise turn, so the shown picture is kH wide and kW high.
    // The top-left pixel comes from (0, 3) when only turned and from (6, 3) when mirrored as well.
    if (c.rotate)
        return c.mirror ? Black(kW - 1 - y, kH - 1 - x) : Black(y, kH - 1 - x);
    return c.mirror ? Black(kW - 1 - x, y) : Black(x, y);
}

// Draws (part of) the picture 1:1 and gives the destination area.
QImage Draw(TDIB& page, Path path, TRect source, TRect dest)
{
    // The printer path draws on green paper with a margin, so a pixel left unpainted cannot pass
    // for white. It returns a null image, as the result is on the paper; the inner block ends the
    // painter before the paper is read.
    if (path == Path::ProcessedPrinter) {
        QImage paper(dest.Right + 5, dest.Bottom + 5, QImage::Format_RGB32);
        paper.fill(Qt::green);
        {
            QPainter printer(&paper);
            EXPECT_TRUE(page.DrawTo(nullptr, &printer, source, dest, 1, 1).isNull());
        }
        return paper.copy(dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top);
    }
    return page.DrawTo(nullptr, nullptr, source, dest, path == Path::DisplayBitmap ? 1 : 0, 0);
}

std::string Ascii(const QImage& image)
{
    std::string s;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Any colour other than pure black or white becomes a question mark, so blended or
            // unpainted pixels make the comparison fail and can be seen in the printed text.
            s += p == qRgb(0, 0, 0) ? '#' : p == qRgb(255, 255, 255) ? '.' : '?';
        }
        s += '\n';
    }
    return s;
}

std::unique_ptr<TDIB> PatternPage(const DrawCase& c)
{
    DibSpec s = PictureShape(kW, kH, 1, 100000);  // one pixel per 1/100 mm: display size = pixel size at scale 1
    // Replaces the coloured palette: index 0 is black and 1 is white, which is why the pattern
    // below writes 0 for black.
    s.palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    auto page = std::make_unique<TDIB>(0, 0, 0, c.rotate, c.mirror, 4, 0);
    EXPECT_TRUE(page->AssignDib(Make(s, [](int x, int y) { return Black(x, y) ? 0u : 1u; })));
    EXPECT_TRUE(page->Render(1.0, 1.0, 0, 1));
    EXPECT_EQ(page->DisplayWidth, kW);
    EXPECT_EQ(page->DisplayHeight, kH);
    return page;
}
}  // namespace

TEST_F(PagePictureTest, DrawingTheWholePictureShowsItMirroredAndTurnedAsOnScreen)
{
    for (const DrawCase& c : kDrawCases)
        for (Path path : {Path::DisplayBitmap, Path::ProcessedScreen, Path::ProcessedPrinter}) {
            SCOPED_TRACE(testing::Message() << c.what << ", path " << static_cast<int>(path));
            auto page = PatternPage(c);
            const int shownW = c.rotate ? kH : kW;
            const int shownH = c.rotate ? kW : kH;
            // The printer destination starts away from 0,0 to show that its offset is respected.
            // The source rectangle stays in coordinates of the unturned picture even when the
            // shown sides are swapped.
            const TRect dest = path == Path::ProcessedPrinter ? TRect{3, 2, 3 + shownW, 2 + shownH}
                                                              : TRect{0, 0, shownW, shownH};
            const QImage out = Draw(*page, path, TRect{0, 0, kW, kH}, dest);
            ASSERT_EQ(out.size(), QSize(shownW, shownH));
            QImage want(shownW, shownH, QImage::Format_RGB32);
            for (int y = 0; y < shownH; ++y)
                for (int x = 0; x < shownW; ++x)
                    want.setPixel(x, y, ShownBlack(c, x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
            EXPECT_EQ(Ascii(out), Ascii(want));
            // The corners by name, as a reader of the failure would look.
            EXPECT_EQ(out.pixel(0, 0) == qRgb(0, 0, 0), ShownBlack(c, 0, 0)) << "top left";
            EXPECT_EQ(out.pixel(shownW - 1, 0) == qRgb(0, 0, 0), ShownBlack(c, shownW - 1, 0)) << "top right";
            EXPECT_EQ(out.pixel(0, shownH - 1) == qRgb(0, 0, 0), ShownBlack(c, 0, shownH - 1)) << "bottom left";
            EXPECT_EQ(out.pixel(shownW - 1, shownH - 1) == qRgb(0, 0, 0), ShownBlack(c, shownW - 1, shownH - 1))
                << "bottom right";
        }
}

TEST_F(PagePictureTest, DrawingBeyondThePictureDrawsANarrowerDestinationAndLeavesTheRestWhite)
{
    // The source rectangle reaches 3 pixels beyond the right edge (and, for
    // the tall case, 2 below it); each source pixel covers 2 x 2 device pixels.
    for (const DrawCase& c : kDrawCases)
        for (Path path : {Path::DisplayBitmap, Path::ProcessedScreen, Path::ProcessedPrinter}) {
            SCOPED_TRACE(testing::Message() << c.what << ", path " << static_cast<int>(path));
            auto page = PatternPage(c);
            // Covers x from 2 to 9 and y from 1 to 5, while the picture ends at 6 and 3. So 5 of 8
            // columns and 3 of 5 rows hold picture, and the rest must be white, also on the green
            // paper.
            const TRect source{2, 1, kW + 3, kH + 2};
            const int sw = source.Right - source.Left, sh = source.Bottom - source.Top;
            const int shownW = c.rotate ? sh : sw;
            const int shownH = c.rotate ? sw : sh;
            const TRect dest = path == Path::ProcessedPrinter ? TRect{4, 6, 4 + 2 * shownW, 6 + 2 * shownH}
                                                              : TRect{0, 0, 2 * shownW, 2 * shownH};
            const QImage out = Draw(*page, path, source, dest);
            ASSERT_EQ(out.size(), QSize(2 * shownW, 2 * shownH));
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    // Back to picture coordinates of the unturned, unmirrored picture.
                    int sx = x / 2, sy = y / 2;  // in the shown part
                    // Goes backwards from the device pixel to the picture. Unmirrored, x = 15
                    // gives column 7 of the part and px = 9, which is outside, so the white strip
                    // is on the right. Mirrored, x = 0 already gives px = 9 and the strip is on
                    // the left. Turned, x = 0 gives py = 5, so the missing rows show as white
                    // columns on the left.
                    int px, py;
                    if (c.rotate) {
                        px = source.Left + sy;
                        py = source.Bottom - 1 - sx;
                        if (c.mirror)
                            px = source.Right - 1 - sy;
                    } else {
                        px = c.mirror ? source.Right - 1 - sx : source.Left + sx;
                        py = source.Top + sy;
                    }
                    const bool inside = px >= 0 && px < kW && py >= 0 && py < kH;
                    const QRgb want = inside && Black(px, py) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                    ASSERT_EQ(out.pixel(x, y), want) << "at " << x << "," << y;
                }
        }
}

TEST_F(PagePictureTest, FrameOnlyPicturesDrawFromTheirOwnCorner)
{
    const DrawCase plain{"plain", false, false};
    auto page = PatternPage(plain);
    // Set after the render, with no further Render: the flag has to take effect in DrawTo itself.
    // The source rectangle at 50,60 lies wholly outside the 7 x 4 picture, so without the move the
    // result would be all white.
    page->FrameOnly = 1;
    // On screen the source rectangle is moved to 0,0; the printer takes it as given.
    const QImage screen = page->DrawTo(nullptr, nullptr, TRect{50, 60, 50 + kW, 60 + kH}, TRect{0, 0, kW, kH}, 0, 0);
    QImage want(kW, kH, QImage::Format_RGB32);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            want.setPixel(x, y, Black(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    EXPECT_EQ(Ascii(screen), Ascii(want));
    // A destination without width has no image to return, so the result is null; this differs from
    // a source outside the picture, which gives a white one.
    EXPECT_TRUE(page->DrawTo(nullptr, nullptr, TRect{0, 0, 1, 1}, TRect{0, 0, 0, 5}, 0, 0).isNull());
    EXPECT_TRUE(page->DrawTo(nullptr, nullptr, TRect{0, 0, 1, 1}, TRect{0, 0, 5, 5}, 0, 1).isNull());  // no printer
}
