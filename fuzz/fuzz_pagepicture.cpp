// A page picture given an arbitrary block (as from the scanner or the
// clipboard): taking it over, rendering it for screen and printer in every
// colour mode, mirrored and turned, and drawing part of it must never read
// outside a block, and freeing the picture must leave no block behind.
#include "engine/pagepicture.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t flags = data[1];
    data += 2;
    size -= 2;
    // An RLE block of a few bytes may stand for gigabytes of pixels, which is
    // a sound picture but no quick fuzz run.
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
            page.SetSharpness(flags & 8 ? 80 : 50);
            page.SetGamma(flags & 16 ? 30 : 50);
            page.Render(0.01, 0.01, (flags >> 5) & 1, 1);
            page.DrawTo(nullptr, nullptr, TRect{-3, -2, page.PixelWidth() + 5, page.PixelHeight() + 1},
                        TRect{0, 0, 17, 13}, (flags >> 6) & 1, 0);
            page.Render(0.01, 0.01, (flags >> 5) & 1, 0);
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
