// A page rendered again after a slider move writes into the block its last
// render made, with the copy and the colour tables in one pass: the bytes
// must be those of a fresh render with the new settings, whatever the
// settings before and after.
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "tests/platform/corvanel/dibfixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace fixtures;

namespace {

DibSpec TrueColour(int width, int height)
{
    DibSpec s;
    s.width = width;
    s.height = height;
    s.bits = 24;
    s.xPels = s.yPels = 3937;
    return s;
}

struct Settings {
    int brightness = 50, contrast = 50, saturation = 50, gamma = 50, sharpness = 50;
    bool mirror = false, rotate = false;
    std::uint8_t grayPrinter = 0;
};

void Apply(TDIB& p, const Settings& s)
{
    p.SetBrightness(s.brightness);
    p.SetContrast(s.contrast);
    p.SetSaturation(s.saturation);
    p.SetGamma(s.gamma);
    p.SetSharpness(s.sharpness);
    p.Mirror = s.mirror ? 1 : 0;
    p.Rotate = s.rotate ? 1 : 0;
}

TEST(RenderReuse, ARenderAfterAMoveGivesTheBytesOfAFreshRender)
{
    std::mt19937 random(3);
    std::vector<std::uint32_t> pixels(300 * 200);
    for (auto& v : pixels)
        v = random() & 0xFFFFFF;
    auto fill = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * 300 + x]; };
    Settings adjusted;
    adjusted.brightness = 60;
    adjusted.contrast = 58;
    adjusted.saturation = 40;
    adjusted.gamma = 65;
    adjusted.sharpness = 70;
    Settings brighter = adjusted;
    brighter.brightness = 61;
    Settings sharpOnly;
    sharpOnly.sharpness = 80;
    Settings mirrored = adjusted;
    mirrored.mirror = true;
    Settings turned = adjusted;
    turned.rotate = true;
    Settings grey = adjusted;
    grey.grayPrinter = 1;
    const struct Case {
        const char* what;
        Settings before, after;
        bool sameBlock;  // the block of the render before takes the pixels
    } cases[] = {
        {"a slider moved", adjusted, brighter, true},
        {"to sharpness alone", adjusted, sharpOnly, true},
        {"from sharpness alone", sharpOnly, adjusted, true},
        {"mirrored", adjusted, mirrored, true},
        {"turned", adjusted, turned, false},  // the turn makes a block of its own
        {"back from turned", turned, adjusted, false},
        {"to neutral", adjusted, Settings{}, false},
        {"for a grey printer", adjusted, grey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDIB moved(0, 0, 0, 0, 0, 4, 0);
        ASSERT_TRUE(moved.AssignDib(Make(TrueColour(300, 200), fill)));
        Apply(moved, c.before);
        ASSERT_TRUE(moved.Render(0.05, 0.05, c.before.grayPrinter, 1));
        const TDibHandle first = moved.ProcessedDib;
        Apply(moved, c.after);
        ASSERT_TRUE(moved.Render(0.05, 0.05, c.after.grayPrinter, 1));
        EXPECT_EQ(moved.ProcessedDib == first, c.sameBlock);

        TDIB fresh(0, 0, 0, 0, 0, 4, 0);
        ASSERT_TRUE(fresh.AssignDib(Make(TrueColour(300, 200), fill)));
        Apply(fresh, c.after);
        ASSERT_TRUE(fresh.Render(0.05, 0.05, c.after.grayPrinter, 1));
        EXPECT_EQ(Bytes(moved.ProcessedDib), Bytes(fresh.ProcessedDib));
        EXPECT_EQ(moved.DisplayBitmap, fresh.DisplayBitmap);
        EXPECT_EQ(Bytes(moved.SourceDib), Bytes(fresh.SourceDib)) << "the source is never written";
    }
}

TEST(RenderReuse, MappingFromAnotherBlockNeedsTheSameLayout)
{
    TColorTables t;
    for (int i = 0; i <= 256; ++i) {
        t.Own[i] = i * 200;
        t.Red[i] = i * 10;
        t.Green[i] = -i * 5;
        t.Blue[i] = i * 3;
    }
    auto fill = [](int x, int y) { return std::uint32_t(x * 2654435761u ^ y * 40503u) & 0xFFFFFF; };
    // Odd widths: rows carry padding, which comes over too.
    const TDibHandle source = Make(TrueColour(301, 77), fill);
    const TDibHandle into = Make(TrueColour(301, 77), [](int, int) { return 0u; });
    const TDibHandle expected = Make(TrueColour(301, 77), fill);
    ApplyColorTables(expected, t);
    EXPECT_TRUE(ApplyColorTables(into, t, source));
    EXPECT_EQ(Bytes(into), Bytes(expected));

    const TDibHandle other = Make(TrueColour(300, 77), fill);
    const std::vector<std::uint8_t> before = Bytes(other);
    EXPECT_FALSE(ApplyColorTables(other, t, source)) << "another width";
    EXPECT_EQ(Bytes(other), before);
    EXPECT_FALSE(CopyDibInto(other, source));
    for (TDibHandle h : {source, into, expected, other})
        GlobalFree(h);
}

}  // namespace

// A page shown as scanned has one scaled picture for the source and the
// display (it is not scaled twice); any setting that changes the pixels
// gives the display a picture of its own. Either way the display shows
// the processed block scaled to the display size.
TEST(RenderReuse, APageShownAsScannedScalesItsPictureOnce)
{
    auto fill = [](int x, int y) { return static_cast<std::uint32_t>((x * 7 + y * 13) * 0x010203) & 0xFFFFFF; };
    Settings brighter;
    brighter.brightness = 70;
    Settings turned;
    turned.rotate = true;
    Settings grey;
    grey.grayPrinter = 1;
    const struct Case {
        const char* what;
        Settings settings;
        bool oneScaling;
    } cases[] = {
        {"as scanned", Settings{}, true},
        {"brighter", brighter, false},
        {"turned", turned, false},
        {"for a grey printer", grey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        ASSERT_TRUE(page.AssignDib(Make(TrueColour(240, 160), fill)));
        Apply(page, c.settings);
        // Two sizes, as a window's panes take while its layout settles.
        for (const double scale : {0.05, 0.08}) {
            ASSERT_TRUE(page.Render(scale, scale, c.settings.grayPrinter, 1));
            ASSERT_FALSE(page.DisplayBitmap.isNull());
            EXPECT_EQ(page.DisplayBitmap.constBits() == page.SourceBitmap.constBits(), c.oneScaling);
            const QSize size = page.SourceBitmap.size();
            const QImage expected = c.settings.rotate
                                        ? ScaleDibToImage(page.ProcessedDib, page.ProcessedPalette, size.height(),
                                                          size.width())
                                        : ScaleDibToImage(page.ProcessedDib, page.ProcessedPalette, size.width(),
                                                          size.height());
            EXPECT_EQ(page.DisplayBitmap.convertToFormat(expected.format()), expected);
        }
    }
}
