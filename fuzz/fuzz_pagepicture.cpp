// A page picture given an arbitrary block (as from the scanner or the
// clipboard): taking it over, rendering it for screen and printer in every
// colour mode, with every adjustment (brightness, contrast, saturation,
// gamma, sharpening and softening) at any slider value and at any scale,
// mirrored and turned, and drawing part of it must never read outside a
// block, and freeing the picture must leave no block behind.
//
// Input: the colour mode, flags (turn, mirror, grey printer, ...), the five
// slider values, the horizontal and vertical scale; then the block.
#include "engine/pagepicture.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kHead = 9;

// Pane pixels per 1/100 mm: from 1/25600 up to 0.02, twice the scale of a
// full A4 page on a large screen. Larger scales only make larger display
// bitmaps (the picture caps them at 8192 pixels a side), which cost the run
// time, not new paths.
double Scale(std::uint8_t b) { return (b + 1) / 12800.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHead)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t flags = data[1];
    const std::uint8_t* sliders = data + 2;
    const double scaleX = Scale(data[7]);
    const double scaleY = Scale(data[8]);
    data += kHead;
    size -= kHead;
    // An RLE block of a few bytes may stand for gigabytes of pixels, which is
    // a sound picture but no quick fuzz run: four megapixels at most. Pages
    // of full size are PagePictureFiles.FullA4PageAt600DpiLoadsAndDisplays.
    if (size >= 12) {
        std::int32_t w, h;
        std::memcpy(&w, data + 4, 4);
        std::memcpy(&h, data + 8, 4);
        if (std::abs(std::int64_t{w} * std::int64_t{h}) > (std::int64_t{1} << 22))
            return 0;
    }
    const std::size_t live = win::LiveBlockCount();
    {
        const TDibHandle h = GlobalAlloc(GHND, size);
        if (!h)
            return 0;
        std::memcpy(GlobalLock(h), data, size);
        GlobalUnlock(h);
        TDIB page(0, 0, flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, static_cast<std::uint8_t>(mode % 6), 0);
        if (page.AssignDib(h)) {
            // Slider values 0..100, 50 neutral; below 50 sharpness softens.
            page.SetBrightness(sliders[0] % 101);
            page.SetContrast(sliders[1] % 101);
            page.SetSaturation(sliders[2] % 101);
            page.SetGamma(sliders[3] % 101);
            page.SetSharpness(sliders[4] % 101);
            const std::uint8_t grey = (flags >> 5) & 1;
            page.Render(scaleX, scaleY, grey, 1);
            page.DrawTo(nullptr, nullptr, TRect{-3, -2, page.PixelWidth() + 5, page.PixelHeight() + 1},
                        TRect{0, 0, 17, 13}, (flags >> 6) & 1, 0);
            page.Render(scaleX, scaleY, grey, 0);
            QImage paper(40, 30, QImage::Format_RGB32);
            QPainter printer(&paper);
            page.DrawTo(nullptr, &printer, TRect{1, 1, page.PixelWidth(), page.PixelHeight() + 4},
                        TRect{2, 3, 30, 25}, 0, 1);
            const TDibHandle copy = page.CopyProcessedDib();
            if (copy)
                GlobalFree(copy);
        }
    }
    if (win::LiveBlockCount() != live)
        std::abort();
    return 0;
}
