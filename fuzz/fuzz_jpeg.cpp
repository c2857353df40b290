// The JPEG reader on arbitrary bytes: 0 or a sound block, no block left
// behind, the process never ended by libjpeg. Pictures above one megapixel
// are refused here to keep every run short; the checks before that limit are
// the ones a real file meets, and Sandaro.PicturesAboveTheFuzzCap reads the
// sizes above it.
#include "platform/sandaro/sandaro.h"
#include "platform/win/dib.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t live = win::LiveBlockCount();
    const TDibHandle h = sandaro::DibFromJpegBytes(std::span(data, size), std::uint64_t{1} << 20);
    if (h) {
        const void* p = GlobalLock(h);
        const BITMAPINFOHEADER info = dib::GetInfoHeader(p);
        if (info.biSize != 40 || (info.biBitCount != 8 && info.biBitCount != 24) ||
            dib::PixelOffset(info) + dib::ImageBytes(info) > GlobalSize(h))
            std::abort();
        GlobalUnlock(h);
        GlobalFree(h);
    }
    if (win::LiveBlockCount() != live)
        std::abort();
    return 0;
}
