// Writing a packed DIB as a TIFF file: Intel byte order, one image in
// strips, uncompressed, LZW or PackBits, with the IFD after the strips (20
// entries with the ColorMap of 4- and 8-bit files, 19 without it) and
// resolution in pixels per centimetre. The file is written beside the target
// and renamed over it when complete: a failure leaves the old file as it was.
//
// Older versions wrote 1- and 24-bit files with a twentieth entry of twelve
// zero bytes counted in the IFD; libtiff and ImageMagick refuse those, our
// reader skips the entry.
#pragma once

#include "tiffconv/melvoran.h"

#include <cstdint>

namespace melvoran {

// Strip layout of a write: rows per strip never wrap the SHORT field.
struct StripLayout {
    std::uint64_t rowBytes = 0;
    std::uint32_t rowsPerStrip = 0;
    std::uint64_t stripCount = 0;
};
StripLayout ComputeStripLayout(std::uint32_t bitCount, std::uint32_t width, std::uint32_t height,
                               std::uint32_t stripSizeKB);

// The body of ConvertDIBtoTIFEx.
int WriteTiff(const char* fileName, TDibHandle dib, TIFStruct* options);

}  // namespace melvoran
