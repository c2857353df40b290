// BMP file bytes to a DIB block; ReadDIB's core, open to the fuzzer and tests,
// and the size check of a BMP file from its headers alone.
#pragma once

#include "platform/win/globalmem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvanel {

// Largest BMP file read: no picture block can be larger uncompressed, and an
// RLE file is smaller than its picture.
inline constexpr std::uint64_t kMaxBmpFileBytes = std::uint64_t{2} << 30;

inline constexpr std::uint32_t kBmpFileHeaderSize = 14;

TDibHandle DibFromBmpBytes(std::span<const std::uint8_t> file);

// The file header, the largest info header and the masks after a 40-byte one.
inline constexpr std::size_t kBmpHeadBytes = kBmpFileHeaderSize + 124 + 12;

// From the first bytes of a file (kBmpHeadBytes or all of a shorter one): the
// most bytes of the file its picture can use, headers included; nullopt when
// the headers are not those of a BMP file we read, or describe a picture
// above the cap.
std::optional<std::uint64_t> BmpFileBytes(std::span<const std::uint8_t> head);

}  // namespace corvanel
