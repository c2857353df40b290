// PackBits (TIFF compression 32773, TIFF 6.0 section 9).
//
// The encoder keeps the choices our files have always had, unlike other encoders:
// two equal bytes always end a literal run, each row is encoded by itself,
// and a replicate run cut at 128 may leave a run of one byte that comes out
// as a literal header 0. The output is never more than twice the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvoran {

// Decodes one strip; reads at most srcCount bytes and writes at most dstSize
// (bytes after the ones written may be set to zero). Returns the bytes written.
std::size_t PackBitsDecode(const std::uint8_t* src, std::size_t srcCount, std::uint8_t* dst, std::size_t dstSize);

// Most bytes PackBitsEncode can write for count input bytes.
constexpr std::size_t PackBitsEncodeBound(std::size_t count) { return 2 * count; }

// Encodes count bytes made of rowCount rows of equal length (count / rowCount,
// whole bytes; a rest after the last whole row is encoded as a row of its
// own). Returns the bytes written, 0 when dstSize is below the bound.
std::size_t PackBitsEncode(const std::uint8_t* src, std::size_t count, std::size_t rowCount, std::uint8_t* dst,
                           std::size_t dstSize);

}  // namespace melvoran
