// TIFF LZW (compression 5), the variant of TIFF 6.0 section 13: codes packed
// most significant bit first, 256 Clear, 257 EOI, 258 the first free code,
// the width growing "one code early" (9 bits up to the code that makes entry
// 510, then 10, 11 after 1022, 12 after 2046). Old-style LSB-first streams
// are not read.
//
// Decisions beyond the format:
// - The decoder is bounded by its destination: it stops, with success, as
//   soon as the destination is full, so a trailing EOI written in a width
//   other than the one it expects (as older writers did) does no harm.
// - A first code after Clear (or at the start) of 258 or more, or any code
//   above the next free code, is invalid. No entry is made beyond 4095 and no
//   code is wider than 12 bits.
// - The encoder looks strings up in a hash table; its output is byte for byte
//   that of the classic 12-child-slot lookup with a linear scan behind it,
//   which finds the same unique (prefix, byte) entry. It clears the table
//   lazily: only when a string fails to match while the next free code is
//   4094.
// - The encoder writes EOI in the width the decoder will expect after the
//   final code (one more bit when that code would have filled the width).
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvoran {

inline constexpr unsigned kLzwClear = 256;
inline constexpr unsigned kLzwEoi = 257;
inline constexpr unsigned kLzwFirstFree = 258;
inline constexpr unsigned kLzwNoCode = 4096;

// Width in which the encoder writes its next code for a next free code.
constexpr int LZWCodeWidth(unsigned nextFree)
{
    if (nextFree & 0x800)
        return 12;
    if (nextFree & 0x400)
        return 11;
    if (nextFree & 0x200)
        return 10;
    return 9;
}

struct LzwDecodeResult {
    bool ok = true;          // false: an invalid code stopped the strip
    unsigned badCode = 0;    // the invalid code when !ok
    std::size_t written = 0; // bytes written to the destination
};

// Decodes one strip. Never reads past srcCount bytes nor writes past dstSize;
// bytes of the destination after the ones written may be set to zero.
LzwDecodeResult LZWDecode(const std::uint8_t* src, std::size_t srcCount, std::uint8_t* dst, std::size_t dstSize);

// Most bytes LZWEncode can write for count input bytes.
std::size_t LZWEncodeBound(std::size_t count);

// Encodes one strip; returns the bytes written, 0 when dstSize is below
// LZWEncodeBound(count).
std::size_t LZWEncode(const std::uint8_t* src, std::size_t count, std::uint8_t* dst, std::size_t dstSize);

}  // namespace melvoran
