// Writing a packed DIB as a TIFF file: Intel byte order, one image in
// strips, uncompressed, LZW or PackBits, with a 20-entry IFD after the
// strips (the twentieth entry all zeros for 1- and 24-bit files, as the
// library's files have always had it) and resolution in pixels per centimetre.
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
