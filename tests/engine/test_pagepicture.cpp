// The page picture: processed pictures by depth and colour mode, adjustments,
// sharing, settings, display bitmaps and drawing.
#include "engine/pagepicture.h"
#include "tests/platform/corvanel/dibfixtures.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace fixtures;

namespace {

constexpr std::int32_t k300Dpi = 11811;

DibSpec Spec(int width, int height, int bits, bool grey = false)
{
    DibSpec s;
    s.width = width;
    s.height = height;
    s.bits = static_cast<std::uint16_t>(bits);
    s.xPels = k300Dpi;
    s.yPels = k300Dpi;
    if (bits <= 8) {
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
            if (grey)
                s.palette.push_back(RGBQUAD{v, v, v, 0});
            else
                s.palette.push_back(RGBQUAD{static_cast<std::uint8_t>(255 - v), v, static_cast<std::uint8_t>(v / 2), 0});
        }
    }
    return s;
}

// A picture of varied colours at the given depth.
TDibHandle Picture(int width, int height, int bits)
{
    return Make(Spec(width, height, bits), [bits](int x, int y) -> std::uint32_t {
        if (bits == 24)
            return static_cast<std::uint32_t>(((x * 37) & 0xFF) << 16 | ((y * 53) & 0xFF) << 8 | ((x * y) & 0xFF));
        return static_cast<std::uint32_t>((x + 2 * y) % (1 << bits));
    });
}

std::unique_ptr<TDIB> Page(TDibHandle h, std::uint8_t colorMode = 4)
{
    auto page = std::make_unique<TDIB>(0, 0, 0, 0, 0, colorMode, 0);
    EXPECT_TRUE(page->AssignDib(h));
    return page;
}

// 0.1 pane pixels per 1/100 mm would be huge; panes are about this.
constexpr double kScale = 0.004;

}  // namespace

TEST(PagePicture, NeutralTrueColourSharesTheSourceAndFreesItOnce)
{
    const std::size_t before = win::LiveBlockCount();
    {
        auto page = Page(Picture(40, 30, 24));
        ASSERT_TRUE(page->Render(kScale, kScale, 0, 1));
        EXPECT_EQ(page->ProcessedDib, page->SourceDib);
        EXPECT_FALSE(page->DisplayBitmap.isNull());
        EXPECT_FALSE(page->SourceBitmap.isNull());
    }
    EXPECT_EQ(win::LiveBlockCount(), before);
}

TEST(PagePicture, SettingsRoundTripAndClampValuesFromAJobFile)
{
    TDIB page(10, 20, 0, 0, 0, 4, 0);
    page.SetContrast(75);
    TDIBSettings s;
    page.GetSettings(s);
    EXPECT_EQ(s.OriginX, 10);
    EXPECT_EQ(s.ContrastValue, 75);
    EXPECT_FLOAT_EQ(s.ContrastFactor, 2.0f);

    TDIBSettings wild = s;
    wild.BrightnessValue = 250;
    wild.GammaValue = -7;
    wild.BrightnessFactor = 17.0f;
    wild.GammaExponent = std::nanf("");
    wild.ContrastFactor = 0.0f;
    wild.SaturationFactor = -INFINITY;
    page.SetSettings(wild);
    EXPECT_EQ(page.BrightnessValue, 100);
    EXPECT_EQ(page.GammaValue, 0);
    EXPECT_FLOAT_EQ(page.BrightnessFactor, 1.0f);
    EXPECT_FLOAT_EQ(page.GammaExponent, 1.0f);
    EXPECT_FLOAT_EQ(page.ContrastFactor, 0.25f);
    EXPECT_FLOAT_EQ(page.SaturationFactor, 0.0f);
    EXPECT_EQ(page.Dirty, 0);
}
