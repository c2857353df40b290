// Helpers of the TIFF tests: a small TIFF file builder for either byte order,
// DIB pictures made by the test, rows read back, and the libtiff tools and
// ImageMagick run as independent peers.
#pragma once

#include "platform/win/dib.h"
#include "platform/win/globalmem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tifftest {

using Bytes = std::vector<std::uint8_t>;

struct Tag {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG, 5 RATIONAL
    std::vector<std::uint32_t> values;  // RATIONAL: numerator, denominator pairs
    std::optional<std::uint32_t> count; // when it differs from the values
};

// A TIFF file: header, the strips, the out-of-line values, then the IFD.
// StripOffsets and StripByteCounts are added from the strips unless tags
// already hold them (with noStrips none are added).
struct TiffBuilder {
    bool big = false;
    std::vector<Tag> tags;
    std::vector<Bytes> strips;
    bool noStrips = false;

    TiffBuilder& add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values)
    {
        tags.push_back(Tag{tag, type, std::move(values), std::nullopt});
        return *this;
    }
    Bytes build() const;
};

// A simple image: width, height, bits, samples, photometric, compression 1,
// rows per strip; the raw rows (unpadded) cut into strips.
TiffBuilder SimpleTiff(std::uint32_t width, std::uint32_t height, unsigned bits, unsigned samples,
                       unsigned photometric, const Bytes& rows, std::uint32_t rowsPerStrip, bool big = false);

// Rows of pseudo-random picture bytes, unpadded; the padding bits of the last
// byte of a 1- and 4-bit row are zero.
Bytes PictureRows(std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel, std::uint32_t seed);

// A DIB made from unpadded top-down rows, with a colour table.
TDibHandle MakeDib(std::uint32_t width, std::uint32_t height, unsigned bits, const Bytes& rows,
                   const std::vector<RGBQUAD>& colors = {}, std::int32_t pelsPerMeter = 3937);
// The unpadded rows of a DIB, top-down.
Bytes DibRows(TDibHandle h);
BITMAPINFOHEADER DibHeader(TDibHandle h);
std::vector<RGBQUAD> DibColors(TDibHandle h);
// The picture as RGB bytes, top-down (colour table applied).
Bytes DibRgb(TDibHandle h);

// Runs a program; output of stdout and stderr, exit code.
struct RunResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
RunResult Run(const QString& program, const QStringList& args);

std::vector<RGBQUAD> GreyRamp(unsigned bits);
std::vector<RGBQUAD> RandomPalette(unsigned count, std::uint32_t seed);

}  // namespace tifftest
