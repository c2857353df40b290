// TIFF LZW coders. See lzw.h.
#include "tiffconv/lzw.h"

#include <cstring>

namespace melvoran {
namespace {

constexpr unsigned kMaxCodes = 4096;
constexpr int kMaxWidth = 12;

// One string of the decoder's table: the code of the string without its last
// byte, the last byte, the string's length and its first byte. Length and
// first byte let a string be written straight to its place, back to front.
struct DecodeEntry {
    std::uint16_t prefix;
    std::uint16_t length;
    std::uint8_t suffix;
    std::uint8_t first;
};

struct DecodeTable {
    DecodeEntry e[kMaxCodes];
    DecodeTable()
    {
        for (unsigned i = 0; i < kMaxCodes; ++i)
            e[i] = DecodeEntry{static_cast<std::uint16_t>(kLzwNoCode), 1, static_cast<std::uint8_t>(i),
                               static_cast<std::uint8_t>(i)};
    }
};

// Writes the string of code (length len) to dst[0..len), keeping only the
// first `room` bytes when the destination ends inside it.
inline void PutString(const DecodeEntry* table, unsigned code, std::size_t len, std::uint8_t* dst, std::size_t room)
{
    std::size_t i = len;
    while (i > room) {
        --i;
        code = table[code].prefix;
    }
    while (i > 0) {
        dst[--i] = table[code].suffix;
        code = table[code].prefix;
    }
}

}  // namespace

LzwDecodeResult LZWDecode(const std::uint8_t* src, std::size_t srcCount, std::uint8_t* dst, std::size_t dstSize)
{
    // Entries 0..255 never change; entries from 258 are written before they
    // are read after every Clear, so the table need not be wiped per strip.
    thread_local DecodeTable tableStore;
    DecodeEntry* const table = tableStore.e;

    LzwDecodeResult result;
    std::size_t out = 0;
    std::size_t in = 0;
    std::uint64_t acc = 0;
    int bits = 0;
    unsigned nextFree = kLzwFirstFree;
    unsigned oldCode = kLzwNoCode;
    int width = 9;
    unsigned limit = 511;

    while (out < dstSize) {
        while (bits < width) {
            if (in >= srcCount) {
                result.written = out;
                return result;
            }
            acc = (acc << 8) | src[in++];
            bits += 8;
        }
        bits -= width;
        const unsigned code = static_cast<unsigned>(acc >> bits) & ((1u << width) - 1);

        if (code == kLzwEoi)
            break;
        if (code == kLzwClear) {
            nextFree = kLzwFirstFree;
            oldCode = kLzwNoCode;
            width = 9;
            limit = 511;
            continue;
        }
        if (oldCode == kLzwNoCode) {
            if (code >= kLzwFirstFree) {
                result.ok = false;
                result.badCode = code;
                break;
            }
            dst[out++] = static_cast<std::uint8_t>(code);
            oldCode = code;
            continue;
        }
        if (code > nextFree) {
            result.ok = false;
            result.badCode = code;
            break;
        }

        const std::size_t room = dstSize - out;
        std::uint8_t first;
        std::size_t len;
        if (code < nextFree) {
            len = table[code].length;
            first = table[code].first;
            PutString(table, code, len, dst + out, room);
        } else {
            // The string of the old code plus its own first byte.
            len = std::size_t{table[oldCode].length} + 1;
            first = table[oldCode].first;
            if (len <= room)
                dst[out + len - 1] = first;
            PutString(table, oldCode, len - 1, dst + out, room < len - 1 ? room : len - 1);
        }
        out += len < room ? len : room;

        if (nextFree < kMaxCodes) {
            DecodeEntry& e = table[nextFree];
            e.prefix = static_cast<std::uint16_t>(oldCode);
            e.suffix = first;
            e.length = static_cast<std::uint16_t>(table[oldCode].length + 1);
            e.first = table[oldCode].first;
            ++nextFree;
            if (nextFree == limit && width < kMaxWidth) {
                ++width;
                limit = (1u << width) - 1;
            }
        }
        oldCode = code;
    }
    result.written = out;
    return result;
}

std::size_t LZWEncodeBound(std::size_t count)
{
    // One code per input byte, plus the first Clear, the final code, EOI and
    // one Clear per table reset (at most one per 3836 bytes); 12 bits each.
    const std::size_t codes = count + 3 + count / 3836 + 1;
    return (codes * 12 + 7) / 8;
}

namespace {

// Open-addressing table from (prefix << 8 | byte) to code. A slot is live
// when its stamp matches the current one, so a table reset costs one
// increment instead of clearing the slots.
class EncodeTable {
public:
    EncodeTable() { std::memset(slots_, 0, sizeof slots_); }

    void reset()
    {
        if (++stamp_ == kStampLimit) {
            std::memset(slots_, 0, sizeof slots_);
            stamp_ = 1;
        }
    }
    // Code of the string, or kLzwNoCode. On a miss, hole is where to insert.
    unsigned find(std::uint32_t key, std::uint32_t& hole) const
    {
        const std::uint32_t tag = (stamp_ << kKeyBits) | key;
        std::uint32_t i = (key * 2654435761u) >> (32 - kSlotBits);
        for (;;) {
            const Slot& s = slots_[i];
            if (s.tag == tag)
                return s.code;
            if ((s.tag >> kKeyBits) != stamp_) {
                hole = i;
                return kLzwNoCode;
            }
            i = (i + 1) & (kSlots - 1);
        }
    }
    void insert(std::uint32_t hole, std::uint32_t key, unsigned code)
    {
        slots_[hole].tag = (stamp_ << kKeyBits) | key;
        slots_[hole].code = static_cast<std::uint16_t>(code);
    }

private:
    static constexpr int kKeyBits = 20;  // 12-bit prefix, 8-bit byte
    static constexpr std::uint32_t kStampLimit = 1u << (32 - kKeyBits);
    static constexpr int kSlotBits = 13;  // 8192 slots for at most 3836 strings
    static constexpr std::uint32_t kSlots = 1u << kSlotBits;
    struct Slot {
        std::uint32_t tag;
        std::uint16_t code;
    };
    Slot slots_[kSlots];
    std::uint32_t stamp_ = 1;
};

class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out), start_(out) {}
    void put(unsigned code, int width)
    {
        acc_ = (acc_ << width) | code;
        bits_ += width;
        while (bits_ >= 8) {
            bits_ -= 8;
            *out_++ = static_cast<std::uint8_t>(acc_ >> bits_);
        }
    }
    std::size_t finish()
    {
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
    thread_local EncodeTable table;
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
