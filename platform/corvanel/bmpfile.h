// BMP file bytes to a DIB block; ReadDIB's core, open to the fuzzer and tests.
#pragma once

#include "platform/win/globalmem.h"

#include <cstdint>
#include <span>

namespace corvanel {

// Largest BMP file read: no picture block can be larger uncompressed, and an
// RLE file is smaller than its picture.
inline constexpr std::uint64_t kMaxBmpFileBytes = std::uint64_t{2} << 30;

inline constexpr std::uint32_t kBmpFileHeaderSize = 14;

TDibHandle DibFromBmpBytes(std::span<const std::uint8_t> file);

}  // namespace corvanel
