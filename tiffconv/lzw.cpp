// TIFF LZW coders. See lzw.h.
#include "tiffconv/lzw.h"

#include <array>
#include <cstring>

namespace melvoran {
namespace {

constexpr unsigned kMaxCodes = 4096;
constexpr int kMaxWidth = 12;

// Room after the output position in which the decoder may store whole
// 16-byte blocks without looking: the longest string plus one block.
constexpr std::size_t kRoomy = kMaxCodes + 16;

// Copies a string of n bytes from earlier output (which ends at or before
// dst). With room to spare, short strings go as one 16-byte block; the bytes
// past n are overwritten by what follows, or cleared at the end.
inline void CopyString(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, bool roomy)
{
    if (n <= 16) {
        if (roomy) {
            std::uint8_t block[16];
            std::memcpy(block, src, 16);
            std::memcpy(dst, block, 16);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = src[i];
        }
    } else {
        std::memcpy(dst, src, n);
    }
}

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

}  // namespace

// Each table entry is the string of the code before it plus one byte, and
// that string was written to the destination just before the code's own
// string. So an entry is kept as (where its bytes lie, length) and decoding a
// code is a copy from earlier output: no prefix walks, no stack. Literal
// codes point into a fixed table of the 256 bytes, so every code takes the
// same path. After a start or Clear, entries from 258 are made before they
// can be named.
LzwDecodeResult LZWDecode(const std::uint8_t* src, std::size_t srcCount, std::uint8_t* dst, std::size_t dstSize)
{
    static constexpr auto kLiterals = [] {
        std::array<std::uint8_t, 256 + 16> a{};
        for (unsigned i = 0; i < 256; ++i)
            a[i] = static_cast<std::uint8_t>(i);
        return a;
    }();
    const std::uint8_t* where[kMaxCodes];
    std::uint16_t length[kMaxCodes];
    for (unsigned i = 0; i < 256; ++i) {
        where[i] = kLiterals.data() + i;
        length[i] = 1;
    }
    // Read ahead of the code checks on the fast path, so never left unset.
    std::memset(length + 256, 0, sizeof length - 256 * sizeof length[0]);

    LzwDecodeResult result;
    std::size_t out = 0;
    std::size_t in = 0;
    std::uint64_t acc = 0;  // the low `bits` bits are unread input
    int bits = 0;
    unsigned nextFree = kLzwFirstFree;
    bool afterClear = true;
    int width = 9;
    unsigned limit = 511;
    const std::uint8_t* prev = dst;  // the previous code's string in the output
    std::size_t prevLen = 0;

    while (out < dstSize) {
        // The common case: a string code already in the table, with room for
        // its string plus one block, copied without further checks.
        if (!afterClear && srcCount - in >= 8) {
            if (bits < width) {
                const int take = (63 - bits) >> 3;
                acc = (acc << (8 * take)) | (LoadBigEndian64(src + in) >> (64 - 8 * take));
                in += static_cast<std::size_t>(take);
                bits += 8 * take;
            }
            const unsigned code = static_cast<unsigned>(acc >> (bits - width)) & ((1u << width) - 1);
            const std::size_t len = length[code];
            if (code < nextFree && code - kLzwClear >= 2 && dstSize - out >= len + 16) {
                bits -= width;
                std::uint8_t* const at = dst + out;
                CopyString(at, where[code], len, true);
                if (nextFree < kMaxCodes) {
                    where[nextFree] = prev;
                    length[nextFree] = static_cast<std::uint16_t>(prevLen + 1);
                    ++nextFree;
                    if (nextFree == limit && width < kMaxWidth) {
                        ++width;
                        limit = (1u << width) - 1;
                    }
                }
                prev = at;
                prevLen = len;
                out += len;
                continue;
            }
        }
        if (bits < width) {
            if (srcCount - in >= 8) {
                const int take = (63 - bits) >> 3;
                acc = (acc << (8 * take)) | (LoadBigEndian64(src + in) >> (64 - 8 * take));
                in += static_cast<std::size_t>(take);
                bits += 8 * take;
            } else {
                while (bits < width && in < srcCount) {
                    acc = (acc << 8) | src[in++];
                    bits += 8;
                }
                if (bits < width)
                    break;  // the input ended without EOI: the strip is done
            }
        }
        bits -= width;
        const unsigned code = static_cast<unsigned>(acc >> bits) & ((1u << width) - 1);

        if (code - kLzwClear < 2) {
            if (code == kLzwEoi)
                break;
            nextFree = kLzwFirstFree;
            afterClear = true;
            width = 9;
            limit = 511;
            continue;
        }
        const std::size_t room = dstSize - out;
        const bool roomy = room >= kRoomy;
        std::uint8_t* const at = dst + out;
        std::size_t len;
        if (code < nextFree && !afterClear) {
            len = length[code];
            CopyString(at, where[code], len < room ? len : room, roomy);
        } else if (afterClear) {
            if (code >= kLzwFirstFree) {
                result.ok = false;
                result.badCode = code;
                break;
            }
            *at = static_cast<std::uint8_t>(code);
            prev = at;
            prevLen = 1;
            ++out;
            afterClear = false;
            continue;
        } else if (code == nextFree) {
            // The previous string plus its own first byte.
            len = prevLen + 1;
            const std::size_t n = prevLen < room ? prevLen : room;
            CopyString(at, prev, n, roomy);
            if (len <= room)
                at[prevLen] = *prev;
        } else {
            result.ok = false;
            result.badCode = code;
            break;
        }
        if (nextFree < kMaxCodes) {
            where[nextFree] = prev;
            length[nextFree] = static_cast<std::uint16_t>(prevLen + 1);
            ++nextFree;
            if (nextFree == limit && width < kMaxWidth) {
                ++width;
                limit = (1u << width) - 1;
            }
        }
        prev = at;
        prevLen = len;
        out += len < room ? len : room;
    }
    // Whole-block stores may have run up to 16 bytes past the last string.
    const std::size_t tail = dstSize - out < 16 ? dstSize - out : 16;
    if (tail > 0)
        std::memset(dst + out, 0, tail);
    result.written = out;
    return result;
}

std::size_t LZWEncodeBound(std::size_t count)
{
    // One code per input byte, plus the first Clear, the final code, EOI and
    // one Clear per table reset (at most one per 3836 bytes); 12 bits each;
    // and 8 bytes of room for the bit writer's wide stores.
    const std::size_t codes = count + 3 + count / 3836 + 1;
    return (codes * 12 + 7) / 8 + 8;
}

namespace {

// Open-addressing table from (prefix << 8 | byte) to code, one 32-bit word
// per slot: key + 1 in the high 20 bits (0 marks an empty slot), the code in
// the low 12. At most 3836 strings live in 8192 slots; clearing 32 KB per
// strip costs far less than encoding the strip.
class EncodeTable {
public:
    void reset() { std::memset(slots_, 0, sizeof slots_); }

    // Code of the string, or kLzwNoCode; on a miss, hole is where it goes.
    unsigned find(std::uint32_t key, std::uint32_t& hole) const
    {
        const std::uint32_t tag = key + 1;
        std::uint32_t i = (key * 2654435761u) >> (32 - kSlotBits);
        for (;;) {
            const std::uint32_t s = slots_[i];
            if ((s >> 12) == tag)
                return s & 0xFFF;
            if (s == 0) {
                hole = i;
                return kLzwNoCode;
            }
            i = (i + 1) & (kSlots - 1);
        }
    }
    void insert(std::uint32_t hole, std::uint32_t key, unsigned code) { slots_[hole] = ((key + 1) << 12) | code; }

private:
    static constexpr int kSlotBits = 13;
    static constexpr std::uint32_t kSlots = 1u << kSlotBits;
    std::uint32_t slots_[kSlots];
};

// Codes most significant bit first; whole 32-bit words are stored at once
// (the bound leaves room for them), so the last store may run 3 bytes past
// the last byte that counts.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out), start_(out) {}
    void put(unsigned code, int width)
    {
        acc_ = (acc_ << width) | code;
        bits_ += width;
        if (bits_ >= 32) {
            bits_ -= 32;
            const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(acc_ >> bits_));
            std::memcpy(out_, &word, 4);
            out_ += 4;
        }
    }
    std::size_t finish()
    {
        while (bits_ >= 8) {
            bits_ -= 8;
            *out_++ = static_cast<std::uint8_t>(acc_ >> bits_);
        }
        if (bits_ > 0)
            *out_++ = static_cast<std::uint8_t>(acc_ << (8 - bits_));
        bits_ = 0;
        return static_cast<std::size_t>(out_ - start_);
    }

private:
    std::uint8_t* out_;
    std::uint8_t* start_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
};

}  // namespace

std::size_t LZWEncode(const std::uint8_t* src, std::size_t count, std::uint8_t* dst, std::size_t dstSize)
{
    if (dstSize < LZWEncodeBound(count))
        return 0;
    EncodeTable table;
    table.reset();

    BitWriter w(dst);
    int width = 9;
    unsigned nextFree = kLzwFirstFree;
    w.put(kLzwClear, width);
    if (count == 0) {
        w.put(kLzwEoi, width);
        return w.finish();
    }

    unsigned prefix = src[0];
    for (std::size_t i = 1; i < count; ++i) {
        const unsigned k = src[i];
        const std::uint32_t key = (prefix << 8) | k;
        std::uint32_t hole = 0;
        const unsigned code = table.find(key, hole);
        if (code != kLzwNoCode) {
            prefix = code;
            continue;
        }
        if (nextFree == 4094) {
            w.put(prefix, width);
            table.reset();
            w.put(kLzwClear, width);
            prefix = k;
            width = 9;
            nextFree = kLzwFirstFree;
            continue;
        }
        table.insert(hole, key, nextFree);
        w.put(prefix, width);
        ++nextFree;
        width = LZWCodeWidth(nextFree);
        prefix = k;
    }
    w.put(prefix, width);
    // The decoder makes an entry for the final code and may widen with it.
    w.put(kLzwEoi, LZWCodeWidth(nextFree + 1));
    return w.finish();
}

}  // namespace melvoran
