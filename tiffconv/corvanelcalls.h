// The conversions of the DIB helper library Corvanel that the writer uses.
// Each takes a block, leaves it as it was and returns a new one (0 on failure).
#pragma once

#include "platform/win/globalmem.h"

namespace melvoran {

TDibHandle UncompressRle(TDibHandle h);
TDibHandle Convert16(TDibHandle h);
TDibHandle Convert32(TDibHandle h);
TDibHandle ColorOneBitTo4(TDibHandle h);
const void* FirstRow(const void* lockedDib);

}  // namespace melvoran
