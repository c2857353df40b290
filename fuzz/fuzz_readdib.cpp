// ReadDIB's parser on arbitrary bytes: it must return 0 or a sound block,
// never read outside the file, and leave no block behind. ReadDIB reads only
// as far as the headers say the picture goes: for an uncompressed file the
// bytes after that point must not change the picture.
#include "platform/corvanel/bmpfile.h"
#include "platform/win/dib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t live = win::LiveBlockCount();
    const TDibHandle h = corvanel::DibFromBmpBytes(std::span(data, size));
    if (h) {
        const void* p = GlobalLock(h);
        const BITMAPINFOHEADER info = dib::GetInfoHeader(p);
        Check(info.biSize == 40 && info.biHeight > 0 && dib::PixelOffset(info) + dib::ImageBytes(info) <= GlobalSize(h));
        const std::optional<std::uint64_t> used =
            corvanel::BmpFileBytes(std::span(data, std::min(size, corvanel::kBmpHeadBytes)));
        Check(used.has_value());
        const std::uint32_t compression = size >= 34 ? std::uint32_t(data[30] | data[31] << 8 | data[32] << 16) : 0;
        if (*used < size && compression != BI_RLE8 && compression != BI_RLE4) {
            const TDibHandle cut = corvanel::DibFromBmpBytes(std::span(data, static_cast<std::size_t>(*used)));
            Check(cut != 0 && GlobalSize(cut) == GlobalSize(h));
            Check(std::memcmp(GlobalLock(cut), p, GlobalSize(h)) == 0);
            GlobalUnlock(cut);
            GlobalFree(cut);
        }
        GlobalUnlock(h);
        GlobalFree(h);
    }
    Check(win::LiveBlockCount() == live);
    return 0;
}
