// The LZW and PackBits decoders alone, each against a reference decoder
// written here for clarity, not speed: the same bytes, the same stop, the same
// verdict on an invalid code; bytes after the ones written may only be left
// or cleared. Then both encoders on the same input, round trip and bound.
//
// First byte: the coder (bit 0) and the destination size (the rest, times
// 37, so that destinations from 0 to 9 kB meet every end of a stream). The
// input is the rest. Inputs are at most a few kB (libFuzzer's default), the
// destination cap keeps every run short; longer strips only repeat what
// these reach, and the stall-file tests read strips of megabytes.
#include "tiffconv/lzw.h"
#include "tiffconv/packbits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Reference {
    Bytes out;
    bool ok = true;
    unsigned badCode = 0;
};

Reference PackBitsReference(const Bytes& in, std::size_t capacity)
{
    Reference r;
    std::size_t i = 0;
    while (i < in.size() && r.out.size() < capacity) {
        const unsigned n = in[i++];
        if (n < 128) {
            for (unsigned k = 0; k <= n && i < in.size() && r.out.size() < capacity; ++k)
                r.out.push_back(in[i++]);
            if (r.out.size() == capacity)
                break;
        } else if (n > 128) {
            if (i >= in.size())
                break;
            const std::uint8_t b = in[i++];
            for (unsigned k = 0; k < 257 - n && r.out.size() < capacity; ++k)
                r.out.push_back(b);
        }
    }
    return r;
}

// TIFF LZW as lzw.h describes it, with strings kept whole in a table.
Reference LzwReference(const Bytes& in, std::size_t capacity)
{
    Reference r;
    std::vector<std::string> table;
    auto reset = [&] {
        table.assign(258, std::string());
        for (unsigned i = 0; i < 256; ++i)
            table[i] = std::string(1, static_cast<char>(i));
    };
    reset();
    std::size_t bit = 0;
    int width = 9;
    bool afterClear = true;
    std::string previous;
    auto put = [&](const std::string& s) {
        for (char c : s) {
            if (r.out.size() == capacity)
                return;
            r.out.push_back(static_cast<std::uint8_t>(c));
        }
    };
    while (r.out.size() < capacity) {
        if (bit + static_cast<std::size_t>(width) > 8 * in.size())
            break;
        unsigned code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code = (code << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
        if (code == 257)
            break;
        if (code == 256) {
            reset();
            width = 9;
            afterClear = true;
            continue;
        }
        std::string current;
        if (afterClear) {
            if (code >= 258) {
                r.ok = false;
                r.badCode = code;
                break;
            }
            current = table[code];
            afterClear = false;
            put(current);
            previous = current;
            continue;
        }
        if (code < table.size())
            current = table[code];
        else if (code == table.size() && table.size() < 4096)
            current = previous + previous[0];
        else {
            r.ok = false;
            r.badCode = code;
            break;
        }
        put(current);
        if (table.size() < 4096) {
            table.push_back(previous + current[0]);
            // One code early: entry 510 makes the next code 10 bits wide.
            if (table.size() + 1 == (1u << width) && width < 12)
                ++width;
        }
        previous = current;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool lzw = data[0] & 1;
    const std::size_t capacity = static_cast<std::size_t>(data[0] >> 1) * 37;
    // Exactly sized heap copies, so the address sanitizer sees any byte read
    // or written past either end.
    const Bytes in(data + 1, data + size);
    auto* src = new std::uint8_t[in.size() + 1];
    // An empty vector's data() may be null, which memcpy and memcmp must
    // never see, not even for 0 bytes.
    if (!in.empty())
        std::memcpy(src, in.data(), in.size());
    auto* dst = new std::uint8_t[capacity + 1];
    std::memset(dst, 0xA5, capacity);

    const Reference want = lzw ? LzwReference(in, capacity) : PackBitsReference(in, capacity);
    std::size_t written;
    if (lzw) {
        const melvoran::LzwDecodeResult got = melvoran::LZWDecode(src, in.size(), dst, capacity);
        Check(got.ok == want.ok);
        Check(got.ok || got.badCode == want.badCode);
        written = got.written;
    } else {
        written = melvoran::PackBitsDecode(src, in.size(), dst, capacity);
    }
    Check(written == want.out.size());
    Check(written == 0 || std::memcmp(dst, want.out.data(), written) == 0);
    for (std::size_t i = written; i < capacity; ++i)
        Check(dst[i] == 0xA5 || dst[i] == 0);
    delete[] dst;
    delete[] src;

    // The input as picture bytes: both encoders stay within their bounds and
    // decode back to it (PackBits in rows of the length the first byte says).
    const std::size_t rows = 1 + data[0] % 7;
    Bytes packed(melvoran::PackBitsEncodeBound(in.size()));
    const std::size_t p = melvoran::PackBitsEncode(in.data(), in.size(), rows, packed.data(), packed.size());
    Check(p <= packed.size());
    Bytes back(in.size());
    Check(melvoran::PackBitsDecode(packed.data(), p, back.data(), back.size()) == in.size());
    Check(back == in);
    Bytes coded(melvoran::LZWEncodeBound(in.size()));
    const std::size_t l = melvoran::LZWEncode(in.data(), in.size(), coded.data(), coded.size());
    Check(l > 0 && l <= coded.size());
    std::fill(back.begin(), back.end(), 0);
    const melvoran::LzwDecodeResult r = melvoran::LZWDecode(coded.data(), l, back.data(), back.size());
    Check(r.ok && r.written == in.size() && back == in);
    return 0;
}
