// Picture rows compressed in chunks on worker threads and joined into one
// stream: read back by two independent inflaters (libdeflate's and zlib's,
// through Qt), whatever the chunk size, the data and the level.
#include "engine/rowdeflate.h"

#include <QByteArray>

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Samples that compress well (a gradient with bars), badly (noise), or not at all.
std::vector<std::uint8_t> Sample(const std::string& kind, std::size_t n)
{
    // The fixed seed gives two calls with the same kind and size the same bytes, so a failing case
    // can be repeated exactly.
    std::vector<std::uint8_t> v(n);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < n; ++i) {
        // The bars lift the first 4000 of each 20000 bytes by 40, and the sum wraps at a byte: 250
        // + 40 is stored as 34. Noise has sixteen values, 100 to 115, so a byte carries four
        // random bits and Huffman codes can shorten it; random bytes leave nothing to gain. Other
        // names give zeros.
        if (kind == "gradient")
            v[i] = static_cast<std::uint8_t>((i / 3) % 251 + ((i / 4000) % 5 == 0 ? 40 : 0));
        else if (kind == "noise")
            v[i] = static_cast<std::uint8_t>(random() & 0x0F) + 100;
        else if (kind == "random")
            v[i] = static_cast<std::uint8_t>(random());
        else
            v[i] = 0;
    }
    return v;
}

// Reads a raw deflate stream, one without zlib header or sum. On failure ok is false and the
// result is empty.
std::vector<std::uint8_t> InflateRaw(const std::vector<std::uint8_t>& stream, std::size_t expected, bool& ok)
{
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                         &libdeflate_free_decompressor);
    // The 16 spare bytes let a stream that yields slightly too much come back with its real
    // length, so the caller's comparison shows it. They also keep the buffer from being empty when
    // no output is expected.
    std::vector<std::uint8_t> out(expected + 16);
    std::size_t in = 0, got = 0;
    // The decoder stops after the block marked final. If a chunk in the middle carried that mark,
    // decoding would succeed with input left over, which the comparison of in with the stream size
    // catches.
    ok = libdeflate_deflate_decompress_ex(d.get(), stream.data(), stream.size(), out.data(), out.size(), &in, &got) ==
             LIBDEFLATE_SUCCESS &&
         in == stream.size();
    out.resize(ok ? got : 0);
    return out;
}

// zlib (through Qt) reads a zlib stream preceded by the expected size.
QByteArray InflateWithZlib(const std::vector<std::uint8_t>& zlibStream, std::size_t expected)
{
    // qUncompress wants the size as four bytes, highest first: 17 rows of 333 bytes make 5661, or
    // 0x161D, written as 00 00 16 1D.
    QByteArray framed(4, '\0');
    framed[0] = static_cast<char>(expected >> 24);
    framed[1] = static_cast<char>(expected >> 16);
    framed[2] = static_cast<char>(expected >> 8);
    framed[3] = static_cast<char>(expected);
    framed.append(reinterpret_cast<const char*>(zlibStream.data()), static_cast<qsizetype>(zlibStream.size()));
    return qUncompress(framed);
}

TEST(RowDeflate, ChunksJoinIntoOneStreamThatInflatesToTheRows)
{
    struct Case {
        const char* kind;
        std::size_t bytes, chunk;
        int level;
    };
    // The sizes sit on edges: no input, one byte per chunk, a chunk size that divides the data
    // exactly (1 << 20 by 1 << 18), a remainder of 2 bytes (2000000 by 999999), and 65535, the
    // most one stored block can hold.
    const Case cases[] = {
        {"zero", 0, 100, 6},           {"zero", 1, 1, 6},           {"gradient", 5000, 1, 1},
        {"gradient", 5000, 7, 6},      {"gradient", 100000, 4096, 6}, {"noise", 300000, 65536, 6},
        {"random", 200000, 30000, 6},  {"random", 70000, 65535, 1},   {"gradient", 3000000, 1 << 20, 9},
        {"noise", 1 << 20, 1 << 18, 12}, {"zero", 2000000, 999999, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bytes) + " in chunks of " + std::to_string(c.chunk) +
                     " at level " + std::to_string(c.level));
        const auto data = Sample(c.kind, c.bytes);
        const auto stream = DeflateChunked(data, c.chunk, c.level);
        bool ok = false;
        // This has to come before the check of ok, which InflateRaw sets.
        EXPECT_EQ(InflateRaw(stream, data.size(), ok), data);
        EXPECT_TRUE(ok) << "the joined stream ends where its last chunk ends";
    }
}

TEST(RowDeflate, RowsMadeOnWorkersGiveAZlibStreamWithTheRightSum)
{
    struct Case {
        std::int64_t rows;
        std::size_t rowBytes;
        const char* kind;
    };
    // One row, a few rows, a picture of many chunks, rows wider than a chunk.
    const Case cases[] = {{1, 3, "gradient"}, {17, 333, "noise"}, {3508, 2480 * 3 / 4, "gradient"},
                          {5, 3 << 20, "noise"}, {0, 12, "zero"},   {1200, 997, "random"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.rowBytes));
        const auto data = Sample(c.kind, static_cast<std::size_t>(c.rows) * c.rowBytes);
        // The callback writes count rows, starting at row first, to out. As workers call it, it
        // only reads the shared data and writes nothing but the buffer it was handed.
        const auto stream = DeflateRows(c.rows, c.rowBytes, [&](std::int64_t first, std::int64_t count, std::uint8_t* out) {
            std::memcpy(out, data.data() + first * c.rowBytes, static_cast<std::size_t>(count) * c.rowBytes);
        });
        ASSERT_TRUE(stream.has_value());
        const QByteArray back = InflateWithZlib(*stream, data.size());
        // A wrong size ends the test here, because the memcmp below reads data.size() bytes from
        // back. qUncompress returns an empty array on failure too, so for zero rows it is the
        // libdeflate result further down that tells.
        ASSERT_EQ(static_cast<std::size_t>(back.size()), data.size()) << "zlib checks the Adler-32 sum too";
        EXPECT_TRUE(data.empty() || std::memcmp(back.constData(), data.data(), data.size()) == 0);
        std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        std::vector<std::uint8_t> out(data.size());
        std::size_t got = 0;
        EXPECT_EQ(libdeflate_zlib_decompress(d.get(), stream->data(), stream->size(), out.data(), out.size(), &got),
                  LIBDEFLATE_SUCCESS);
        EXPECT_EQ(out, data);
    }
}

TEST(RowDeflate, CombinedAdlerSumsEqualTheSumOfTheWhole)
{
    const auto data = Sample("random", 300000);
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{65520}, std::size_t{65521},
                                    std::size_t{200000}, data.size()}) {
        // Both parts are summed from the start value 1, as if each were a stream of its own, so
        // the combination has to take the second 1 out again. An empty part, at the first and last
        // split, sums to 1 and must change nothing.
        const std::uint32_t a = libdeflate_adler32(1, data.data(), split);
        const std::uint32_t b = libdeflate_adler32(1, data.data() + split, data.size() - split);
        // Only the length of the second part is passed. It can exceed the Adler modulus 65521: at
        // split 0 it is 300000, which is 4 * 65521 + 37916.
        EXPECT_EQ(CombineAdler32(a, b, data.size() - split), libdeflate_adler32(1, data.data(), data.size()))
            << "split at " << split;
    }
}

TEST(RowDeflate, TheWalkFindsTheFinalBlockOrRefusesACutStream)
{
    // Every kind of block: stored (random), fixed codes (a few bytes),
    // dynamic codes (the rest), at every level.
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(nullptr, &libdeflate_free_compressor);
    for (int level = 0; level <= 12; ++level) {
        c.reset(libdeflate_alloc_compressor(level));
        ASSERT_TRUE(c);
        for (const char* kind : {"zero", "gradient", "noise", "random"}) {
            for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{400000}}) {
                const auto data = Sample(kind, n);
                std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c.get(), n));
                out.resize(libdeflate_deflate_compress(c.get(), data.data(), n, out.data(), out.size()));
                const auto end = WalkDeflate(out.data(), out.size());
                ASSERT_TRUE(end.has_value()) << kind << " " << n << " at level " << level;
                // EndBit counts bits and the last byte may be partly used, so it is rounded up: an
                // end at bit 17 means 3 bytes.
                EXPECT_EQ((end->EndBit + 7) / 8, out.size()) << kind << " " << n << " at level " << level;
                EXPECT_LT(end->FinalBlockBit, end->EndBit);
            }
        }
    }
    // A stream cut short at every length is refused, never overrun.
    const auto data = Sample("gradient", 20000);
    c.reset(libdeflate_alloc_compressor(6));
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c.get(), data.size()));
    out.resize(libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
    int refused = 0;
    for (std::size_t n = 0; n + 1 < out.size(); ++n) {
        // The cut is copied into a vector of exactly n bytes, so a read beyond it leaves the
        // buffer instead of finding the rest of the stream.
        std::vector<std::uint8_t> cut(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        refused += WalkDeflate(cut.data(), cut.size()).has_value() ? 0 : 1;
    }
    // The loop makes out.size() - 1 cuts, of lengths 0 to out.size() - 2, and the walk must refuse
    // each one.
    EXPECT_EQ(refused, static_cast<int>(out.size()) - 1);
}

}  // namespace
