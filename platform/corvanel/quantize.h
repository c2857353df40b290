// 24 -> 8 bits in colour: median cut over a 15-bit histogram, palette entries
// the mean colour of their box, and an inverse lookup table from every 15-bit
// colour to its nearest entry. Deterministic: the same picture always gives
// the same palette and pixels.
#pragma once

#include "platform/corvanel/dibview.h"

namespace corvanel {

TDibHandle QuantizeTo8(const DibView& source);

}  // namespace corvanel
