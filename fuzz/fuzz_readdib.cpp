// ReadDIB's parser on arbitrary bytes: it must return 0 or a sound block,
// never read outside the file, and leave no block behind.
#include "platform/corvanel/bmpfile.h"
#include "platform/win/dib.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t live = win::LiveBlockCount();
    const TDibHandle h = corvanel::DibFromBmpBytes(std::span(data, size));
    if (h) {
        const void* p = GlobalLock(h);
        const BITMAPINFOHEADER info = dib::GetInfoHeader(p);
        if (info.biSize != 40 || info.biHeight <= 0 || dib::PixelOffset(info) + dib::ImageBytes(info) > GlobalSize(h))
            std::abort();
        GlobalUnlock(h);
        GlobalFree(h);
    }
    if (win::LiveBlockCount() != live)
        std::abort();
    return 0;
}
