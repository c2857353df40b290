// Sharpening in bands of rows on worker threads gives the bytes of one sweep
// on one thread: pictures large enough for several bands, bands thinner
// than the window, every radius the program and the routine allow.
#include "engine/pixelroutines.h"
#include "tests/platform/corvanel/dibfixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace fixtures;

namespace {

DibSpec TrueColourSpec(int width, int height)
{
    DibSpec s;
    s.width = width;
    s.height = height;
    s.bits = 24;
    return s;
}

class OwnedDib {
public:
    explicit OwnedDib(TDibHandle h) : h_(h) {}
    ~OwnedDib() { GlobalFree(h_); }
    OwnedDib(const OwnedDib&) = delete;
    OwnedDib& operator=(const OwnedDib&) = delete;
    TDibHandle& get() { return h_; }

private:
    TDibHandle h_;
};

TEST(SharpenBands, WorkerThreadsGiveTheBytesOfOneSweep)
{
    std::mt19937 random(11);
    const struct {
        int w, h, radius;
        double strength;
        unsigned threads;
    } cases[] = {
        // Two million pixels make a band: 15 million make eight.
        {6000, 2500, 2, 0.18, 8},   // the program's radius, the float path
        {2001, 1499, 2, 0.18, 4},
        {1733, 1801, 1, 1.7, 3},
        {2100, 1200, 0, 0.5, 8},
        {2400, 1000, 5, -0.3, 5},   // softening, the integer path
        {30000, 90, 40, 0.6, 8},    // bands of 11 rows under a window of 81
        {30000, 12, 127, 0.4, 8},   // the largest radius; more window than picture
    };
    int banded = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.radius << " s" << c.strength << " on "
                                        << c.threads);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.w) * c.h);
        for (auto& p : pixels)
            p = random() & 0xFFFFFF;
        // Some smooth areas too, where ties of the rounding are common.
        for (int y = 0; y < c.h; y += 3)
            for (int x = 0; x < c.w / 4; ++x)
                pixels[static_cast<std::size_t>(y) * c.w + x] = 0x808080;
        auto fill = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * c.w + x]; };
        OwnedDib one(Make(TrueColourSpec(c.w, c.h), fill));
        OwnedDib many(Make(TrueColourSpec(c.w, c.h), fill));
        const std::vector<std::uint8_t> before = Bytes(one.get());
        SetRowBandThreads(1);
        SharpenDib(one.get(), c.radius, c.strength);
        SetRowBandThreads(c.threads);
        SharpenDib(many.get(), c.radius, c.strength);
        SetRowBandThreads(0);
        const std::vector<std::uint8_t> expected = Bytes(one.get());
        ASSERT_NE(expected, before) << "the picture changed";
        EXPECT_EQ(Bytes(many.get()), expected);
        ++banded;
    }
    EXPECT_EQ(banded, 7);
}

TEST(SharpenBands, OneChannelInBandsToo)
{
    auto fill = [](int x, int y) { return std::uint32_t(x * 2654435761u ^ y * 40503u) & 0xFFFFFF; };
    OwnedDib one(Make(TrueColourSpec(2001, 1200), fill));
    OwnedDib many(Make(TrueColourSpec(2001, 1200), fill));
    SetRowBandThreads(1);
    SharpenChannel(2, 1, 3, one.get(), 0.8, DibRowBytes(2001, 24));
    SetRowBandThreads(6);
    SharpenChannel(2, 1, 3, many.get(), 0.8, DibRowBytes(2001, 24));
    SetRowBandThreads(0);
    EXPECT_EQ(Bytes(many.get()), Bytes(one.get()));
}

}  // namespace
