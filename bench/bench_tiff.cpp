// Melvoran's LZW and PackBits coders against libtiff's, on an A4 page at
// 300 dpi: a photo-like 24-bit picture and a document-like 1-bit one, cut
// into the strips our writer makes (10 KB uncompressed). Each iteration runs
// both sides, alternating which goes first; the counter "ratio" is our time
// over libtiff's (below 1: we are faster).
//
// ReadFile reads those pages as whole files through our reader (strips
// decoded into the picture). ReadStall reads files whose strips all point at
// one run of bytes that decode to nothing: its time must grow linearly with
// the file (MB_per_s stays flat).
#include "tiffconv/lzw.h"
#include "tiffconv/packbits.h"
#include "tiffconv/tiffreader.h"
#include "tiffconv/tiffwriter.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 2480;   // A4 at 300 dpi
constexpr std::uint32_t kHeight = 3508;

// The rows lie end to end without padding, so the coders can walk a picture with one running byte
// offset that grows by StripBytes per strip.
struct Picture {
    unsigned bits;
    Bytes rows;  // unpadded, top-down, RGB order for 24 bits
    // Both sides cut the picture by this one layout: our loops read it directly and SetFields
    // hands it to libtiff, so strip s is the same bytes for both.
    melvoran::StripLayout layout;
};

// Smooth colour gradients with sensor noise and a few hard edges.
Picture Photo()
{
    Picture p{24, Bytes(std::size_t{kWidth} * kHeight * 3), melvoran::ComputeStripLayout(24, kWidth, kHeight, 10)};
    // The seed is fixed and mt19937's sequence is set by the standard, so the picture, and with it
    // the compression ratio, is the same from run to run.
    std::mt19937 rng(1);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // One value from -3 to 3 is added to all three channels, so the noise changes
            // brightness more than hue. The edge below flips in a checkerboard of cells 300 wide
            // and 400 high.
            const int noise = static_cast<int>(rng() % 7) - 3;
            const bool edge = ((x / 300) + (y / 400)) % 2 == 0;
            // The gradient runs from 0 to 199, so r lies between 0 + 0 - 3 = -3 and 199 + 40 + 3 =
            // 242. Without the clamp below, a value of -3 would wrap to 253 and leave bright
            // specks in dark areas.
            const int r = static_cast<int>(x * 200 / kWidth) + (edge ? 40 : 0) + noise;
            const int g = static_cast<int>(y * 180 / kHeight) + 30 + noise;
            const int b = static_cast<int>((x + y) * 120 / (kWidth + kHeight)) + (edge ? 0 : 60) + noise;
            std::uint8_t* px = &p.rows[(std::size_t{y} * kWidth + x) * 3];
            px[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            px[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            px[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        }
    }
    return p;
}

// White page (bits 0 = white with black-is-one rows) with lines of text-like
// marks inside one-inch margins.
Picture Document()
{
    // 2480 pixels give 310 bytes with no spare bits, which keeps the rows unpadded as Picture
    // requires.
    const std::size_t rowLen = (kWidth + 7) / 8;
    Picture p{1, Bytes(rowLen * kHeight, 0), melvoran::ComputeStripLayout(1, kWidth, kHeight, 10)};
    std::mt19937 rng(2);
    // Lines start at rows 300, 360 and so on up to 3120. Marks are 34 rows high, so 26 blank rows
    // separate the lines and give the coders long runs of zero.
    for (std::uint32_t line = 300; line + 40 < kHeight - 300; line += 60) {
        std::uint32_t x = 300;
        // A mark starts at column 2079 at the latest and is at most 29 wide, so it ends by column
        // 2107 and cannot spill into the next row's bytes.
        while (x < kWidth - 400) {
            const std::uint32_t glyph = 12 + rng() % 18;
            // About one mark in six is left out, which makes a gap like the space between words.
            if (rng() % 6 != 0) {
                // About two pixels in five are set, the leftmost pixel in the highest bit: column
                // 301 is byte 37 of its row, bit 0x80 >> 5 = 0x04.
                for (std::uint32_t y = line; y < line + 34; ++y)
                    for (std::uint32_t gx = x; gx < x + glyph; ++gx)
                        if ((rng() % 5) < 2)
                            p.rows[y * rowLen + gx / 8] |= static_cast<std::uint8_t>(0x80 >> (gx % 8));
            }
            x += glyph + 6;
        }
    }
    return p;
}

// Both pictures are built on the first call, whichever kind is asked for. The benchmarks call this
// before their timing loop, so that cost stays out of the figures.
const Picture& PictureOf(int kind)
{
    static const Picture photo = Photo();
    static const Picture document = Document();
    return kind == 0 ? photo : document;
}

std::size_t StripBytes(const Picture& p, std::uint64_t strip)
{
    // The last strip may hold fewer rows. With 33 rows per strip, for example, strip 106 starts at
    // row 3498 and has 10 rows left. strip must be below stripCount, as the unsigned subtraction
    // would otherwise wrap.
    const std::uint64_t rows = std::min<std::uint64_t>(p.layout.rowsPerStrip, kHeight - strip * p.layout.rowsPerStrip);
    return static_cast<std::size_t>(rows * p.layout.rowBytes);
}

// A TIFF in memory for libtiff's client I/O.
struct MemFile {
    Bytes data;
    // May stand beyond the end of data: MemRead then returns 0 bytes, and MemWrite fills the gap
    // with zeros.
    toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n)
{
    auto* m = static_cast<MemFile*>(h);
    // toff_t is unsigned, so the comparison has to come before the subtraction. Near the end of
    // the data the read is cut short and the smaller count returned.
    const toff_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    const tsize_t k = static_cast<tsize_t>(std::min<toff_t>(left, static_cast<toff_t>(n)));
    std::memcpy(buf, m->data.data() + m->pos, static_cast<std::size_t>(k));
    m->pos += static_cast<toff_t>(k);
    return k;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n)
{
    auto* m = static_cast<MemFile*>(h);
    // Grows the buffer only when the write passes its end, so libtiff can go back and patch
    // earlier bytes without losing what follows. Growing may move the data, so pointers into it do
    // not outlast a write.
    if (m->pos + static_cast<toff_t>(n) > m->data.size())
        m->data.resize(static_cast<std::size_t>(m->pos + static_cast<toff_t>(n)));
    std::memcpy(m->data.data() + m->pos, buf, static_cast<std::size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<MemFile*>(h);
    // A backward step arrives as a huge unsigned offset, and the additions below wrap round to the
    // right position.
    if (whence == SEEK_SET)
        m->pos = off;
    else if (whence == SEEK_CUR)
        m->pos += off;
    else
        m->pos = m->data.size() + off;
    return m->pos;
}
// Nothing is released here: the bytes belong to the caller's MemFile and stay usable after
// TIFFClose, which Decode and ReadFile depend on.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 tells libtiff that no mapping is available, so it fetches the data through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMem(MemFile& m, const char* mode)
{
    // Only the position is reset. A caller that writes a new file clears data first, and m must
    // outlive the TIFF, which keeps a pointer to it.
    m.pos = 0;
    return TIFFClientOpen("mem", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// No predictor is set, so libtiff's LZW codes the plain row bytes, the same input our encoder
// gets.
void SetFields(TIFF* t, const Picture& p, std::uint16_t compression)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits == 24 ? 8 : 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.bits == 24 ? 3 : 1);
    // Document stores white as 0, hence MINISWHITE for the 1-bit picture.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.layout.rowsPerStrip);
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Our encoder over all strips, the output gathered as a writer would.
double OursEncode(const Picture& p, bool lzw, Bytes& out, Bytes& scratch)
{
    const auto start = Clock::now();
    // Clearing keeps the capacity, so after the first call the timed loop hardly pays for
    // allocation; scratch is kept between calls for the same reason.
    out.clear();
    std::size_t done = 0;
    for (std::uint64_t s = 0; s < p.layout.stripCount; ++s) {
        const std::size_t n = StripBytes(p, s);
        const std::uint8_t* src = p.rows.data() + done;
        const std::size_t rows = n / p.layout.rowBytes;
        const std::size_t bound = lzw ? melvoran::LZWEncodeBound(n) : melvoran::PackBitsEncodeBound(n);
        if (scratch.size() < bound)
            scratch.resize(bound);
        const std::size_t k = lzw ? melvoran::LZWEncode(src, n, scratch.data(), scratch.size())
                                  : melvoran::PackBitsEncode(src, n, rows, scratch.data(), scratch.size());
        out.insert(out.end(), scratch.data(), scratch.data() + k);
        done += n;
    }
    return Seconds(start, Clock::now());
}

double LibtiffEncode(const Picture& p, bool lzw, MemFile& mem)
{
    mem.data.clear();
    // Room is set aside before the clock starts, so that growing the buffer does not count against
    // libtiff.
    mem.data.reserve(p.rows.size() * 2);
    TIFF* t = OpenMem(mem, "w");
    SetFields(t, p, lzw ? COMPRESSION_LZW : COMPRESSION_PACKBITS);
    const auto start = Clock::now();
    std::size_t done = 0;
    for (std::uint64_t s = 0; s < p.layout.stripCount; ++s) {
        const std::size_t n = StripBytes(p, s);
        if (TIFFWriteEncodedStrip(t, static_cast<uint32_t>(s), const_cast<std::uint8_t*>(p.rows.data() + done),
                                  static_cast<tmsize_t>(n)) < 0)
            throw std::runtime_error("TIFFWriteEncodedStrip");
        done += n;
    }
    const double sec = Seconds(start, Clock::now());
    // Closing writes the directory, without which the file could not be read back. It comes after
    // the clock has stopped, since our side writes no directory either.
    TIFFClose(t);
    return sec;
}

void Encode(benchmark::State& state)
{
    const Picture& p = PictureOf(static_cast<int>(state.range(0)));
    const bool lzw = state.range(1) == 5;
    Bytes out, scratch;
    MemFile mem;
    double ours = 0, theirs = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        // n picks the order and afterwards serves as the divisor for the averages. The ratio is
        // taken from the summed times, not averaged over the iterations.
        if (n++ % 2 == 0) {
            ours += OursEncode(p, lzw, out, scratch);
            theirs += LibtiffEncode(p, lzw, mem);
        } else {
            theirs += LibtiffEncode(p, lzw, mem);
            ours += OursEncode(p, lzw, out, scratch);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ratio"] = ours / theirs;
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(n);
    state.counters["libtiff_ms"] = theirs * 1000 / static_cast<double>(n);
    state.counters["compressed_%"] = 100.0 * static_cast<double>(out.size()) / static_cast<double>(p.rows.size());
}

void Decode(benchmark::State& state)
{
    const Picture& p = PictureOf(static_cast<int>(state.range(0)));
    const bool lzw = state.range(1) == 5;
    // The strips libtiff wrote, decoded by both sides.
    MemFile mem;
    LibtiffEncode(p, lzw, mem);
    TIFF* t = OpenMem(mem, "r");
    if (!t)
        throw std::runtime_error("TIFFClientOpen");
    // These arrays belong to t and are valid only until TIFFClose, so runOurs must not be called
    // after it.
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    Bytes ours(p.rows.size()), theirs(p.rows.size());
    double oursSec = 0, theirsSec = 0;
    std::uint64_t n = 0;
    auto runOurs = [&] {
        const auto start = Clock::now();
        std::size_t done = 0;
        for (std::uint64_t s = 0; s < p.layout.stripCount; ++s) {
            const std::size_t k = StripBytes(p, s);
            // Strip offsets count from the start of the file, so they index mem.data directly. Our
            // side decodes in place, while libtiff's time includes fetching the strip through
            // MemRead.
            const std::uint8_t* src = mem.data.data() + offsets[s];
            if (lzw)
                melvoran::LZWDecode(src, static_cast<std::size_t>(counts[s]), ours.data() + done, k);
            else
                melvoran::PackBitsDecode(src, static_cast<std::size_t>(counts[s]), ours.data() + done, k);
            done += k;
        }
        oursSec += Seconds(start, Clock::now());
    };
    auto runTheirs = [&] {
        const auto start = Clock::now();
        std::size_t done = 0;
        for (std::uint64_t s = 0; s < p.layout.stripCount; ++s) {
            const std::size_t k = StripBytes(p, s);
            if (TIFFReadEncodedStrip(t, static_cast<uint32_t>(s), theirs.data() + done, static_cast<tmsize_t>(k)) < 0)
                throw std::runtime_error("TIFFReadEncodedStrip");
            done += k;
        }
        theirsSec += Seconds(start, Clock::now());
    };
    for (auto _ : state) {
        if (n++ % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
    }
    TIFFClose(t);
    // Checked once, outside the timing, against the source rows; the buffers hold the result of
    // the last iteration.
    if (ours != p.rows || theirs != p.rows)
        state.SkipWithError("decoded pixels differ");
    state.counters["ratio"] = oursSec / theirsSec;
    state.counters["ours_ms"] = oursSec * 1000 / static_cast<double>(n);
    state.counters["libtiff_ms"] = theirsSec * 1000 / static_cast<double>(n);
}

// Arguments: picture (0 photo 24 bits, 1 document 1 bit), compression (5 LZW, 32773 PackBits).
void Pictures(benchmark::internal::Benchmark* b)
{
    for (int picture : {0, 1})
        for (int compression : {5, 32773})
            b->Args({picture, compression});
    b->ArgNames({"picture", "compression"})->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

// The page as a TIFF file the way libtiff writes it (our writer's strips).
void ReadFile(benchmark::State& state)
{
    const Picture& p = PictureOf(static_cast<int>(state.range(0)));
    MemFile mem;
    LibtiffEncode(p, state.range(1) == 5, mem);
    for (auto _ : state) {
        const melvoran::TiffReadOutcome out = melvoran::ReadTiff(mem.data);
        if (!out.dib) {
            state.SkipWithError("not read");
            break;
        }
        // The caller owns the picture; without this, each iteration would leave a whole page
        // allocated.
        GlobalFree(out.dib);
    }
}

void PutLe(Bytes& b, std::size_t at, std::uint32_t v, int bytes)
{
    // Low byte first: 32773 (0x8005) in two bytes becomes 05 80. b must already reach to at +
    // bytes.
    for (int i = 0; i < bytes; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Half the file a run of PackBits no-ops or LZW Clear codes, the rest two
// strip tables naming one strip of one 8-pixel row each at that run, each
// with a byte count of 2^31-1.
Bytes StallFile(bool lzw, std::size_t bytes)
{
    // Each strip takes 8 bytes of tables, so bytes / 16 strips fill the other half: 256 KiB gives
    // 16384 strips and a 131072-byte run. Decoding the run afresh for each strip would cost 16384
    // x 131072 byte steps, so four times the file would take sixteen times as long.
    const std::uint32_t strips = static_cast<std::uint32_t>(bytes / 16);
    Bytes f(8, 0);
    f[0] = f[1] = 'I';
    f[2] = 42;
    if (lzw) {
        std::uint64_t acc = 0;
        int bits = 0;
        while (f.size() < 8 + bytes / 2) {
            // Packs the 9-bit code 256 highest bit first, giving 80 40 20 and so on. acc is not
            // masked: old bits drop off the top and the cast keeps the low eight. The code width
            // stays at 9 because a Clear code resets it.
            acc = (acc << 9) | 256;
            bits += 9;
            while (bits >= 8) {
                bits -= 8;
                f.push_back(static_cast<std::uint8_t>(acc >> bits));
            }
        }
    } else {
        f.resize(8 + bytes / 2, 0x80);
    }
    // Taken from the real size, as the LZW loop can run a byte past half.
    const std::uint32_t offsets = static_cast<std::uint32_t>(f.size());
    f.resize(f.size() + 8 * std::size_t{strips});
    for (std::uint32_t i = 0; i < strips; ++i) {
        // 8 is the first byte after the header, where the run begins.
        PutLe(f, offsets + 4 * i, 8, 4);
        PutLe(f, offsets + 4 * (strips + i), 0x7FFFFFFFu, 4);
    }
    // Each entry is tag, type (3 is 16-bit, 4 is 32-bit), count and value, in the ascending tag
    // order TIFF asks for. For 273 and 279 the value is the position of the table.
    const std::uint32_t entries[][4] = {{256, 4, 1, 8},      {257, 4, 1, strips}, {258, 3, 1, 8},
                                        {259, 3, 1, lzw ? 5u : 32773u}, {262, 3, 1, 1},
                                        {273, 4, strips, offsets}, {278, 4, 1, 1},
                                        {279, 4, strips, offsets + 4 * strips}};
    const std::uint32_t ifd = static_cast<std::uint32_t>(f.size());
    PutLe(f, 4, ifd, 4);
    // Two bytes of entry count, 8 entries of 12 bytes and 4 closing bytes, 102 in all. The closing
    // zeros say that no further directory follows.
    f.resize(f.size() + 2 + 12 * std::size(entries) + 4, 0);
    PutLe(f, ifd, static_cast<std::uint32_t>(std::size(entries)), 2);
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        PutLe(f, e, entries[i][0], 2);
        PutLe(f, e + 2, entries[i][1], 2);
        PutLe(f, e + 4, entries[i][2], 4);
        // A 16-bit value fills the first two bytes of its field; the other two stay zero from the
        // resize.
        PutLe(f, e + 8, entries[i][3], entries[i][1] == 3 ? 2 : 4);
    }
    return f;
}

void ReadStall(benchmark::State& state)
{
    const Bytes file = StallFile(state.range(1) == 5, static_cast<std::size_t>(state.range(0)) << 10);
    for (auto _ : state) {
        const melvoran::TiffReadOutcome out = melvoran::ReadTiff(file);
        if (!out.dib) {
            state.SkipWithError("not read");
            break;
        }
        GlobalFree(out.dib);
    }
    // The counter takes the size of one file, and the flag multiplies it by the iterations and
    // divides by the time.
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(file.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(Encode)->Apply(Pictures);
BENCHMARK(Decode)->Apply(Pictures);
BENCHMARK(ReadFile)->Apply(Pictures);
// Arguments: file size in KiB, compression.
BENCHMARK(ReadStall)
    ->ArgsProduct({{256, 1024, 4096}, {32773, 5}})
    ->ArgNames({"KiB", "compression"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
