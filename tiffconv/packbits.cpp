// PackBits coders. See packbits.h.
#include "tiffconv/packbits.h"

#include <cstring>

namespace melvoran {

// With room to spare on both sides, runs are moved in whole 16-byte blocks
// (a run is at most 128 bytes); the bytes stored past a run are overwritten
// by the next one, or cleared at the end.
std::size_t PackBitsDecode(const std::uint8_t* src, std::size_t srcCount, std::uint8_t* dst, std::size_t dstSize)
{
    constexpr std::size_t kRoomy = 128 + 16;
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < srcCount && out < dstSize) {
        const unsigned n = src[in++];
        const bool roomy = dstSize - out >= kRoomy && srcCount - in >= kRoomy;
        if (n > 128) {
            if (in >= srcCount)
                break;
            std::size_t count = 257 - n;
            const std::uint8_t b = src[in++];
            if (roomy) {
                std::uint8_t block[16];
                std::memset(block, b, 16);
                for (std::size_t i = 0; i < count; i += 16)
                    std::memcpy(dst + out + i, block, 16);
            } else {
                if (count > dstSize - out)
                    count = dstSize - out;
                std::memset(dst + out, b, count);
            }
            out += count;
        } else if (n < 128) {
            const std::size_t whole = std::size_t{n} + 1;
            if (roomy) {
                for (std::size_t i = 0; i < whole; i += 16)
                    std::memcpy(dst + out + i, src + in + i, 16);
                out += whole;
            } else {
                std::size_t count = whole;
                if (count > srcCount - in)
                    count = srcCount - in;
                if (count > dstSize - out)
                    count = dstSize - out;
                std::memcpy(dst + out, src + in, count);
                out += count;
            }
            in += whole;
        }
    }
    const std::size_t tail = dstSize - out < 16 ? dstSize - out : 16;
    if (tail > 0)
        std::memset(dst + out, 0, tail);
    return out;
}

namespace {

inline std::uint8_t* PutLiteral(std::uint8_t* out, const std::uint8_t* p, std::size_t n)
{
    *out++ = static_cast<std::uint8_t>(n - 1);
    std::memcpy(out, p, n);
    return out + n;
}

inline std::uint8_t* PutReplicate(std::uint8_t* out, std::uint8_t b, std::size_t n)
{
    *out++ = static_cast<std::uint8_t>(1 - static_cast<int>(n));
    *out++ = b;
    return out;
}

// One row, run by run. Equal to a byte-by-byte scan (our files' encoding): a
// single byte joins the open literal (split at 128); a run of two or more
// first joins the literal with its first byte, then cuts it (writing all but
// that byte) and goes out as replicate runs of 128 and the rest.
std::uint8_t* EncodeRow(const std::uint8_t* p, std::size_t n, std::uint8_t* out)
{
    const std::uint8_t* const end = p + n;
    const std::uint8_t* lit = p;  // start of the open literal run
    std::size_t litLen = 0;
    while (p < end) {
        const std::uint8_t b = *p;
        const std::uint8_t* q = p + 1;
        while (q < end && *q == b)
            ++q;
        const std::size_t run = static_cast<std::size_t>(q - p);
        if (litLen == 128) {
            out = PutLiteral(out, lit, 128);
            lit = p;
            litLen = 0;
        }
        if (run == 1) {
            if (litLen == 0)
                lit = p;
            ++litLen;
        } else {
            if (litLen > 0)
                out = PutLiteral(out, lit, litLen);
            litLen = 0;
            std::size_t left = run;
            while (left > 128) {
                out = PutReplicate(out, b, 128);
                left -= 128;
            }
            out = PutReplicate(out, b, left);
        }
        p = q;
    }
    if (litLen > 0)
        out = PutLiteral(out, lit, litLen);
    return out;
}

}  // namespace

std::size_t PackBitsEncode(const std::uint8_t* src, std::size_t count, std::size_t rowCount, std::uint8_t* dst,
                           std::size_t dstSize)
{
    if (dstSize < PackBitsEncodeBound(count))
        return 0;
    if (rowCount == 0)
        rowCount = 1;
    const std::size_t rowLen = count / rowCount;
    std::uint8_t* out = dst;
    std::size_t done = 0;
    if (rowLen > 0) {
        for (std::size_t r = 0; r < rowCount; ++r, done += rowLen)
            out = EncodeRow(src + done, rowLen, out);
    }
    if (done < count)
        out = EncodeRow(src + done, count - done, out);
    return static_cast<std::size_t>(out - dst);
}

}  // namespace melvoran
