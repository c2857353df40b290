// TIFF reader. See tiffreader.h.
//
// Everything taken from the file is bounds-checked: an IFD, entry, value,
// strip table or colour map outside the file counts as a missing tag; sizes
// are 64-bit. A picture larger than its strip data can decode to is refused
// before anything is allocated; within that bound, strip bytes missing from
// the file read as zeros.
//
// Reading costs time linear in the file's size: a strip's decoding stops when
// it has produced its rows or read the most input those rows can need, so
// strips that all point at the same run of bytes that decode to nothing
// (PackBits no-ops, LZW Clear codes) cannot make every strip scan the file.
#include "tiffconv/tiffreader.h"

#include "tiffconv/lzw.h"
#include "tiffconv/packbits.h"

#include "platform/win/regularfile.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace melvoran {
namespace {

constexpr unsigned kShort = 3;

// The file block with its byte order; every number of the file goes through
// GetTIFWord and GetTIFLong, which fail outside the block.
class TiffBytes {
public:
    TiffBytes(std::span<const std::uint8_t> data, bool big) : d_(data), big_(big) {}

    std::optional<std::uint16_t> GetTIFWord(std::uint64_t pos) const
    {
        if (pos > d_.size() || d_.size() - pos < 2)
            return std::nullopt;
        const std::uint8_t* p = d_.data() + pos;
        return static_cast<std::uint16_t>(big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    std::optional<std::uint32_t> GetTIFLong(std::uint64_t pos) const
    {
        if (pos > d_.size() || d_.size() - pos < 4)
            return std::nullopt;
        const std::uint8_t* p = d_.data() + pos;
        if (big_)
            return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    bool contains(std::uint64_t pos, std::uint64_t bytes) const
    {
        return pos <= d_.size() && bytes <= d_.size() - pos;
    }
    std::uint64_t size() const { return d_.size(); }
    const std::uint8_t* data() const { return d_.data(); }

private:
    std::span<const std::uint8_t> d_;
    bool big_;
};

// A strip table: where its values lie and how wide they are.
struct StripTable {
    bool present = false;
    std::uint32_t count = 0;
    std::uint64_t position = 0;
    unsigned entryBytes = 4;

    std::uint64_t entry(const TiffBytes& f, std::uint32_t i) const
    {
        const std::uint64_t pos = position + std::uint64_t{i} * entryBytes;
        if (entryBytes == 2)
            return f.GetTIFWord(pos).value_or(0);
        return f.GetTIFLong(pos).value_or(0);
    }
};

struct Rational {
    bool present = false;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// The image description, with the defaults of an absent tag.
struct ImageDescription {
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    unsigned bitsPerSample = 1;
    unsigned compression = 1;
    unsigned photometric = 0;
    unsigned fillOrder = 1;
    StripTable offsets;
    unsigned samplesPerPixel = 1;
    std::optional<std::uint32_t> rowsPerStrip;
    StripTable byteCounts;
    Rational xResolution;
    Rational yResolution;
    unsigned planar = 1;
    unsigned resolutionUnit = 2;
    unsigned predictor = 1;
    std::optional<std::uint32_t> colorMapOffset;
    std::uint32_t colorMapCount = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    unsigned extraSamples = 0;
};

// Where a value of count x size bytes lies: in the field itself when it
// fits, else at the offset the field holds; nullopt outside the file.
std::optional<std::uint64_t> ValuePosition(const TiffBytes& f, std::uint64_t field, std::uint64_t count,
                                           unsigned size)
{
    const std::uint64_t bytes = count * size;
    std::uint64_t pos = field;
    if (bytes > 4) {
        const auto off = f.GetTIFLong(field);
        if (!off)
            return std::nullopt;
        pos = *off;
    }
    if (!f.contains(pos, bytes))
        return std::nullopt;
    return pos;
}

void ReadEntry(const TiffBytes& f, std::uint64_t entry, ImageDescription& d)
{
    const auto tag = f.GetTIFWord(entry);
    const auto type = f.GetTIFWord(entry + 2);
    const auto count = f.GetTIFLong(entry + 4);
    if (!tag || !type || !count)
        return;
    const std::uint64_t field = entry + 8;
    auto shortValue = [&]() { return f.GetTIFWord(field); };
    auto shortOrLong = [&]() -> std::optional<std::uint32_t> {
        if (*type == kShort)
            return f.GetTIFWord(field);
        return f.GetTIFLong(field);
    };
    auto strips = [&](StripTable& t) {
        const unsigned size = *type == kShort ? 2 : 4;
        const auto pos = ValuePosition(f, field, *count, size);
        if (!pos)
            return;
        t = StripTable{true, *count, *pos, size};
    };
    auto rational = [&](Rational& r) {
        const auto off = f.GetTIFLong(field);
        if (!off)
            return;
        const auto num = f.GetTIFLong(*off);
        const auto den = f.GetTIFLong(std::uint64_t{*off} + 4);
        if (num && den)
            r = Rational{true, *num, *den};
    };
    auto assign = [](auto& target, auto value) {
        if (value)
            target = *value;
    };

    switch (*tag) {
    case 256: assign(d.width, shortOrLong()); break;
    case 257: assign(d.length, shortOrLong()); break;
    case 258:
        if (*count == 1) {
            assign(d.bitsPerSample, shortValue());
        } else if (const auto pos = ValuePosition(f, field, *count, 2)) {
            unsigned bits = 0;
            if (*count >= 3) {
                bits = 8;
                for (int i = 0; i < 3; ++i)
                    if (f.GetTIFWord(*pos + 2 * i).value_or(0) != 8)
                        bits = 0;
            }
            d.bitsPerSample = bits;
        }
        break;
    case 259: assign(d.compression, shortValue()); break;
    case 262: assign(d.photometric, shortValue()); break;
    case 266: assign(d.fillOrder, shortValue()); break;
    case 273: strips(d.offsets); break;
    case 277: assign(d.samplesPerPixel, shortValue()); break;
    case 278:
        if (const auto v = shortOrLong()) {
            // 0 and 0xFFFFFFFF both mean "all rows in one strip".
            if (*v == 0 || *v == 0xFFFFFFFFu)
                d.rowsPerStrip.reset();
            else
                d.rowsPerStrip = *v;
        }
        break;
    case 279: strips(d.byteCounts); break;
    case 282: rational(d.xResolution); break;
    case 283: rational(d.yResolution); break;
    case 284: assign(d.planar, shortValue()); break;
    case 296: assign(d.resolutionUnit, shortValue()); break;
    case 317: assign(d.predictor, shortValue()); break;
    case 320:
        if (const auto off = f.GetTIFLong(field)) {
            d.colorMapOffset = *off;
            d.colorMapCount = *count;
        }
        break;
    case 322: assign(d.tileWidth, shortOrLong()); break;
    case 323: assign(d.tileLength, shortOrLong()); break;
    case 338:
        if (const auto pos = ValuePosition(f, field, *count == 0 ? 1 : *count, 2))
            assign(d.extraSamples, f.GetTIFWord(*pos));
        break;
    default: break;
    }
}

// Row layout of a decoded picture.
struct Layout {
    unsigned depth = 0;            // DIB bits per pixel
    std::uint64_t rowLength = 0;   // unpadded bytes of a row in a strip
    std::uint64_t stride = 0;      // padded bytes of a DIB row
    unsigned colors = 0;
};

// The most bytes one byte of strip data can decode to: uncompressed 1; a
// PackBits run of 128 equal bytes takes 2; an LZW code of 12 bits names a
// string of at most 3839 bytes (one byte longer per table entry from 258 to
// 4095), 2559.3 per byte. 0 for a compression the decoders refuse.
std::uint64_t MaxExpansion(unsigned compression)
{
    switch (compression) {
    case 1: return 1;
    case 32773: return 64;
    case 5: return 2560;
    default: return 0;
    }
}

// The most strip bytes that can be needed for n decoded bytes; what lies
// beyond decodes to nothing. PackBits: literal runs of one byte take 2 bytes
// per byte. LZW: every code but Clear and EOI gives at least one byte, so a
// byte costs at most a 12-bit code and a Clear before it, 21 bits; 8 more
// bytes for the first Clear and EOI.
std::uint64_t StripInputLimit(unsigned compression, std::uint64_t n)
{
    return compression == 5 ? 3 * n + 8 : compression == 32773 ? 2 * n : n;
}

void UndoPredictor(std::uint8_t* row, std::uint64_t length, unsigned bytesPerPixel)
{
    for (std::uint64_t i = bytesPerPixel; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bytesPerPixel]);
}

// Predictor and colour order of a row in its place in the DIB.
void FinishRow(std::uint8_t* row, const Layout& l, bool predict)
{
    if (predict)
        UndoPredictor(row, l.rowLength, l.depth == 24 ? 3 : 1);
    if (l.depth == 24)
        for (std::uint64_t x = 0; x + 2 < l.rowLength; x += 3)
            std::swap(row[x], row[x + 2]);
}

// A strip's DIB rows are adjacent in the block, its first row last. The
// decoder wrote the rows there unpadded, first row first: reverse their
// order, then spread them to the padded stride from the last one down (a
// row only moves up, over rows already moved) and clear the padding.
void PlaceDecodedRows(std::uint8_t* region, std::uint64_t rows, const Layout& l, bool predict)
{
    const std::uint64_t n = l.rowLength;
    for (std::uint64_t a = 0, b = rows - 1; a < b; ++a, --b) {
        std::uint8_t* x = region + a * n;
        std::uint8_t* y = region + b * n;
        std::uint8_t block[1024];
        for (std::uint64_t done = 0; done < n; done += sizeof block) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, n - done));
            std::memcpy(block, x + done, k);
            std::memcpy(x + done, y + done, k);
            std::memcpy(y + done, block, k);
        }
    }
    if (l.stride != n) {
        for (std::uint64_t j = rows; j-- > 0;) {
            std::memmove(region + j * l.stride, region + j * n, static_cast<std::size_t>(n));
            std::memset(region + j * l.stride + n, 0, static_cast<std::size_t>(l.stride - n));
        }
    }
    for (std::uint64_t j = 0; j < rows; ++j)
        FinishRow(region + j * l.stride, l, predict);
}

// Strip i's offset and the bytes of the file from there on (0 outside it).
struct StripSource {
    const std::uint8_t* data = nullptr;
    std::uint64_t available = 0;
    std::uint64_t count = 0;  // its StripByteCounts entry, 0 without one
};

StripSource Strip(const TiffBytes& f, const ImageDescription& d, std::uint64_t i)
{
    StripSource s;
    if (i >= d.offsets.count)
        return s;
    const std::uint64_t offset = d.offsets.entry(f, static_cast<std::uint32_t>(i));
    s.count = i < d.byteCounts.count ? d.byteCounts.entry(f, static_cast<std::uint32_t>(i)) : 0;
    if (offset < f.size()) {
        s.data = f.data() + offset;
        s.available = f.size() - offset;
    }
    return s;
}

struct StripGeometry {
    std::uint64_t rowsPerStrip = 0;
    std::uint64_t count = 0;
    std::uint64_t rows(std::uint64_t i, std::uint64_t height) const
    {
        return std::min(rowsPerStrip, height - i * rowsPerStrip);
    }
};

StripGeometry Geometry(const ImageDescription& d)
{
    StripGeometry g;
    const std::uint64_t height = d.length;
    g.rowsPerStrip = std::min<std::uint64_t>(d.rowsPerStrip.value_or(d.length), height);
    g.count = (height + g.rowsPerStrip - 1) / g.rowsPerStrip;
    return g;
}

// Can the strip data produce the picture's bytes at the coding's largest
// expansion? Strips may share bytes, so the data counts at most the file.
bool StripDataCanHoldThePicture(const TiffBytes& f, const ImageDescription& d, const Layout& l)
{
    const std::uint64_t expansion = MaxExpansion(d.compression);
    if (expansion == 0)
        return true;  // the decoder refuses the compression with its own texts
    const StripGeometry g = Geometry(d);
    const std::uint64_t named = std::min<std::uint64_t>(g.count, d.offsets.count);
    std::uint64_t data = 0;
    for (std::uint64_t i = 0; i < named && data < f.size(); ++i) {
        const StripSource s = Strip(f, d, i);
        const std::uint64_t wanted = d.compression == 1 ? g.rows(i, d.length) * l.rowLength : s.count;
        data += std::min(wanted, s.available);
    }
    data = std::min<std::uint64_t>(data, f.size());
    return std::uint64_t{d.length} * l.rowLength <= data * expansion;
}

// DecodeStrips1/4/8/24 in one: they differ only in the row layout and in
// what they do with Compression 2 and Predictor 2. Each strip is decoded
// straight into its rows of the zero-filled picture; a strip the tables do
// not name, or one outside the file, stays zero.
bool DecodeStrips(const TiffBytes& f, const ImageDescription& d, const Layout& l, std::uint8_t* pixels,
                  QStringList& messages)
{
    if (d.compression == 2) {
        messages << (l.depth == 1 ? QStringLiteral("CCITT-Komprimierung wird nicht unterstützt!")
                                  : QStringLiteral("Unbekanntes Komprimierungsformat!"));
        return false;
    }
    if (d.compression != 1 && d.compression != 5 && d.compression != 32773) {
        messages << QStringLiteral("Unbekanntes Komprimierungsformat!");
        return false;
    }
    const std::uint64_t height = d.length;
    const StripGeometry g = Geometry(d);
    const bool predict = d.predictor == 2 && (l.depth == 8 || l.depth == 24);
    const std::uint64_t named = std::min<std::uint64_t>(g.count, d.offsets.count);

    for (std::uint64_t i = 0; i < named; ++i) {
        const StripSource s = Strip(f, d, i);
        if (s.available == 0)
            continue;
        const std::uint64_t firstRow = i * g.rowsPerStrip;
        const std::uint64_t rows = g.rows(i, height);
        std::uint8_t* region = pixels + (height - firstRow - rows) * l.stride;

        if (d.compression == 1) {
            for (std::uint64_t j = 0; j < rows && j * l.rowLength < s.available; ++j) {
                std::uint8_t* row = region + (rows - 1 - j) * l.stride;
                const std::uint64_t n = std::min(l.rowLength, s.available - j * l.rowLength);
                std::memcpy(row, s.data + j * l.rowLength, static_cast<std::size_t>(n));
                FinishRow(row, l, predict);
            }
            continue;
        }
        const std::uint64_t expected = rows * l.rowLength;
        const std::size_t input = static_cast<std::size_t>(
            std::min({s.count, s.available, StripInputLimit(d.compression, expected)}));
        if (d.compression == 5) {
            const LzwDecodeResult r = LZWDecode(s.data, input, region, static_cast<std::size_t>(expected));
            if (!r.ok)
                messages << QStringLiteral("Ungültiger LZW-Code %1!").arg(r.badCode);
        } else {
            PackBitsDecode(s.data, input, region, static_cast<std::size_t>(expected));
        }
        PlaceDecodedRows(region, rows, l, predict);
    }
    return true;
}

}  // namespace

std::int32_t PelsPerMeter(bool present, std::uint32_t numerator, std::uint32_t denominator, unsigned unit)
{
    // A zero denominator reads as a resolution of 0.
    const bool zero = !present || denominator == 0 || numerator == 0;
    std::uint64_t value;
    if (unit == 3) {
        value = zero ? 0 : std::uint64_t{numerator} * 100 / denominator;
    } else if (unit == 2 || !zero) {
        // Inches: 10000 / 254 = 5000 / 127 pixels per metre per dpi, exactly.
        value = zero ? 0 : std::uint64_t{numerator} * 5000 / (std::uint64_t{denominator} * 127);
    } else {
        value = 2953;
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    return static_cast<std::int32_t>(value);
}

TiffReadOutcome ReadTiff(std::span<const std::uint8_t> file, std::uint64_t maxDibBytes)
{
    TiffReadOutcome out;
    QStringList& msg = out.messages;

    bool big;
    if (file.size() >= 2 && file[0] == 'I' && file[1] == 'I') {
        big = false;
    } else if (file.size() >= 2 && file[0] == 'M' && file[1] == 'M') {
        big = true;
    } else {
        msg << QStringLiteral("Falsche Byte-Reihenfolge!\nKeine TIFF-Datei!");
        return out;
    }
    const TiffBytes f(file, big);
    if (f.GetTIFWord(2).value_or(0) != 42) {
        msg << QStringLiteral("Falsche TIFF-Kennung!");
        return out;
    }
    const std::uint32_t ifd = f.GetTIFLong(4).value_or(0);
    if (ifd == 0) {
        msg << QStringLiteral("Kein IFD-Eintrag!");
        return out;
    }
    const std::uint16_t entries = f.GetTIFWord(ifd).value_or(0);
    if (entries == 0) {
        msg << QStringLiteral("TIFF-Datenbereich ist nicht vorhanden!");
        return out;
    }
    ImageDescription d;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = std::uint64_t{ifd} + 2 + 12 * std::uint64_t{i};
        if (!f.contains(entry, 12))
            break;
        ReadEntry(f, entry, d);
    }
    if (!d.offsets.present || !d.byteCounts.present) {
        msg << QStringLiteral("TIFF-Datenbereich ist nicht vorhanden!");
        return out;
    }

    bool refused = false;
    auto feature = [&](bool applies, const char16_t* text) {
        if (applies) {
            msg << QString::fromUtf16(text);
            refused = true;
        }
    };
    feature(d.compression == 3, u"Gruppe 3 Fax-Format wird nicht unterstützt!");
    feature(d.compression == 4, u"Gruppe 4 Fax-Format wird nicht unterstützt!");
    feature(d.compression == 6, u"JPEG-Format wird nicht unterstützt!");
    feature(d.fillOrder != 1, u"Dieser Datenaufbau (Fillorder != 1) wird nicht unterstützt!");
    feature(d.planar != 1, u"Die Aufteilung in Farbebenen wird nicht unterstützt!");
    feature(d.extraSamples != 0, u"ExtraSamples werden nicht unterstützt!");
    feature(d.predictor != 1 && d.bitsPerSample != 8, u"Predictor wird für dieses Farbformat nicht unterstützt!");
    if (d.tileWidth != 0 || d.tileLength != 0 || d.offsets.count == 0) {
        msg << QStringLiteral("Dieser Bildaufbau (Tiled Image) wird nicht unterstützt!");
        return out;
    }
    if (refused)
        return out;

    Layout l;
    const bool grey = d.samplesPerPixel == 1 &&
                      (d.bitsPerSample == 1 || d.bitsPerSample == 4 || d.bitsPerSample == 8);
    switch (d.photometric) {
    case 0:
    case 1:
        if (grey)
            l.depth = d.bitsPerSample;
        break;
    case 2:
        if (d.samplesPerPixel == 3 && d.bitsPerSample == 8)
            l.depth = 24;
        break;
    case 3:
        if (d.samplesPerPixel == 1 && (d.bitsPerSample == 4 || d.bitsPerSample == 8))
            l.depth = d.bitsPerSample;
        break;
    case 4: msg << QStringLiteral("Transparenzmasken-Farbformat wird nicht unterstützt!"); return out;
    case 5: msg << QStringLiteral("CMYK-Farbformat wird nicht unterstützt!"); return out;
    case 6: msg << QStringLiteral("YCbCr-Farbformat wird nicht unterstützt!"); return out;
    case 8: msg << QStringLiteral("CIE L*a*b*-Farbformat wird nicht unterstützt!"); return out;
    default: break;
    }
    if (l.depth != 0 && d.photometric != 2)
        l.colors = 1u << l.depth;
    // A palette image needs its whole colour map inside the file.
    if (l.depth != 0 && d.photometric == 3 &&
        (!d.colorMapOffset || d.colorMapCount < 3 * l.colors || !f.contains(*d.colorMapOffset, 6ull * l.colors)))
        l.depth = 0;
    if (l.depth == 0) {
        msg << QStringLiteral("Falsches Farbformat in der TIFF-Datei!");
        return out;
    }

    // Sizes above what a DIB header or the block cap can hold are "no memory".
    constexpr std::uint32_t kMaxSide = 0x7FFFFFFFu;
    const std::uint64_t dwordsPerRow = (std::uint64_t{d.width} * l.depth + 31) / 32;
    const std::uint64_t image = 4 * dwordsPerRow * d.length;
    const std::uint64_t total = 40 + 4ull * l.colors + image;
    if (d.width == 0 || d.length == 0 || d.width > kMaxSide || d.length > kMaxSide || image > 0xFFFFFFFFu ||
        total > maxDibBytes) {
        msg << QStringLiteral("Zu wenig Speicher für DIB vorhanden!");
        return out;
    }
    l.rowLength = l.depth == 1   ? (std::uint64_t{d.width} + 7) / 8
                  : l.depth == 4 ? (std::uint64_t{d.width} + 1) / 2
                  : l.depth == 8 ? std::uint64_t{d.width}
                                 : 3 * std::uint64_t{d.width};
    l.stride = 4 * dwordsPerRow;
    if (!StripDataCanHoldThePicture(f, d, l)) {
        msg << QStringLiteral("Fehler beim Dekodieren der TIFF-Datei!");
        return out;
    }
    const TDibHandle h = GlobalAlloc(GHND, static_cast<std::size_t>(total));
    if (!h) {
        msg << QStringLiteral("Zu wenig Speicher für DIB vorhanden!");
        return out;
    }
    auto* block = static_cast<std::uint8_t*>(GlobalLock(h));

    BITMAPINFOHEADER hdr;
    hdr.biWidth = static_cast<std::int32_t>(d.width);
    hdr.biHeight = static_cast<std::int32_t>(d.length);
    hdr.biBitCount = static_cast<std::uint16_t>(l.depth);
    hdr.biSizeImage = static_cast<std::uint32_t>(image);
    hdr.biXPelsPerMeter =
        PelsPerMeter(d.xResolution.present, d.xResolution.numerator, d.xResolution.denominator, d.resolutionUnit);
    hdr.biYPelsPerMeter =
        PelsPerMeter(d.yResolution.present, d.yResolution.numerator, d.yResolution.denominator, d.resolutionUnit);
    hdr.biClrUsed = l.colors;
    dib::PutInfoHeader(block, hdr);

    for (unsigned i = 0; i < l.colors; ++i) {
        RGBQUAD c;
        if (d.photometric == 3) {
            const std::uint64_t map = *d.colorMapOffset;
            c.rgbRed = static_cast<std::uint8_t>(f.GetTIFWord(map + 2ull * i).value_or(0) >> 8);
            c.rgbGreen = static_cast<std::uint8_t>(f.GetTIFWord(map + 2ull * (l.colors + i)).value_or(0) >> 8);
            c.rgbBlue = static_cast<std::uint8_t>(f.GetTIFWord(map + 2ull * (2 * l.colors + i)).value_or(0) >> 8);
        } else {
            const unsigned step = l.depth == 1 ? 255 : l.depth == 4 ? 17 : 1;
            const unsigned level = step * (d.photometric == 0 ? l.colors - 1 - i : i);
            c.rgbRed = c.rgbGreen = c.rgbBlue = static_cast<std::uint8_t>(level);
        }
        dib::PutColor(block, i, c);
    }

    const bool decoded = DecodeStrips(f, d, l, block + 40 + 4ull * l.colors, msg);
    GlobalUnlock(h);
    if (!decoded) {
        msg << QStringLiteral("Fehler beim Dekodieren der TIFF-Datei!");
        GlobalFree(h);
        return out;
    }
    out.dib = h;
    return out;
}

TiffReadOutcome ReadTiffFile(const QString& path)
{
    TiffReadOutcome out;
    QFile file;
    if (!win::OpenRegularFile(file, path)) {
        out.messages << QStringLiteral("TIFF-Datei nicht lesbar!");
        return out;
    }
    const qint64 size = file.size();
    if (size < 0) {
        out.messages << QStringLiteral("Fehler beim Lesen der TIFF-Datei!");
        return out;
    }
    if (static_cast<std::uint64_t>(size) > kMaxTiffFileBytes) {
        out.messages << QStringLiteral("Zu wenig Speicher für TIFF-Datei vorhanden!");
        return out;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        out.messages << QStringLiteral("Zu wenig Speicher für TIFF-Datei vorhanden!");
        return out;
    }
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(reinterpret_cast<char*>(bytes.data()) + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    file.close();
    if (done != size) {
        out.messages << QStringLiteral("Fehler beim Lesen der TIFF-Datei!");
        return out;
    }
    return ReadTiff(bytes, dib::kMaxBlockBytes);
}

}  // namespace melvoran
