// libFuzzer target for the TIFF reader behind ConvertTIFtoDIB: any bytes are
// either refused with texts or give a DIB whose header matches its block.
// The picture cap is lowered so that one input cannot take the run's memory.
#include "tiffconv/tiffreader.h"

#include "platform/win/dib.h"
#include "platform/win/globalmem.h"

#include <cstdlib>
#include <span>

namespace {

constexpr std::uint64_t kFuzzDibCap = 64ull << 20;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const melvoran::TiffReadOutcome out = melvoran::ReadTiff(std::span(data, size), kFuzzDibCap);
    if (!out.dib) {
        Check(!out.messages.isEmpty());
        return 0;
    }
    const void* p = GlobalLock(out.dib);
    const BITMAPINFOHEADER h = dib::GetInfoHeader(p);
    Check(h.biSize == 40 && h.biWidth > 0 && h.biHeight > 0);
    Check(dib::PixelOffset(h) + dib::ImageBytes(h) == GlobalSize(out.dib));
    GlobalUnlock(out.dib);
    GlobalFree(out.dib);
    return 0;
}
