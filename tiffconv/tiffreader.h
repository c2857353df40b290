// Reading the first image of a TIFF file into a packed DIB: uncompressed,
// LZW and PackBits strips of bilevel, grey, palette and RGB images in either
// byte order (TIFF 6.0 baseline, without CCITT, JPEG, tiles or planes).
//
// The core works on bytes in memory and returns the German texts the user
// is to see, in order; ConvertTIFtoDIB (melvoran.h) shows them.
#pragma once

#include "platform/win/dib.h"
#include "platform/win/globalmem.h"

#include <QStringList>

#include <cstdint>
#include <span>

namespace melvoran {

struct TiffReadOutcome {
    TDibHandle dib = 0;     // 0 when the file was refused
    QStringList messages;   // every text to show, in order (also with a picture)
};

// The largest file the reader takes in one piece (a bound, not a promise).
inline constexpr std::uint64_t kMaxTiffFileBytes = dib::kMaxBlockBytes;

// Reads the first image; maxDibBytes caps the picture block (tests and the
// fuzzer set it lower).
TiffReadOutcome ReadTiff(std::span<const std::uint8_t> file, std::uint64_t maxDibBytes = dib::kMaxBlockBytes);

// Reads the file whole, then ReadTiff; the texts of a failed read included.
TiffReadOutcome ReadTiffFile(const QString& path);

// Pixels per metre from a resolution numerator and denominator and the
// ResolutionUnit, computed exactly in integers (0 when out of range).
std::int32_t PelsPerMeter(bool present, std::uint32_t numerator, std::uint32_t denominator, unsigned unit);

}  // namespace melvoran
