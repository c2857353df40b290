// libFuzzer target for the TIFF reader behind ConvertTIFtoDIB: any bytes are
// either refused with texts or give a DIB whose header matches its block, and
// no block is left behind either way.
//
// The picture cap is 64 MB: a picture of that size decodes within a fraction
// of a second, so the run keeps its pace and one input cannot take its
// memory. Larger pictures only change the sizes; the test
// TiffReader.PictureTheStripDataCannotHoldIsRefused reads the sizes above the
// cap (a 110-byte file asking for 2 GiB) with the reader's own cap.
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
    const std::size_t live = win::LiveBlockCount();
    const melvoran::TiffReadOutcome out = melvoran::ReadTiff(std::span(data, size), kFuzzDibCap);
    if (!out.dib) {
        Check(!out.messages.isEmpty());
        Check(win::LiveBlockCount() == live);
        return 0;
    }
    const void* p = GlobalLock(out.dib);
    const BITMAPINFOHEADER h = dib::GetInfoHeader(p);
    Check(h.biSize == 40 && h.biWidth > 0 && h.biHeight > 0);
    Check(dib::PixelOffset(h) + dib::ImageBytes(h) == GlobalSize(out.dib));
    GlobalUnlock(out.dib);
    GlobalFree(out.dib);
    Check(win::LiveBlockCount() == live);
    return 0;
}
