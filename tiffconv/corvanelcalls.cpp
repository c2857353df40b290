// Calls into Corvanel. See corvanelcalls.h.
#include "tiffconv/corvanelcalls.h"

#include "platform/corvanel/corvanel.h"

namespace melvoran {

TDibHandle UncompressRle(TDibHandle h) { return DIBUncompressRLE(h); }
TDibHandle Convert16(TDibHandle h) { return DIB16Convert(h); }
TDibHandle Convert32(TDibHandle h) { return DIB32Convert(h); }
TDibHandle ColorOneBitTo4(TDibHandle h) { return DIB1ColorTo4(h); }
// Takes the pointer from a locked block, not the handle, and the result points into that block, so
// keep it locked while reading rows.
const void* FirstRow(const void* lockedDib) { return DIBFirstRow(lockedDib); }

}  // namespace melvoran
