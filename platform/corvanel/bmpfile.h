// BMP file bytes to a DIB block; ReadDIB's core, open to the fuzzer and tests;
// the same read from a stream; and the sizes of a BMP file and of its block
// from its headers alone.
#pragma once

#include "platform/win/globalmem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace corvanel {

// Largest BMP file read: no picture block can be larger uncompressed, and an
// RLE file is smaller than its picture.
inline constexpr std::uint64_t kMaxBmpFileBytes = std::uint64_t{2} << 30;

inline constexpr std::uint32_t kBmpFileHeaderSize = 14;

TDibHandle DibFromBmpBytes(std::span<const std::uint8_t> file);

// Gives up to `bytes` bytes of a file, in order, into `into`: the count
// given (fewer only at its end, 0 there), or -1 when reading failed.
using BmpReader = std::function<std::int64_t(std::uint8_t* into, std::size_t bytes)>;

// The same reader over a file read in order: the headers are checked and the
// picture block is made before any pixel is read, and the rows are read
// straight into it (a job member goes from the archive into its block).
// Reads no further than the picture needs.
TDibHandle DibFromBmpStream(const BmpReader& read);

// The file header, the largest info header and the masks after a 40-byte one.
inline constexpr std::size_t kBmpHeadBytes = kBmpFileHeaderSize + 124 + 12;

// From the first bytes of a file (kBmpHeadBytes or all of a shorter one): the
// most bytes of the file its picture can use, headers included; nullopt when
// the headers are not those of a BMP file we read, or describe a picture
// above the cap.
std::optional<std::uint64_t> BmpFileBytes(std::span<const std::uint8_t> head);

// From the same first bytes: the size of the picture block the reader makes
// of the file; nullopt when it reads no picture of these headers.
std::optional<std::uint64_t> BmpBlockBytes(std::span<const std::uint8_t> head);

// A block as WriteDIB writes it: the 14-byte file header, then the block's
// own bytes as far as the picture goes (the header, the colour table and the
// rows), which stay where they are while the block lives.
struct BmpFileParts {
    std::array<std::uint8_t, kBmpFileHeaderSize> header{};
    std::span<const std::uint8_t> dib;
};
std::optional<BmpFileParts> BmpFileOf(TDibHandle h);

}  // namespace corvanel
