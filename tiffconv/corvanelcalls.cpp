// Calls into Corvanel. See corvanelcalls.h.
//
// Built without Corvanel (a build of this library alone), the conversions
// fail, so such DIBs are refused with the conversion's message; the first
// row is then found from the header.
#include "tiffconv/corvanelcalls.h"

#include "platform/win/dib.h"

#if defined(MELVORAN_HAVE_CORVANEL)
#include "platform/corvanel/corvanel.h"
#endif

namespace melvoran {

#if defined(MELVORAN_HAVE_CORVANEL)
TDibHandle UncompressRle(TDibHandle h) { return DIBUncompressRLE(h); }
TDibHandle Convert16(TDibHandle h) { return DIB16Convert(h); }
TDibHandle Convert32(TDibHandle h) { return DIB32Convert(h); }
TDibHandle ColorOneBitTo4(TDibHandle h) { return DIB1ColorTo4(h); }
const void* FirstRow(const void* lockedDib) { return DIBFirstRow(lockedDib); }
#else
TDibHandle UncompressRle(TDibHandle) { return 0; }
TDibHandle Convert16(TDibHandle) { return 0; }
TDibHandle Convert32(TDibHandle) { return 0; }
TDibHandle ColorOneBitTo4(TDibHandle) { return 0; }
const void* FirstRow(const void* lockedDib)
{
    return static_cast<const std::uint8_t*>(lockedDib) + dib::PixelOffset(dib::GetInfoHeader(lockedDib));
}
#endif

}  // namespace melvoran
