// Checked access to the DIBs Corvanel is given, and the blocks it makes.
//
// A DibView locks a block and checks its header against the block's size
// before anything reads a pixel: depth, compression, colour table, masks and
// rows must all lie inside the block. Blocks we are given may come from the
// scanner or the TIFF library, so nothing in them is trusted.
#pragma once

#include "platform/win/dib.h"

#include <array>
#include <cstdint>
#include <span>

namespace corvanel {

// One colour channel of a 16 or 32-bit pixel.
struct MaskChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // The channel of pixel p scaled to 0..255.
    std::uint8_t Extract(std::uint32_t p) const
    {
        if (bits == 0)
            return 0;
        const std::uint32_t v = (p & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        const std::uint32_t max = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// False for a mask whose bits are not one run, or wider than the pixel.
bool MakeChannel(std::uint32_t mask, int pixelBits, MaskChannel& out);
// Red, green, blue channels of the default layout of a 16 or 32-bit pixel.
void DefaultMasks(int bitCount, std::array<std::uint32_t, 3>& masks);

class DibView {
public:
    explicit DibView(TDibHandle h);
    ~DibView();
    DibView(const DibView&) = delete;
    DibView& operator=(const DibView&) = delete;

    bool ok() const { return ok_; }
    const BITMAPINFOHEADER& info() const { return info_; }
    int bitCount() const { return info_.biBitCount; }
    std::int32_t width() const { return info_.biWidth; }
    std::int32_t height() const { return height_; }
    std::uint64_t rowBytes() const { return rowBytes_; }
    bool compressed() const { return info_.biCompression == BI_RLE8 || info_.biCompression == BI_RLE4; }
    // Stored row y counted from the bottom of the picture, whichever way the
    // rows lie in the block. Not for compressed DIBs.
    const std::uint8_t* row(std::int32_t y) const
    {
        const std::int64_t stored = topDown_ ? height_ - 1 - y : y;
        return pixels_ + static_cast<std::uint64_t>(stored) * rowBytes_;
    }
    // The compressed bytes of an RLE DIB.
    std::span<const std::uint8_t> compressedBytes() const { return compressed_; }
    // Colour table padded with black to 256 entries, so that any index a
    // pixel holds finds a colour.
    const std::array<RGBQUAD, 256>& palette() const { return palette_; }
    std::uint32_t paletteSize() const { return paletteSize_; }
    const MaskChannel& channel(int i) const { return channels_[i]; }  // 0 red, 1 green, 2 blue
    const std::uint8_t* base() const { return base_; }
    std::uint64_t blockSize() const { return size_; }

    // Row y as blue, green, red triplets (width x 3 bytes).
    void RowToBgr(std::int32_t y, std::uint8_t* bgr) const;

private:
    TDibHandle handle_ = 0;
    const std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
    BITMAPINFOHEADER info_;
    std::int32_t height_ = 0;
    bool topDown_ = false;
    std::uint64_t rowBytes_ = 0;
    const std::uint8_t* pixels_ = nullptr;
    std::span<const std::uint8_t> compressed_;
    std::array<RGBQUAD, 256> palette_{};
    std::uint32_t paletteSize_ = 0;
    std::array<MaskChannel, 3> channels_{};
    bool ok_ = false;
};

// A new block being filled: 40-byte header, full colour table, rows bottom-up.
class NewDib {
public:
    NewDib(std::int32_t width, std::int32_t height, int bitCount, std::int32_t xPels, std::int32_t yPels);
    ~NewDib();
    NewDib(const NewDib&) = delete;
    NewDib& operator=(const NewDib&) = delete;

    bool ok() const { return base_ != nullptr; }
    std::uint8_t* row(std::int32_t y) { return pixels_ + static_cast<std::uint64_t>(y) * rowBytes_; }
    std::uint64_t rowBytes() const { return rowBytes_; }
    void SetColor(std::uint32_t index, RGBQUAD c);
    void SetGreyRamp();  // 8 bits: entry i is grey i
    void SetBlackWhite();  // 1 bit: 0 black, 1 white
    // Hands the block over; the object no longer frees it.
    TDibHandle Release();

private:
    TDibHandle handle_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* pixels_ = nullptr;
    std::uint64_t rowBytes_ = 0;
};

// Grey level by the weights 0.30, 0.52, 0.18 through integer tables.
// The 16.16 sum to the nearest grey level, a tie to the even one.
inline std::uint8_t GreyFromSum(std::uint32_t sum)
{
    const std::uint32_t v = (sum + 32767 + ((sum >> 16) & 1)) >> 16;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}
std::uint8_t GreyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b);
struct GreyTables {
    std::array<std::uint32_t, 256> r, g, b;
};
const GreyTables& Grey();

// 1 bit: threshold on the grey level, white at 128 and above.
inline constexpr std::uint8_t kWhiteThreshold = 128;

// RLE8 or RLE4 bytes into zeroed bottom-up rows of 8 or 4 bits. Pixels past
// the right edge are dropped, the end of the data ends the picture.
void DecodeRle(std::span<const std::uint8_t> src, bool rle4, std::int32_t width, std::int32_t height,
               std::uint8_t* rows, std::uint64_t rowBytes);

}  // namespace corvanel
