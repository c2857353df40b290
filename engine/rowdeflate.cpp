// Picture rows into one zlib stream on worker threads. See rowdeflate.h.
#include "engine/rowdeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace {

// About a megabyte of rows per chunk: enough for libdeflate's block choice,
// small enough that eight workers' scratch buffers stay small.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Beyond eight threads the writer's own work and memory bandwidth dominate.
constexpr unsigned kMaxWorkers = 8;

// Bits of a deflate stream, least significant bit of each byte first.
class BitReader {
public:
    // Keeps just the pointer, so the bytes must outlive the reader. Positions are counted in bits.
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(std::uint64_t{size} * 8) {}

    bool Has(unsigned k) const { return pos_ + k <= bits_; }
    // Up to 32 bits from the current position; bits past the end read as 0.
    std::uint32_t Peek(unsigned k) const
    {
        const std::uint64_t byte = pos_ >> 3;
        const std::uint64_t size = bits_ >> 3;
        std::uint64_t v = 0;
        // Eight bytes are loaded at once where they exist and the byte order matches; otherwise
        // they are gathered singly, with zeros past the end. After a shift of up to 7 bits at
        // least 57 remain, enough for the 32 allowed.
        if (byte + 8 <= size && std::endian::native == std::endian::little) {
            std::memcpy(&v, data_ + byte, 8);
        } else {
            for (std::uint64_t i = 0; i < 8 && byte + i < size; ++i)
                v |= std::uint64_t{data_[byte + i]} << (8 * i);
        }
        v >>= (pos_ & 7);
        // With byte 0xB5 and position 2, the shift gives binary 101101, and k = 3 keeps 101 = 5.
        return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << k) - 1));
    }
    // On failure neither the position nor out changes.
    bool Take(unsigned k, std::uint32_t& out)
    {
        if (!Has(k))
            return false;
        out = Peek(k);
        pos_ += k;
        return true;
    }
    bool Skip(std::uint64_t k)
    {
        if (pos_ + k > bits_)
            return false;
        pos_ += k;
        return true;
    }
    // Moves to the next byte boundary, or stays if already on one: 9 becomes 16, and 16 stays 16.
    void AlignToByte() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
    std::uint64_t Pos() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::uint64_t bits_;
    std::uint64_t pos_ = 0;
};

// A canonical Huffman code as one lookup table over its longest code.
class Huffman {
public:
    // False for lengths that over-subscribe the code.
    bool Build(const std::uint8_t* lengths, unsigned n)
    {
        // Counts symbols per code length. The mask keeps the index inside the array; length 0
        // means the symbol has no code, so its count is cleared.
        std::array<unsigned, 16> count{};
        for (unsigned i = 0; i < n; ++i)
            ++count[lengths[i] & 15];
        count[0] = 0;
        int left = 1;
        bits_ = 0;
        for (unsigned len = 1; len < 16; ++len) {
            // left is the number of codes still free at this length. Three symbols of length 1
            // give 2 - 3 = -1 and are refused. An incomplete code is accepted; its unused table
            // entries stay 0 and Decode reports them.
            left = left * 2 - static_cast<int>(count[len]);
            if (left < 0)
                return false;
            if (count[len])
                bits_ = len;
        }
        std::array<unsigned, 16> next{};
        unsigned code = 0;
        for (unsigned len = 1; len < 16; ++len) {
            // Finds the first code of each length. Lengths 2,2,2,3,3 give codes 0, 1, 2 for the
            // first three and start length 3 at (0 + 3) << 1 = 6.
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        // assign also wipes the old entries, which matters because WalkDeflate builds the same
        // objects again for later blocks.
        table_.assign(std::size_t{1} << bits_, 0);
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lengths[s] & 15;
            if (!len)
                continue;
            const unsigned c = next[len]++;
            // Deflate sends a code's highest bit first while Peek puts the first bit lowest, so
            // the code is mirrored: 6 = 110 becomes 011 = 3.
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b)
                reversed |= ((c >> b) & 1u) << (len - 1 - b);
            // A short code fills each entry whose low bits match it, whatever follows. With a
            // longest code of 3, code 10 of length 2 mirrors to 01 and fills entries 1 and 5.
            for (std::size_t j = reversed; j < table_.size(); j += std::size_t{1} << len)
                table_[j] = static_cast<std::uint16_t>(s << 4 | len);
        }
        return true;
    }
    // The next symbol, or -1.
    int Decode(BitReader& in) const
    {
        // A code without symbols is legal to build, as for the distances of a block of pure
        // literals; using it is an error.
        if (bits_ == 0)
            return -1;
        const std::uint16_t e = table_[in.Peek(bits_)];
        // Peek may look past the end and see zeros. Skip then checks the true code length, so a
        // code that really ends within the data is still accepted.
        if (!e || !in.Skip(e & 15))
            return -1;
        return e >> 4;
    }

private:
    std::vector<std::uint16_t> table_;  // symbol << 4 | code length; 0: no code
    unsigned bits_ = 0;
};

// Built once on first use and then only read. C++ makes the initialisation of a local static
// thread-safe, so the workers can share it.
const Huffman& FixedLiterals()
{
    static const Huffman h = [] {
        std::array<std::uint8_t, 288> l{};
        std::fill(l.begin(), l.begin() + 144, 8);
        std::fill(l.begin() + 144, l.begin() + 256, 9);
        std::fill(l.begin() + 256, l.begin() + 280, 7);
        std::fill(l.begin() + 280, l.end(), 8);
        Huffman f;
        f.Build(l.data(), 288);
        return f;
    }();
    return h;
}

const Huffman& FixedDistances()
{
    // Codes 30 and 31 complete the table but have no meaning; WalkCodes refuses them.
    static const Huffman h = [] {
        std::array<std::uint8_t, 32> l{};
        l.fill(5);
        Huffman f;
        f.Build(l.data(), 32);
        return f;
    }();
    return h;
}

bool ReadDynamicCodes(BitReader& in, Huffman& literals, Huffman& distances)
{
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!in.Take(5, hlit) || !in.Take(5, hdist) || !in.Take(4, hclen))
        return false;
    // The header stores the counts less their minimum. The largest are 31 + 257 = 288 and 31 + 1 =
    // 32, exactly the size of lengths below.
    hlit += 257;
    hdist += 1;
    hclen += 4;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> codeLengths{};
    for (std::uint32_t i = 0; i < hclen; ++i) {
        std::uint32_t v = 0;
        if (!in.Take(3, v))
            return false;
        // Lengths arrive in the order of kOrder; those not sent stay 0.
        codeLengths[kOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman lengthCode;
    if (!lengthCode.Build(codeLengths.data(), 19))
        return false;
    std::array<std::uint8_t, 288 + 32> lengths{};
    const std::uint32_t total = hlit + hdist;
    std::uint32_t n = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from the first list into
    // the second. That is why they are split only after the loop.
    while (n < total) {
        const int s = lengthCode.Decode(in);
        if (s < 0)
            return false;
        if (s < 16) {
            lengths[n++] = static_cast<std::uint8_t>(s);
            continue;
        }
        std::uint32_t extra = 0, repeat = 0;
        std::uint8_t value = 0;
        // 16 repeats the previous length 3 to 6 times and so needs one before it; 17 writes 3 to
        // 10 zeros, 18 writes 11 to 138.
        if (s == 16) {
            if (n == 0 || !in.Take(2, extra))
                return false;
            value = lengths[n - 1];
            repeat = 3 + extra;
        } else if (s == 17) {
            if (!in.Take(3, extra))
                return false;
            repeat = 3 + extra;
        } else {
            if (!in.Take(7, extra))
                return false;
            repeat = 11 + extra;
        }
        // Stops a repeat from running past the announced total, and so past the array.
        if (n + repeat > total)
            return false;
        std::fill_n(lengths.begin() + n, repeat, value);
        n += repeat;
    }
    // Symbol 256 must have a code, or WalkCodes could not find the end of the block.
    return lengths[256] != 0 && literals.Build(lengths.data(), hlit) && distances.Build(lengths.data() + hlit, hdist);
}

// Through one Huffman-coded block up to its end-of-block code.
bool WalkCodes(BitReader& in, const Huffman& literals, const Huffman& distances)
{
    // Extra bits that follow a length or distance symbol. They are just skipped: the walk needs
    // positions, not the data.
    static constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Each decoded symbol consumes at least one bit, so the loop ends at symbol 256 or when the
    // input runs out.
    for (;;) {
        int s = literals.Decode(in);
        if (s < 0)
            return false;
        if (s < 256)
            continue;
        if (s == 256)
            return true;
        // Symbol 265, for example, becomes index 8 and has one extra bit. 286 and 287 give 29 and
        // 30 and are refused.
        s -= 257;
        if (s >= 29 || !in.Skip(kLengthExtra[s]))
            return false;
        const int d = distances.Decode(in);
        if (d < 0 || d >= 30 || !in.Skip(kDistanceExtra[d]))
            return false;
    }
}

// The input as stored blocks: the fallback for a stream we cannot open.
void StoreBlocks(const std::uint8_t* in, std::size_t n, bool last, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Room for the data and a 5-byte header per block.
    out.reserve(n + (n / 65535 + 1) * 5);
    std::size_t at = 0;
    // Runs once even for empty input, so that a last chunk still supplies its final block. 70000
    // bytes become blocks of 65535 and 4465.
    do {
        const std::size_t len = std::min<std::size_t>(n - at, 65535);
        const bool final = last && at + len == n;
        // Block type 0 and the padding are zero bits, so one byte holds the whole header start.
        // This relies on the output beginning at a byte boundary, which CompressChunk keeps
        // between chunks.
        out.push_back(final ? 1 : 0);
        // The length goes low byte first, then its complement: 4465 = 0x1171 is written as 71 11
        // 8E EE.
        out.push_back(static_cast<std::uint8_t>(len & 0xFF));
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(~len & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xFF));
        out.insert(out.end(), in + at, in + at + len);
        at += len;
    } while (at < n);
}

// A complete raw deflate stream of in; unless last, it ends byte-aligned
// with no final block, so that the next chunk's stream can follow. work is
// the worker's own buffer, kept from chunk to chunk.
void CompressChunk(libdeflate_compressor* c, const std::uint8_t* in, std::size_t n, bool last,
                   std::vector<std::uint8_t>& work, std::vector<std::uint8_t>& out)
{
    const std::size_t bound = libdeflate_deflate_compress_bound(c, n);
    if (work.size() < bound)
        work.resize(bound);
    const std::size_t got = libdeflate_deflate_compress(c, in, n, work.data(), bound);
    // 0 means that libdeflate produced nothing; stored blocks still carry the data.
    if (got == 0) {
        StoreBlocks(in, n, last, out);
        return;
    }
    out.assign(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(got));
    if (last)
        return;
    // libdeflate marks its last block as final, which would end the whole stream here. The walk
    // finds that mark and the exact last bit; if the end is not in the last byte, the chunk is
    // stored instead.
    const auto end = WalkDeflate(out.data(), out.size());
    if (!end || (end->EndBit + 7) / 8 != out.size()) {
        StoreBlocks(in, n, last, out);
        return;
    }
    // Clears the final bit alone. Position 13 is byte 1, bit 5, so the mask is 0xDF.
    out[end->FinalBlockBit >> 3] &= static_cast<std::uint8_t>(~(1u << (end->FinalBlockBit & 7)));
    // Clears what follows the last bit, as those bits now become the header of the empty block.
    if (end->EndBit & 7)
        out[end->EndBit >> 3] &= static_cast<std::uint8_t>((1u << (end->EndBit & 7)) - 1);
    // An empty stored block that is not the last: three zero bits, zeros to
    // the byte's end, length 0 and its complement.
    out.resize((end->EndBit + 3 + 7) / 8, 0);
    // The resize above adds a byte only if the three header bits need one: an EndBit of 21 stays
    // at 3 bytes, 22 needs 4. The next chunk then starts on a byte boundary.
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

// One chunk's result, written by the worker that drew its index and read after the threads are
// joined. adler and bytes describe the rows before compression; CombineAdler32 needs both.
struct Chunk {
    std::vector<std::uint8_t> data;
    std::uint32_t adler = 1;
    std::uint64_t bytes = 0;
};

// Runs work on up to count threads, this one included.
void RunWorkers(unsigned count, const std::function<void()>& work)
{
    // work must let no exception out: in a started thread it would end the program, and here it
    // would skip the joins.
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads do the same work
        }
    }
    // The calling thread works too, so the job gets done even if no thread could be started.
    work();
    for (std::thread& t : threads)
        t.join();
}

}  // namespace

// Steps through the blocks without unpacking them and returns the bit where the final block's
// header starts and the bit after its end. Malformed or truncated input gives nullopt.
std::optional<TDeflateEnd> WalkDeflate(const std::uint8_t* data, std::size_t size)
{
    BitReader in(data, size);
    // Kept outside the loop so that the table memory is reused from block to block.
    Huffman literals, distances;
    for (;;) {
        const std::uint64_t start = in.Pos();
        std::uint32_t final = 0, type = 0;
        if (!in.Take(1, final) || !in.Take(2, type))
            return std::nullopt;
        if (type == 0) {
            in.AlignToByte();
            std::uint32_t len = 0, nlen = 0;
            // The second word must be the complement of the first, and the stored bytes must lie
            // within the input.
            if (!in.Take(16, len) || !in.Take(16, nlen) || (len ^ 0xFFFFu) != nlen || !in.Skip(std::uint64_t{len} * 8))
                return std::nullopt;
        } else if (type == 1) {
            if (!WalkCodes(in, FixedLiterals(), FixedDistances()))
                return std::nullopt;
        } else if (type == 2) {
            if (!ReadDynamicCodes(in, literals, distances) || !WalkCodes(in, literals, distances))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (final)
            return TDeflateEnd{start, in.Pos()};
    }
}

// Gives the checksum of two joined pieces from their own checksums and the length of the second.
// For "a" (0x00620062) and "b" (0x00630063, 1 byte) the low sum is 98 + 99 - 1 = 196 and the high
// one 98 + 99 + 98 - 1 = 294.
std::uint32_t CombineAdler32(std::uint32_t a, std::uint32_t b, std::uint64_t bBytes)
{
    constexpr std::uint32_t kBase = 65521;
    const std::uint32_t rem = static_cast<std::uint32_t>(bBytes % kBase);
    std::uint32_t sum1 = a & 0xFFFF;
    std::uint32_t sum2 = static_cast<std::uint32_t>((std::uint64_t{rem} * sum1) % kBase);
    // kBase is added so that the subtraction cannot go below zero. sum1 then stays under 3 * kBase
    // and sum2 under 4 * kBase, so the few subtractions below replace a division.
    sum1 += (b & 0xFFFF) + kBase - 1;
    sum2 += (a >> 16) + (b >> 16) + kBase - rem;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum2 >= 2 * kBase)
        sum2 -= 2 * kBase;
    if (sum2 >= kBase)
        sum2 -= kBase;
    return sum1 | (sum2 << 16);
}

// Workers compress chunks of rows in no fixed order; the results are joined in row order. make is
// called from several threads at once for separate row ranges, and must throw nothing but
// bad_alloc.
std::optional<std::vector<std::uint8_t>> DeflateRows(std::int64_t rows, std::size_t rowBytes, const TRowMaker& make,
                                                     int level)
{
    if (rows < 0)
        return std::nullopt;
    // At least one row per chunk, however long. Rows of 3000 bytes give 1048576 / 3000 = 349 per
    // chunk, so 1000 rows make chunks of 349, 349 and 302.
    const std::int64_t chunkRows =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(kChunkBytes / std::max<std::size_t>(rowBytes, 1)));
    // Zero rows still make one chunk, so the result is a complete stream of no data.
    const std::int64_t chunkCount = std::max<std::int64_t>(1, (rows + chunkRows - 1) / chunkRows);
    std::vector<Chunk> chunks;
    try {
        // Sized before the threads start, so that the elements do not move while workers write to
        // them.
        chunks.resize(static_cast<std::size_t>(chunkCount));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // Each worker has its own compressor, since libdeflate does not allow one to be used by
        // two threads at once.
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
            libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
        std::vector<std::uint8_t> scratch, work;
        try {
            if (!c)
                throw std::bad_alloc();
            scratch.resize(static_cast<std::size_t>(std::min(chunkRows, rows)) * rowBytes);
            for (;;) {
                // Draws the next chunk index; the atomic step makes sure that no two workers get
                // the same one.
                const std::int64_t i = next.fetch_add(1);
                if (i >= chunkCount || failed.load())
                    return;
                const std::int64_t first = i * chunkRows;
                const std::int64_t count = std::min(chunkRows, rows - first);
                const std::size_t n = static_cast<std::size_t>(count) * rowBytes;
                if (count > 0)
                    make(first, count, scratch.data());
                Chunk& chunk = chunks[static_cast<std::size_t>(i)];
                chunk.bytes = n;
                chunk.adler = libdeflate_adler32(1, scratch.data(), n);
                CompressChunk(c.get(), scratch.data(), n, i == chunkCount - 1, work, chunk.data);
            }
        } catch (const std::bad_alloc&) {
            // Makes the other workers stop before their next chunk.
            failed = true;
        }
    };
    // hardware_concurrency may return 0 when the number is unknown.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    RunWorkers(static_cast<unsigned>(std::min<std::int64_t>({hardware, kMaxWorkers, chunkCount})), work);
    if (failed)
        return std::nullopt;

    std::uint64_t total = 2 + 4;
    for (const Chunk& c : chunks)
        total += c.data.size();
    std::vector<std::uint8_t> out;
    try {
        out.reserve(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // CMF: deflate with a 32K window; FLG: the default level, check bits.
    out.push_back(0x78);
    // The two bytes read as one number must be divisible by 31: 0x789C = 30876 = 31 * 996. They
    // are the same for whatever level is passed.
    out.push_back(0x9C);
    std::uint32_t adler = 1;
    for (Chunk& c : chunks) {
        out.insert(out.end(), c.data.begin(), c.data.end());
        // Must run in chunk order, like the copying, because the checksum depends on the order of
        // the bytes.
        adler = CombineAdler32(adler, c.adler, c.bytes);
        // Swapping with an empty vector frees the memory at once; clear would keep it until the
        // end.
        std::vector<std::uint8_t>().swap(c.data);
    }
    // zlib wants the checksum highest byte first: 0x012600C4 is written as 01 26 00 C4.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// The same chunking on the calling thread, but giving raw deflate without zlib header or checksum.
// An empty result means that no compressor could be made.
std::vector<std::uint8_t> DeflateChunked(const std::vector<std::uint8_t>& data, std::size_t chunkBytes, int level)
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
    std::vector<std::uint8_t> out, work;
    if (!c)
        return out;
    // With a chunk size of 0 the loop would not advance.
    chunkBytes = std::max<std::size_t>(chunkBytes, 1);
    std::size_t at = 0;
    // Empty data passes through once and yields a final block. Ten bytes in chunks of 4 make parts
    // of 4, 4 and 2, the last one marked final.
    do {
        const std::size_t n = std::min(chunkBytes, data.size() - at);
        std::vector<std::uint8_t> part;
        CompressChunk(c.get(), data.data() + at, n, at + n == data.size(), work, part);
        out.insert(out.end(), part.begin(), part.end());
        at += n;
    } while (at < data.size());
    return out;
}
