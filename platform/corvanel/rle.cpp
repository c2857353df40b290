// RLE8 and RLE4 decoding as the BMP format defines it: pairs (count, value)
// repeat a value (RLE4: two alternating nibbles); an escape 0 is followed by
// 0 end of line, 1 end of picture, 2 a move (dx, dy), or a count n >= 3 of
// literal pixels padded to a 16-bit boundary. The first decoded row is the
// bottom row. Broken streams are read as far as they go: pixels beyond the
// right edge are dropped, a move or a row past the top ends the picture, and
// so does the end of the data. Nothing is ever written outside the rows.
#include "platform/corvanel/dibview.h"

namespace corvanel {

void DecodeRle(std::span<const std::uint8_t> src, bool rle4, std::int32_t width, std::int32_t height,
               std::uint8_t* rows, std::uint64_t rowBytes)
{
    std::size_t i = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto put = [&](unsigned value) {
        if (x < width && y < height) {
            std::uint8_t* row = rows + static_cast<std::uint64_t>(y) * rowBytes;
            if (rle4) {
                std::uint8_t& b = row[x >> 1];
                b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (value & 0x0F))
                            : static_cast<std::uint8_t>((b & 0x0F) | (value << 4));
            } else {
                row[x] = static_cast<std::uint8_t>(value);
            }
        }
        ++x;
    };
    while (y < height && src.size() - i >= 2) {
        const unsigned count = src[i];
        const unsigned value = src[i + 1];
        i += 2;
        if (count > 0) {
            // A run never needs to go past the right edge; stop counting there.
            for (unsigned n = 0; n < count && x < width; ++n)
                put(rle4 ? ((n & 1) ? value & 0x0F : value >> 4) : value);
            continue;
        }
        switch (value) {
        case 0:
            x = 0;
            ++y;
            break;
        case 1:
            return;
        case 2: {
            if (src.size() - i < 2)
                return;
            x += src[i];
            y += src[i + 1];
            i += 2;
            break;
        }
        default: {
            const unsigned n = value;
            const std::size_t bytes = rle4 ? (n + 1) / 2 : n;
            if (src.size() - i < bytes)
                return;
            for (unsigned k = 0; k < n; ++k) {
                if (x >= width)
                    break;
                const std::uint8_t b = src[i + (rle4 ? k / 2 : k)];
                put(rle4 ? ((k & 1) ? b & 0x0F : b >> 4) : b);
            }
            i += bytes;
            if ((bytes & 1) && i < src.size())
                ++i;
            break;
        }
        }
    }
}

}  // namespace corvanel
