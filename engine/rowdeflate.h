// Picture rows compressed into one zlib stream (RFC 1950) on worker threads,
// with libdeflate, for the images of a printed document.
//
// The rows are cut into chunks of about a megabyte; each worker makes the
// rows of a chunk (a small scratch buffer, never a copy of the whole
// picture) and compresses them into a raw deflate stream of their own. The
// streams are joined as zlib's full flush joins them: the final-block bit
// of every chunk but the last is cleared and an empty stored block brings
// the next chunk to a byte boundary. No match reaches back across a chunk,
// which costs a few bytes per megabyte. The Adler-32 sums of the chunks are
// combined in order.
//
// libdeflate does not say where its final block starts, so the chunk's
// blocks are walked (RFC 1951: block headers and Huffman codes, no output)
// to find it. A chunk whose stream cannot be walked goes in as stored blocks
// instead: larger, never wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Writes rows first .. first + count - 1 (row 0 is the top), rowBytes each,
// one after the other to out. Called on worker threads, for distinct rows.
using TRowMaker = std::function<void(std::int64_t first, std::int64_t count, std::uint8_t* out)>;

// Compression level of printed pictures: libdeflate's 6 is smaller and
// still several times faster than zlib's default.
inline constexpr int kPrintDeflateLevel = 6;

// The zlib stream of rows x rowBytes bytes; nothing when memory ran out.
std::optional<std::vector<std::uint8_t>> DeflateRows(std::int64_t rows, std::size_t rowBytes, const TRowMaker& make,
                                                     int level = kPrintDeflateLevel);

// For the tests: the raw deflate stream of data, joined from chunks of at
// most chunkBytes each, with every chunk but the last cut open as above.
std::vector<std::uint8_t> DeflateChunked(const std::vector<std::uint8_t>& data, std::size_t chunkBytes, int level);

// Where the final block of a raw deflate stream starts and where the stream
// ends, in bits from its start; nothing when data is no complete stream.
struct TDeflateEnd {
    std::uint64_t FinalBlockBit = 0;
    std::uint64_t EndBit = 0;
};
std::optional<TDeflateEnd> WalkDeflate(const std::uint8_t* data, std::size_t size);

// Adler-32 of a + b from the sums of a and b (b is bBytes long).
std::uint32_t CombineAdler32(std::uint32_t a, std::uint32_t b, std::uint64_t bBytes);
