// Helpers of the TIFF tests. See tiffhelpers.h.
#include "tests/tiffconv/tiffhelpers.h"

#include <QProcess>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

namespace tifftest {
namespace {

// Writes at an absolute offset and grows the buffer with zeros when it is too short, so passing
// b.size() as the offset appends. Only the low 16 bits of v are kept.
void Put16(Bytes& b, std::size_t at, std::uint32_t v, bool big)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    if (big) {
        b[at] = static_cast<std::uint8_t>(v >> 8);
        b[at + 1] = static_cast<std::uint8_t>(v);
    } else {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

// Same growth rule as Put16. The loop takes bytes from lowest to highest and big mirrors the
// position: 0x01020304 is stored as 01 02 03 04 when big is set and as 04 03 02 01 otherwise.
void Put32(Bytes& b, std::size_t at, std::uint32_t v, bool big)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + (big ? 3 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Lays the file out as header, strips, out-of-line tag values, then the directory. Since the
// directory comes last, its offset is unknown at first: bytes 4 to 7 start as zero and are patched
// once the position is fixed.
Bytes TiffBuilder::build() const
{
    Bytes b;
    b.push_back(big ? 'M' : 'I');
    b.push_back(big ? 'M' : 'I');
    Put16(b, 2, 42, big);
    Put32(b, 4, 0, big);
    std::vector<Tag> all = tags;
    if (!noStrips) {
        std::vector<std::uint32_t> offsets, counts;
        for (const Bytes& s : strips) {
            // Offset and length are taken before the strip is appended and padded, so the count
            // leaves out the pad byte. The first strip lands at 8, right after the header; a
            // 5-byte strip there puts the next one at 14.
            offsets.push_back(static_cast<std::uint32_t>(b.size()));
            counts.push_back(static_cast<std::uint32_t>(s.size()));
            b.insert(b.end(), s.begin(), s.end());
            if (b.size() % 2)
                b.push_back(0);
        }
        auto has = [&](std::uint16_t t) {
            return std::any_of(all.begin(), all.end(), [&](const Tag& x) { return x.tag == t; });
        };
        // A strip offset or byte count tag supplied by the caller wins over the computed one, even
        // if it disagrees with the strips written above.
        if (!has(273))
            all.push_back(Tag{273, 4, offsets, std::nullopt});
        if (!has(279))
            all.push_back(Tag{279, 4, counts, std::nullopt});
    }
    // TIFF wants directory entries in ascending tag order. The stable sort keeps duplicate tags in
    // the order they were added.
    std::stable_sort(all.begin(), all.end(), [](const Tag& a, const Tag& c) { return a.tag < c.tag; });
    // Out-of-line values first, remembering where each went.
    std::vector<std::uint32_t> field(all.size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Tag& t = all[i];
        const std::size_t size = t.type == 3 ? 2 : 4;
        const std::size_t bytes = t.values.size() * size;
        // Values of up to 4 bytes go inside the entry itself: two type 3 values fit, three take 6
        // bytes and go out of line. Type 5 is a pair of 32-bit numbers, so it never fits.
        if (bytes <= 4 && t.type != 5)
            continue;
        field[i] = static_cast<std::uint32_t>(b.size());
        for (std::uint32_t v : t.values) {
            if (size == 2)
                Put16(b, b.size(), v, big);
            else
                Put32(b, b.size(), v, big);
        }
        if (b.size() % 2)
            b.push_back(0);
    }
    const std::size_t ifd = b.size();
    Put32(b, 4, static_cast<std::uint32_t>(ifd), big);
    Put16(b, ifd, static_cast<std::uint32_t>(all.size()), big);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Tag& t = all[i];
        // The directory is a 2-byte entry count followed by 12-byte entries, so entry 2 starts at
        // ifd + 26.
        const std::size_t e = ifd + 2 + 12 * i;
        // An explicit count replaces only the number written in the entry; the stored values stay
        // as they are. Otherwise type 5 counts pairs, so two values make a count of 1.
        const std::uint32_t count =
            t.count.value_or(static_cast<std::uint32_t>(t.type == 5 ? t.values.size() / 2 : t.values.size()));
        Put16(b, e, t.tag, big);
        Put16(b, e + 2, t.type, big);
        Put32(b, e + 4, count, big);
        Put32(b, e + 8, 0, big);
        const std::size_t size = t.type == 3 ? 2 : 4;
        // Must stay the same test as in the loop above, because field[i] is set only for values
        // stored out of line.
        if (t.values.size() * size <= 4 && t.type != 5) {
            for (std::size_t k = 0; k < t.values.size(); ++k) {
                // Short values are packed from the start of the field in either byte order,
                // leaving the unused tail zero.
                if (size == 2)
                    Put16(b, e + 8 + 2 * k, t.values[k], big);
                else
                    Put32(b, e + 8, t.values[k], big);
            }
        } else {
            Put32(b, e + 8, field[i], big);
        }
    }
    // A zero next-directory offset ends the chain after this one directory.
    Put32(b, ifd + 2 + 12 * all.size(), 0, big);
    return b;
}

// Expects rows top-down, each padded to a whole byte, with at least height rows present.
// rowsPerStrip must not be zero, as the strip loop advances by it.
TiffBuilder SimpleTiff(std::uint32_t width, std::uint32_t height, unsigned bits, unsigned samples,
                       unsigned photometric, const Bytes& rows, std::uint32_t rowsPerStrip, bool big)
{
    TiffBuilder t;
    t.big = big;
    t.add(256, 4, {width}).add(257, 4, {height});
    if (samples == 3)
        t.add(258, 3, {bits, bits, bits});
    else
        t.add(258, 3, {bits});
    t.add(259, 3, {1}).add(262, 3, {photometric}).add(277, 3, {samples}).add(278, 4, {rowsPerStrip});
    const std::size_t rowLen = (std::size_t{width} * bits * samples + 7) / 8;
    for (std::uint32_t r = 0; r < height; r += rowsPerStrip) {
        // The last strip may be shorter: 10 rows at 4 per strip give strips of 4, 4 and 2.
        const std::uint32_t n = std::min(rowsPerStrip, height - r);
        t.strips.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(r * rowLen),
                              rows.begin() + static_cast<std::ptrdiff_t>((r + n) * rowLen));
    }
    return t;
}

// The same arguments give the same bytes, since the generator is seeded afresh on each call.
Bytes PictureRows(std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::size_t rowLen = (std::size_t{width} * bitsPerPixel + 7) / 8;
    Bytes b(rowLen * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // On row 0 bytes 0 to 8 are a run, 9 to 26 noise, and 27 starts the next run. Each
        // following row shifts the pattern 9 bytes to the left.
        for (std::size_t x = 0; x < rowLen; ++x) {
            // Runs and noise, so every coder has work of both kinds.
            const bool run = (x / 9 + y) % 3 == 0;
            b[y * rowLen + x] = run ? static_cast<std::uint8_t>(y * 3) : static_cast<std::uint8_t>(rng());
        }
        // Clears the padding bits after the last pixel so that they hold no noise. Five 1-bit
        // pixels give usedBits 5 and the mask 0xF8.
        const unsigned usedBits = (width * bitsPerPixel) % 8;
        if (usedBits != 0)
            b[y * rowLen + rowLen - 1] &= static_cast<std::uint8_t>(0xFF << (8 - usedBits));
    }
    return b;
}

// Takes packed top-down rows, the form DibRows returns, and gives 0 if allocation fails. 24-bit
// pixels must already be in blue, green, red order, because bytes are copied unchanged.
TDibHandle MakeDib(std::uint32_t width, std::uint32_t height, unsigned bits, const Bytes& rows,
                   const std::vector<RGBQUAD>& colors, std::int32_t pelsPerMeter)
{
    const TDibHandle h = dib::Allocate(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                       static_cast<std::uint16_t>(bits), pelsPerMeter, pelsPerMeter);
    if (!h)
        return 0;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER hdr = dib::GetInfoHeader(p);
    // A full colour table (biClrUsed 0); missing entries stay black.
    const std::uint32_t full = bits <= 8 ? 1u << bits : 0;
    for (std::uint32_t i = 0; i < full && i < colors.size(); ++i)
        dib::PutColor(p, i, colors[i]);
    const std::size_t rowLen = (std::size_t{width} * bits + 7) / 8;
    const std::uint64_t stride = dib::RowBytes(width, bits);
    std::uint8_t* first = p + dib::PixelOffset(hdr);
    // DIB rows are stored bottom-up: with height 3, source row 0 goes to slot 2. The target steps
    // by stride, while only the rowLen bytes of pixel data are copied.
    for (std::uint32_t r = 0; r < height; ++r)
        std::memcpy(first + (height - 1 - r) * stride, rows.data() + r * rowLen, rowLen);
    GlobalUnlock(h);
    return h;
}

BITMAPINFOHEADER DibHeader(TDibHandle h)
{
    const BITMAPINFOHEADER hdr = dib::GetInfoHeader(GlobalLock(h));
    GlobalUnlock(h);
    return hdr;
}

// Undoes the layout of MakeDib: rows come out top-down and without the padding between rowLen and
// stride. It relies on a positive biHeight; a negative one yields no rows.
Bytes DibRows(TDibHandle h)
{
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER hdr = dib::GetInfoHeader(p);
    const std::size_t rowLen = (std::size_t(hdr.biWidth) * hdr.biBitCount + 7) / 8;
    const std::uint64_t stride = dib::RowBytes(hdr.biWidth, hdr.biBitCount);
    const std::uint8_t* first = p + dib::PixelOffset(hdr);
    Bytes out;
    for (std::int32_t r = 0; r < hdr.biHeight; ++r) {
        const std::uint8_t* row = first + (hdr.biHeight - 1 - r) * stride;
        out.insert(out.end(), row, row + rowLen);
    }
    GlobalUnlock(h);
    return out;
}

std::vector<RGBQUAD> DibColors(TDibHandle h)
{
    const void* p = GlobalLock(h);
    const BITMAPINFOHEADER hdr = dib::GetInfoHeader(p);
    std::vector<RGBQUAD> c;
    for (std::uint32_t i = 0; i < dib::ColorCount(hdr); ++i)
        c.push_back(dib::GetColor(p, i));
    GlobalUnlock(h);
    return c;
}

// Expands pixels to three bytes each in red, green, blue order, so images of different depths can
// be compared. Handles 24, 8, 4 and 1 bit per pixel.
Bytes DibRgb(TDibHandle h)
{
    const BITMAPINFOHEADER hdr = DibHeader(h);
    const std::vector<RGBQUAD> colors = DibColors(h);
    const Bytes rows = DibRows(h);
    const std::size_t rowLen = (std::size_t(hdr.biWidth) * hdr.biBitCount + 7) / 8;
    Bytes out;
    for (std::int32_t y = 0; y < hdr.biHeight; ++y) {
        const std::uint8_t* row = rows.data() + y * rowLen;
        for (std::int32_t x = 0; x < hdr.biWidth; ++x) {
            if (hdr.biBitCount == 24) {
                out.push_back(row[3 * x + 2]);
                out.push_back(row[3 * x + 1]);
                out.push_back(row[3 * x]);
                continue;
            }
            unsigned index = 0;
            // The leftmost pixel sits in the highest bits. At 4 bits an even x is the high nibble;
            // at 1 bit, x = 10 reads byte 1 shifted right by 5.
            if (hdr.biBitCount == 8)
                index = row[x];
            else if (hdr.biBitCount == 4)
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
            else
                index = (row[x / 8] >> (7 - x % 8)) & 1;
            // An index past the end of the colour table gives black.
            const RGBQUAD c = index < colors.size() ? colors[index] : RGBQUAD{};
            out.push_back(c.rgbRed);
            out.push_back(c.rgbGreen);
            out.push_back(c.rgbBlue);
        }
    }
    return out;
}

// Blocks until the program ends or a wait runs out. If it does not start within 10 seconds, the
// default RunResult is returned.
RunResult Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(10000))
        return r;
    p.waitForFinished(60000);
    // The exit code means nothing after a crash, so that case is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Spreads the entries evenly from 0 to 255: 4 bits give steps of 17, 1 bit gives just 0 and 255.
// bits must be at least 1, or the divisor is zero.
std::vector<RGBQUAD> GreyRamp(unsigned bits)
{
    std::vector<RGBQUAD> c;
    const unsigned n = 1u << bits;
    for (unsigned i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (n - 1));
        c.push_back(RGBQUAD{v, v, v, 0});
    }
    return c;
}

std::vector<RGBQUAD> RandomPalette(unsigned count, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<RGBQUAD> c;
    // Braced initialisers are evaluated left to right, so the draws go to blue, green and red in a
    // fixed order and a seed gives the same palette each time.
    for (unsigned i = 0; i < count; ++i)
        c.push_back(RGBQUAD{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng()), 0});
    return c;
}

}  // namespace tifftest
