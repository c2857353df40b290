// The packed DIB as the program keeps pictures in movable blocks: a 40-byte
// BITMAPINFOHEADER, the colour table (for 1, 4 and 8 bits), then the pixel
// rows bottom-up, each padded to 4 bytes.
//
// The header is read and written field by field (little-endian), never by
// laying a struct over the block.
#pragma once

#include "platform/win/globalmem.h"

#include <cstddef>
#include <cstdint>

struct BITMAPINFOHEADER {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // positive: bottom-up rows
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;

    friend bool operator==(const BITMAPINFOHEADER&, const BITMAPINFOHEADER&) = default;
};

struct RGBQUAD {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;

    friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};

inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_BITFIELDS = 3;

namespace dib {

// Reads the first 40 bytes of a locked DIB.
BITMAPINFOHEADER GetInfoHeader(const void* dib);
// Writes h as the first 40 bytes.
void PutInfoHeader(void* dib, const BITMAPINFOHEADER& h);

// Bytes of one row, padded to 4; 64-bit so no width overflows.
inline std::uint64_t RowBytes(std::int64_t width, std::uint32_t bitCount)
{
    if (width < 0)
        width = -width;
    return (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
}

// Entries of the colour table: biClrUsed when set, else 2^bits for 1, 4 and 8
// bits, else 0.
std::uint32_t ColorCount(const BITMAPINFOHEADER& h);
// Bytes from the start of the DIB to the first pixel row (header, colour
// table, and the three masks of a 40-byte header with bit fields).
std::uint64_t PixelOffset(const BITMAPINFOHEADER& h);
// Bytes of all rows of an uncompressed DIB.
std::uint64_t ImageBytes(const BITMAPINFOHEADER& h);

RGBQUAD GetColor(const void* dib, std::uint32_t index);
void PutColor(void* dib, std::uint32_t index, const RGBQUAD& c);

// A new zero-filled block for an uncompressed DIB of this size and depth with
// its header filled in (biSizeImage, biClrUsed 0, colour table all zero); 0
// when the size is not sane or the memory is not there.
TDibHandle Allocate(std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                    std::int32_t xPelsPerMeter = 0, std::int32_t yPelsPerMeter = 0);

// Largest picture block the program makes (bytes); far above an A3 page at
// 1200 dpi in true colour, far below what would take the machine down.
inline constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{2} << 30;

}  // namespace dib
