// LZW and PackBits coders: the documented vectors, byte identity with the
// literal reference encoders, round trips and damaged streams.
#include "tiffconv/lzw.h"
#include "tiffconv/packbits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace melvoran;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Codes packed most significant bit first, as a TIFF writer would.
Bytes PackCodes(const std::vector<std::pair<unsigned, int>>& codes)
{
    Bytes out;
    std::uint64_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
}

// Splits a stream into codes again, following the encoder's width rules.
std::vector<unsigned> ReadCodes(const Bytes& s, std::size_t maxCodes)
{
    std::vector<unsigned> codes;
    std::uint64_t acc = 0;
    int bits = 0;
    std::size_t in = 0;
    int width = 9;
    unsigned nextFree = 258;
    bool first = true;
    while (codes.size() < maxCodes) {
        while (bits < width && in < s.size()) {
            acc = (acc << 8) | s[in++];
            bits += 8;
        }
        if (bits < width)
            break;
        bits -= width;
        const unsigned c = static_cast<unsigned>(acc >> bits) & ((1u << width) - 1);
        codes.push_back(c);
        if (c == 256) {
            width = 9;
            nextFree = 258;
            first = true;
            continue;
        }
        if (c == 257)
            break;
        if (!first && nextFree < 4096) {
            ++nextFree;
            if (nextFree == (1u << width) - 1 && width < 12)
                ++width;
        }
        first = false;
    }
    return codes;
}

Bytes Decode(const Bytes& s, std::size_t dstSize, LzwDecodeResult* r = nullptr)
{
    Bytes out(dstSize);
    const LzwDecodeResult res = LZWDecode(s.data(), s.size(), out.data(), out.size());
    out.resize(res.written);
    if (r)
        *r = res;
    return out;
}

Bytes Encode(const Bytes& in)
{
    Bytes out(LZWEncodeBound(in.size()));
    out.resize(LZWEncode(in.data(), in.size(), out.data(), out.size()));
    return out;
}

// The reference encoder, step by step: 12 child slots per prefix, a linear
// scan behind them, the lazy reset at 4094; EOI in the decoder's width.
Bytes LiteralLzwEncode(const Bytes& src)
{
    std::vector<std::uint32_t> prefix(4096, 4096), child(4096 * 12, 4096);
    std::vector<std::uint8_t> suffix(4096, 0);
    auto tableStart = [&] {
        for (unsigned i = 0; i < 258; ++i) {
            prefix[i] = 4096;
            suffix[i] = static_cast<std::uint8_t>(i % 256);
        }
        std::fill(child.begin(), child.end(), 4096);
    };
    std::vector<std::pair<unsigned, int>> codes;
    unsigned nextFree = 258;
    int width = 9;
    tableStart();
    codes.push_back({256, 9});
    unsigned cur = 4096;
    for (std::uint8_t k : src) {
        if (cur == 4096) {
            cur = k;
            continue;
        }
        unsigned match = 4096;
        bool full = true;
        for (int s = 0; s < 12; ++s) {
            const unsigned c = child[cur * 12 + s];
            if (c == 4096) {
                full = false;
                break;
            }
            if (suffix[c] == k) {
                match = c;
                break;
            }
        }
        if (match == 4096 && full) {
            for (unsigned e = 258; e < nextFree; ++e)
                if (prefix[e] == cur && suffix[e] == k) {
                    match = e;
                    break;
                }
        }
        if (match != 4096) {
            cur = match;
            continue;
        }
        if (nextFree == 4094) {
            codes.push_back({cur, width});
            tableStart();
            nextFree = 258;
            codes.push_back({256, width});
            cur = k;
            width = 9;
            continue;
        }
        prefix[nextFree] = cur;
        suffix[nextFree] = k;
        for (int s = 0; s < 12; ++s)
            if (child[cur * 12 + s] == 4096) {
                child[cur * 12 + s] = nextFree;
                break;
            }
        codes.push_back({cur, width});
        ++nextFree;
        width = LZWCodeWidth(nextFree);
        cur = k;
    }
    if (cur != 4096)
        codes.push_back({cur, width});
    codes.push_back({257, LZWCodeWidth(nextFree + 1)});
    return PackCodes(codes);
}

// The reference PackBits scan, byte by byte.
Bytes LiteralPackBits(const Bytes& src, std::size_t rows)
{
    Bytes out;
    auto put = [&](const std::uint8_t* p, std::size_t n, bool rep) {
        if (rep) {
            out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(n)));
            out.push_back(*p);
        } else {
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), p, p + n);
        }
    };
    const std::size_t rowLen = src.size() / rows;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = src.data() + r * rowLen;
        std::size_t start = 0, len = 1;
        bool rep = false;
        for (std::size_t i = 1; i < rowLen; ++i) {
            const bool same = row[i] == row[i - 1];
            if (!rep) {
                if (same) {
                    if (len + 1 > 2)
                        put(row + start, len - 1, false);
                    start = i - 1;
                    len = 2;
                    rep = true;
                } else if (++len == 129) {
                    put(row + start, 128, false);
                    start = i;
                    len = 1;
                }
            } else if (same) {
                if (++len == 129) {
                    put(row + start, 128, true);
                    start = i;
                    len = 1;
                }
            } else {
                put(row + start, len, true);
                start = i;
                len = 1;
                rep = false;
            }
        }
        if (rowLen > 0)
            put(row + start, len, rep);
    }
    return out;
}

Bytes PackBits(const Bytes& in, std::size_t rows)
{
    Bytes out(PackBitsEncodeBound(in.size()));
    out.resize(PackBitsEncode(in.data(), in.size(), rows, out.data(), out.size()));
    return out;
}

// Pictures of several kinds: noise, runs, smooth ramps, text-like bits.
Bytes Sample(int kind, std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0: b[i] = static_cast<std::uint8_t>(rng()); break;
        case 1: b[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : (i > 0 ? b[i - 1] : 0)); break;
        case 2: b[i] = static_cast<std::uint8_t>((i / 7 + (rng() % 4)) & 0xFF); break;
        default: b[i] = static_cast<std::uint8_t>(rng() % 16 == 0 ? rng() % 4 : 0xFF); break;
        }
    }
    return b;
}

}  // namespace

TEST(PackBitsDecode, DocumentedStrip)
{
    const Bytes s = {0x80, 0x00, 0x41, 0xFE, 0x42};
    Bytes out(16);
    out.resize(PackBitsDecode(s.data(), s.size(), out.data(), out.size()));
    EXPECT_EQ(out, (Bytes{0x41, 0x42, 0x42, 0x42}));
}

TEST(PackBitsDecode, StopsAtBothEnds)
{
    struct Case {
        Bytes src;
        std::size_t dst;
        Bytes expected;
    };
    const Case cases[] = {
        {{0x05, 1, 2}, 16, {1, 2}},               // literal cut by the strip's end
        {{0xFE}, 16, {}},                        // replicate header without its byte
        {{0x81, 7}, 5, {7, 7, 7, 7, 7}},          // replicate cut by the destination
        {{0x03, 1, 2, 3, 4, 0x00, 9}, 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        Bytes out(c.dst);
        out.resize(PackBitsDecode(c.src.data(), c.src.size(), out.data(), out.size()));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PackBitsEncode, DocumentedRows)
{
    struct Case {
        Bytes src;
        std::size_t rows;
        Bytes expected;
    };
    Bytes twoHundred(200, 0x33);
    Bytes expected200 = {0x81, 0x33, 0xB9, 0x33};
    const Case cases[] = {
        {{0x55}, 1, {0x00, 0x55}},
        {twoHundred, 1, expected200},
        {{'a', 'b', 'b', 'c'}, 1, {0x00, 'a', 0xFF, 'b', 0x00, 'c'}},
        // Rows never share a run, even when the bytes at the seam are equal.
        {{1, 2, 2, 2}, 2, {0x01, 1, 2, 0xFF, 2}},
        {{7, 7, 7, 7}, 2, {0xFF, 7, 0xFF, 7}},
        // 129 equal bytes: a run of 128 and one of one, written as a literal.
        {Bytes(129, 9), 1, {0x81, 9, 0x00, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackBits(c.src, c.rows), c.expected);
}

TEST(PackBitsEncode, MatchesTheByteByByteScanAndRoundTrips)
{
    int checked = 0;
    for (int kind = 0; kind < 4; ++kind) {
        for (std::size_t rowLen : {1u, 2u, 3u, 127u, 128u, 129u, 130u, 257u, 1000u}) {
            for (std::size_t rows : {1u, 3u}) {
                const Bytes in = Sample(kind, rowLen * rows, static_cast<std::uint32_t>(kind * 1000 + rowLen));
                const Bytes enc = PackBits(in, rows);
                ASSERT_EQ(enc, LiteralPackBits(in, rows)) << kind << " " << rowLen;
                ASSERT_LE(enc.size(), 2 * in.size());
                Bytes back(in.size());
                back.resize(PackBitsDecode(enc.data(), enc.size(), back.data(), back.size()));
                ASSERT_EQ(back, in);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(PackBitsEncode, WorstCaseIsTwiceTheInput)
{
    // Rows of one byte: a literal header for every byte.
    const Bytes in = Sample(0, 64, 1);
    EXPECT_EQ(PackBits(in, 64).size(), 128u);
}

TEST(LzwDecode, DocumentedStreams)
{
    struct Case {
        std::vector<std::pair<unsigned, int>> codes;
        Bytes expected;
    };
    const Case cases[] = {
        {{{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}, {65, 66, 65, 66}},
        // A code equal to the next free code: old string plus its first byte.
        {{{256, 9}, {65, 9}, {258, 9}, {257, 9}}, {65, 65, 65}},
        // Without EOI the strip ends with its bytes.
        {{{256, 9}, {1, 9}, {2, 9}, {3, 9}}, {1, 2, 3}},
        // Clear in the middle starts over.
        {{{256, 9}, {1, 9}, {2, 9}, {256, 9}, {3, 9}, {258, 9}, {257, 9}}, {1, 2, 3, 3, 3}},
        // Nothing after EOI is read.
        {{{256, 9}, {7, 9}, {257, 9}, {8, 9}}, {7}},
    };
    for (const Case& c : cases) {
        LzwDecodeResult r;
        EXPECT_EQ(Decode(PackCodes(c.codes), 64, &r), c.expected);
        EXPECT_TRUE(r.ok);
    }
}

TEST(LzwDecode, InvalidCodesStopTheStrip)
{
    struct Case {
        std::vector<std::pair<unsigned, int>> codes;
        unsigned bad;
        Bytes kept;
    };
    const Case cases[] = {
        {{{256, 9}, {258, 9}}, 258, {}},                      // first code a string code
        {{{300, 9}}, 300, {}},                                // at the very start
        {{{256, 9}, {65, 9}, {259, 9}}, 259, {65}},           // above the next free code
        {{{256, 9}, {65, 9}, {256, 9}, {258, 9}}, 258, {65}}, // after Clear, before any entry
    };
    for (const Case& c : cases) {
        LzwDecodeResult r;
        EXPECT_EQ(Decode(PackCodes(c.codes), 64, &r), c.kept);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.badCode, c.bad);
    }
}

TEST(LzwDecode, WidthGrowsAfterEntry510)
{
    // Clear, then 253 literals make entries 258..510; the next code is 10 bits.
    std::vector<std::pair<unsigned, int>> codes = {{256, 9}};
    Bytes expected;
    for (int i = 0; i < 254; ++i) {
        codes.push_back({static_cast<unsigned>(i), 9});
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    codes.push_back({258, 10});  // entry 258 = 0, 1
    expected.push_back(0);
    expected.push_back(1);
    codes.push_back({257, 10});
    LzwDecodeResult r;
    EXPECT_EQ(Decode(PackCodes(codes), 1024, &r), expected);
    EXPECT_TRUE(r.ok);
}

TEST(LzwEncode, OneByteIsClearByteEoi)
{
    const Bytes enc = Encode({0x41});
    // 256, 0x41, 257 in 9 bits: 27 bits in 4 bytes, the last 5 bits zero.
    EXPECT_EQ(enc, PackCodes({{256, 9}, {0x41, 9}, {257, 9}}));
    ASSERT_EQ(enc.size(), 4u);
    EXPECT_EQ(enc[3] & 0x1F, 0);
}

TEST(LzwEncode, FirstTenBitCodeWhenNextFreeReaches512)
{
    // No pair of bytes repeats, so each byte after the first makes an entry.
    Bytes in;
    for (int i = 0; i < 256; ++i)
        in.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < 256; i += 2)
        in.push_back(static_cast<std::uint8_t>(i));
    const Bytes enc = Encode(in);
    // Every pair is new, so every code after the first makes an entry: the
    // codes up to the one that makes entry 511 are 9 bits, then 10.
    std::vector<std::pair<unsigned, int>> expected = {{256, 9}};
    for (std::size_t i = 0; i < in.size(); ++i)
        expected.push_back({in[i], LZWCodeWidth(static_cast<unsigned>(258 + i))});
    expected.push_back({257, LZWCodeWidth(static_cast<unsigned>(258 + in.size()))});
    EXPECT_EQ(enc, PackCodes(expected));
    EXPECT_EQ(Decode(enc, in.size()), in);
}

TEST(LzwEncode, ResetsBeforeEntry4094WithTwelveBitClear)
{
    const Bytes in = Sample(0, 20000, 7);
    const Bytes enc = Encode(in);
    const std::vector<unsigned> codes = ReadCodes(enc, 1000000);
    // Clear, then 3836 codes that make entries 258..4093, then the code that
    // would make 4094, then Clear (both 12 bits), then 9-bit codes again.
    ASSERT_GT(codes.size(), 3840u);
    EXPECT_EQ(codes[0], 256u);
    EXPECT_NE(codes[3837], 256u);
    EXPECT_EQ(codes[3838], 256u);
    for (std::size_t i = 1; i < 3838; ++i)
        ASSERT_NE(codes[i], 256u) << i;
    EXPECT_EQ(Decode(enc, in.size()), in);
}

TEST(LzwEncode, MatchesTheLiteralEncoderAndRoundTrips)
{
    int checked = 0;
    for (int kind = 0; kind < 4; ++kind) {
        for (std::size_t n : {1u, 2u, 3u, 100u, 1000u, 7440u, 10240u, 30000u}) {
            const Bytes in = Sample(kind, n, static_cast<std::uint32_t>(n + kind));
            const Bytes enc = Encode(in);
            ASSERT_EQ(enc, LiteralLzwEncode(in)) << kind << " " << n;
            ASSERT_LE(enc.size(), LZWEncodeBound(n));
            // Decoded into a larger destination, so EOI must be read right.
            LzwDecodeResult r;
            ASSERT_EQ(Decode(enc, n + 100, &r), in) << kind << " " << n;
            ASSERT_TRUE(r.ok);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(LzwEncode, EoiWidthAtEveryWidthChange)
{
    // Inputs whose last code leaves the decoder's next free code at 511,
    // 1023 or 2047: EOI must come in the widened width, or the decoder,
    // reading into a larger destination, sees garbage.
    int found = 0;
    for (std::size_t n = 250; n < 2400 && found < 3; ++n) {
        const Bytes in = Sample(0, n, 99);
        const Bytes enc = Encode(in);
        const std::vector<unsigned> codes = ReadCodes(enc, 100000);
        // Codes after Clear excluding the final EOI: entries made = codes - 1.
        const std::size_t dataCodes = codes.size() - 2;
        const unsigned nextFree = static_cast<unsigned>(258 + dataCodes - 1);
        if (nextFree == 511 || nextFree == 1023 || nextFree == 2047) {
            ++found;
            LzwDecodeResult r;
            EXPECT_EQ(Decode(enc, n + 10, &r), in) << n;
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(codes.back(), 257u);
        }
    }
    EXPECT_EQ(found, 3);
}

TEST(LzwDecode, DamagedStreamsStayInBounds)
{
    const Bytes in = Sample(2, 5000, 3);
    const Bytes enc = Encode(in);
    int failures = 0;
    // Cut at every length: a prefix of the picture or an invalid code, never more.
    for (std::size_t cut = 0; cut <= enc.size(); cut += 7) {
        const Bytes part(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(cut));
        LzwDecodeResult r;
        const Bytes out = Decode(part, in.size(), &r);
        ASSERT_LE(out.size(), in.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
        if (out.size() < in.size())
            ++failures;
    }
    EXPECT_GT(failures, 0);
    // What a cut stream leaves undecoded stays zero, as the reader relies on.
    for (std::size_t cut : {enc.size() / 3, enc.size() / 2}) {
        Bytes out(in.size() + 64, 0);
        const LzwDecodeResult r = LZWDecode(enc.data(), cut, out.data(), out.size());
        ASSERT_LT(r.written, in.size());
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(r.written), out.end(),
                                [](std::uint8_t b) { return b == 0; }));
        Bytes packed(PackBitsEncodeBound(in.size()));
        packed.resize(PackBitsEncode(in.data(), in.size(), 1, packed.data(), packed.size()));
        Bytes unpacked(in.size() + 64, 0);
        const std::size_t n = PackBitsDecode(packed.data(), packed.size() / 2, unpacked.data(), unpacked.size());
        EXPECT_TRUE(std::all_of(unpacked.begin() + static_cast<std::ptrdiff_t>(n), unpacked.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    // Random garbage into small destinations.
    std::mt19937 rng(5);
    int invalid = 0;
    for (int t = 0; t < 2000; ++t) {
        Bytes junk(rng() % 600);
        for (auto& b : junk)
            b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> dst(rng() % 3000);
        const LzwDecodeResult r = LZWDecode(junk.data(), junk.size(), dst.data(), dst.size());
        ASSERT_LE(r.written, dst.size());
        if (!r.ok)
            ++invalid;
    }
    EXPECT_GT(invalid, 0);
}

TEST(LzwDecode, StopsWhenTheDestinationIsFull)
{
    // A string longer than the room left is cut, and decoding ends there.
    const Bytes enc = PackCodes({{256, 9}, {65, 9}, {258, 9}, {259, 9}, {257, 9}});
    EXPECT_EQ(Decode(enc, 64), Bytes(1 + 2 + 3, 65));
    EXPECT_EQ(Decode(enc, 4), Bytes(4, 65));
    // Every destination size gives exactly that much of the picture.
    const Bytes in = Sample(1, 3000, 11);
    const Bytes stream = Encode(in);
    for (std::size_t size = 0; size <= in.size(); size += 13) {
        Bytes out(size, 0xEE);
        const LzwDecodeResult r = LZWDecode(stream.data(), stream.size(), out.data(), out.size());
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.written, size);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << size;
    }
    // A trailing EOI in the wrong width does no harm once the strip is whole.
    Bytes full = PackCodes({{256, 9}, {1, 9}, {2, 9}, {0x1FF, 9}, {0x1FF, 9}});
    EXPECT_EQ(Decode(full, 2), (Bytes{1, 2}));
}
