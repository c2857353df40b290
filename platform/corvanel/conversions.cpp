// Depth conversions. Each reads a checked view of its input and fills a new
// block; the input is only ever read.
#include "platform/corvanel/corvanel.h"
#include "platform/corvanel/dibview.h"
#include "platform/corvanel/quantize.h"

#include <cstring>
#include <vector>

using namespace corvanel;

namespace {

std::int32_t XPels(const DibView& v) { return v.info().biXPelsPerMeter; }
std::int32_t YPels(const DibView& v) { return v.info().biYPelsPerMeter; }

// Grey level of each colour-table entry.
std::array<std::uint8_t, 256> PaletteGrey(const DibView& v)
{
    // The table covers 256 entries whatever the depth, because the view pads its palette with
    // black. A pixel index past the stored colours then reads grey 0 here.
    std::array<std::uint8_t, 256> grey{};
    for (unsigned i = 0; i < 256; ++i) {
        const RGBQUAD& c = v.palette()[i];
        grey[i] = GreyOf(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    return grey;
}

// Expects pixels in blue, green, red order and sums the 16.16 table entries before rounding once.
// White gives 3008102 + 8690074 + 5013504 = 16711680, which is exactly 255 x 65536, so it stays
// 255.
void GreyRow24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width)
{
    const GreyTables& t = Grey();
    for (std::int32_t x = 0; x < width; ++x, src += 3)
        dst[x] = GreyFromSum(t.b[src[0]] + t.g[src[1]] + t.r[src[2]]);
}

// Compares the unrounded sum with the limit and so skips the rounding, yet must agree with
// GreyFromSum for each pixel. The limit is 8355840: that sum rounds to 128, and 8355839 rounds to
// 127.
void ThresholdRow24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width)
{
    const GreyTables& t = Grey();
    // Grey >= 128 exactly when the 16.16 sum reaches 127.5 (a tie goes to 128).
    constexpr std::uint32_t limit = (std::uint32_t{kWhiteThreshold} << 16) - 32768;
    std::int32_t x = 0;
    // Packs whole output bytes, the leftmost of eight pixels ending up in the top bit.
    for (; x + 8 <= width; x += 8) {
        unsigned bits = 0;
        for (int k = 0; k < 8; ++k, src += 3)
            bits = (bits << 1) | ((t.b[src[0]] + t.g[src[1]] + t.r[src[2]]) >= limit ? 1u : 0u);
        dst[x >> 3] = static_cast<std::uint8_t>(bits);
    }
    // The last width % 8 pixels are moved up to the top of their byte. At width 10 two pixels
    // remain, so k ends at 2, the shift is 6 and they land in bits 7 and 6 of byte 1. The byte
    // index comes from width - 1 because x has already reached width.
    if (x < width) {
        unsigned bits = 0;
        int k = 0;
        for (; x < width; ++x, ++k, src += 3)
            bits = (bits << 1) | ((t.b[src[0]] + t.g[src[1]] + t.r[src[2]]) >= limit ? 1u : 0u);
        dst[(width - 1) >> 3] = static_cast<std::uint8_t>(bits << (8 - k));
    }
}

// Index -> 0/1 from the grey level of each colour-table entry.
TDibHandle IndexedTo1(TDibHandle h, int bits)
{
    // The depth must match because the loops below unpack by `bits`, and RLE data is refused
    // because row() has no meaning for it.
    DibView v(h);
    if (!v.ok() || v.compressed() || v.bitCount() != bits)
        return 0;
    const auto grey = PaletteGrey(v);
    NewDib out(v.width(), v.height(), 1, XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    out.SetBlackWhite();
    // The threshold is applied once per colour instead of once per pixel. Indexes past the stored
    // colour table are black in the view and give 0.
    std::array<std::uint8_t, 256> white{};
    for (unsigned i = 0; i < 256; ++i)
        white[i] = grey[i] >= kWhiteThreshold ? 1 : 0;
    const std::int32_t w = v.width();
    for (std::int32_t y = 0; y < v.height(); ++y) {
        const std::uint8_t* src = v.row(y);
        std::uint8_t* dst = out.row(y);
        std::int32_t x = 0;
        // Eight-bit rows build whole bytes here and leave x at a multiple of 8. Four-bit rows skip
        // this and go through the pixel loop from x = 0.
        if (bits == 8) {
            for (; x + 8 <= w; x += 8, src += 8) {
                unsigned byte = 0;
                for (int k = 0; k < 8; ++k)
                    byte = (byte << 1) | white[src[k]];
                dst[x >> 3] = static_cast<std::uint8_t>(byte);
            }
            // The loop above moved src forward, but the tail indexes by x from the start of the
            // row. Without this reset, pixel 8 of a 10-pixel row would be read from offset 16.
            src = v.row(y);
        }
        // In 4-bit rows the even pixel is the high nibble and the odd one the low nibble.
        for (; x < w; ++x) {
            const unsigned index = bits == 8 ? src[x] : ((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
            // Sets bits for white pixels and writes nothing for black ones, so the new rows have
            // to start out zero. Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (white[index])
                dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    return out.Release();
}

// 16 or 32 bits through the channel masks to 24 bits.
TDibHandle MaskedTo24(TDibHandle h, int bits)
{
    // Needs no test for compression: a view accepts RLE only at 8 or 4 bits, never at 16 or 32.
    DibView v(h);
    if (!v.ok() || v.bitCount() != bits)
        return 0;
    NewDib out(v.width(), v.height(), 24, XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    for (std::int32_t y = 0; y < v.height(); ++y)
        v.RowToBgr(y, out.row(y));
    return out.Release();
}

}  // namespace

void* DIBFirstRow(void* lockedDib) { return GetDIBBits(lockedDib); }
const void* DIBFirstRow(const void* lockedDib) { return GetDIBBits(lockedDib); }

// Works out the address from the header alone, with no block size to check it against, so the
// caller must pass a sound DIB and keep it locked while using the result. Null gives null.
void* GetDIBBits(void* lockedDib)
{
    if (!lockedDib)
        return nullptr;
    const BITMAPINFOHEADER info = dib::GetInfoHeader(lockedDib);
    return static_cast<std::uint8_t*>(lockedDib) + dib::PixelOffset(info);
}

const void* GetDIBBits(const void* lockedDib) { return GetDIBBits(const_cast<void*>(lockedDib)); }

// Copies the block byte for byte without looking at its header, so compression, row order and
// header length carry over unchanged.
TDibHandle CopyDIB(TDibHandle h)
{
    if (h == 0)
        return 0;
    const std::size_t size = GlobalSize(h);
    const void* src = GlobalLock(h);
    if (!src)
        return 0;
    const TDibHandle copy = GlobalAlloc(GMEM_MOVEABLE, size);
    // A failed allocation falls through with copy at 0, so that the source is still unlocked
    // before returning.
    if (copy) {
        std::memcpy(GlobalLock(copy), src, size);
        GlobalUnlock(copy);
    }
    GlobalUnlock(h);
    return copy;
}

// Gives 0 for a DIB that is not compressed, rather than a copy of it.
TDibHandle DIBUncompressRLE(TDibHandle h)
{
    DibView v(h);
    if (!v.ok() || !v.compressed())
        return 0;
    NewDib out(v.width(), v.height(), v.bitCount(), XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    // The shift gives 16 entries for 4 bits and 256 for 8 bits. Entries beyond the source's own
    // table are written as black from the padded palette.
    for (std::uint32_t i = 0; i < 16u << (v.bitCount() - 4); ++i)
        out.SetColor(i, v.palette()[i]);
    // Decoding starts at the bottom row, which is row 0 of the new block. The view has already
    // refused top-down RLE, so no flip is needed.
    DecodeRle(v.compressedBytes(), v.bitCount() == 4, v.width(), v.height(), out.row(0), out.rowBytes());
    return out.Release();
}

TDibHandle DIB16Convert(TDibHandle h) { return MaskedTo24(h, 16); }
TDibHandle DIB32Convert(TDibHandle h) { return MaskedTo24(h, 32); }

TDibHandle DIB1ColorTo4(TDibHandle h)
{
    DibView v(h);
    if (!v.ok() || v.bitCount() != 1)
        return 0;
    NewDib out(v.width(), v.height(), 4, XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    out.SetColor(0, v.palette()[0]);
    out.SetColor(1, v.palette()[1]);
    // Each source byte (8 pixels) becomes four bytes of nibbles 0 or 1.
    std::array<std::uint32_t, 256> spread{};
    // Pixel k goes to byte k / 2 of the word, even pixels in the high nibble. For 0xA0, pixels 0
    // and 2 are set, so the word is 0x1010 and the output bytes are 10 10 00 00 in hex.
    for (unsigned b = 0; b < 256; ++b) {
        std::uint32_t word = 0;
        for (int k = 0; k < 8; ++k) {
            const unsigned bit = (b >> (7 - k)) & 1;
            const int byte = k / 2;
            const int shift = (k & 1) ? 0 : 4;
            word |= bit << (byte * 8 + shift);
        }
        spread[b] = word;
    }
    // Widened to 64 bits before adding, so that a width near the 32-bit limit cannot overflow.
    const std::uint64_t srcBytes = (static_cast<std::uint64_t>(v.width()) + 7) / 8;
    const std::uint64_t dstBytes = (static_cast<std::uint64_t>(v.width()) + 1) / 2;
    for (std::int32_t y = 0; y < v.height(); ++y) {
        const std::uint8_t* src = v.row(y);
        std::uint8_t* dst = out.row(y);
        for (std::uint64_t i = 0; i < srcBytes; ++i) {
            const std::uint32_t word = spread[src[i]];
            // Takes the word from its low byte up, independent of the machine's byte order. The
            // second bound stops inside the last source byte: at width 10 there are 2 source and 5
            // output bytes, so the second word supplies one byte.
            for (std::uint64_t k = 0; k < 4 && 4 * i + k < dstBytes; ++k)
                dst[4 * i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
        // Padding bits of the source row must not become pixels.
        if (v.width() & 1)
            dst[dstBytes - 1] &= 0xF0;
    }
    return out.Release();
}

TDibHandle GrayDIB(TDibHandle h)
{
    DibView v(h);
    if (!v.ok() || v.compressed())
        return 0;
    NewDib out(v.width(), v.height(), 8, XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    out.SetGreyRamp();
    const std::int32_t w = v.width();
    // Three routes: 24-bit rows are summed directly, indexed rows go through a grey table built
    // once, and 16 and 32-bit rows are first unpacked to blue, green, red.
    if (v.bitCount() == 24) {
        for (std::int32_t y = 0; y < v.height(); ++y)
            GreyRow24(v.row(y), out.row(y), w);
    } else if (v.bitCount() <= 8) {
        const auto grey = PaletteGrey(v);
        const int bits = v.bitCount();
        for (std::int32_t y = 0; y < v.height(); ++y) {
            const std::uint8_t* src = v.row(y);
            std::uint8_t* dst = out.row(y);
            for (std::int32_t x = 0; x < w; ++x) {
                unsigned index;
                if (bits == 8)
                    index = src[x];
                else if (bits == 4)
                    index = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
                else
                    index = (src[x >> 3] >> (7 - (x & 7))) & 1;
                dst[x] = grey[index];
            }
        }
    } else {
        // One row buffer, reused for each row. It needs no padding, as RowToBgr writes exactly
        // width x 3 bytes.
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
        for (std::int32_t y = 0; y < v.height(); ++y) {
            v.RowToBgr(y, bgr.data());
            GreyRow24(bgr.data(), out.row(y), w);
        }
    }
    return out.Release();
}

// Any nonzero `grey` selects the ramp. GrayDIB opens its own view of h while this one still holds
// its lock.
TDibHandle DIB24To8(TDibHandle h, int grey)
{
    DibView v(h);
    if (!v.ok() || v.bitCount() != 24)
        return 0;
    if (grey != 0)
        return GrayDIB(h);
    return QuantizeTo8(v);
}

TDibHandle DIB24To1(TDibHandle h)
{
    DibView v(h);
    if (!v.ok() || v.bitCount() != 24)
        return 0;
    NewDib out(v.width(), v.height(), 1, XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    out.SetBlackWhite();
    // Rows are paired by their distance from the bottom, so a top-down source comes out bottom-up
    // without further work.
    for (std::int32_t y = 0; y < v.height(); ++y)
        ThresholdRow24(v.row(y), out.row(y), v.width());
    return out.Release();
}

TDibHandle DIB8To1(TDibHandle h) { return IndexedTo1(h, 8); }
TDibHandle DIB4To1(TDibHandle h) { return IndexedTo1(h, 4); }

TDibHandle DIB8To24(TDibHandle h)
{
    DibView v(h);
    // RLE8 also has a bit count of 8, so it is refused separately: RowToBgr needs plain rows.
    if (!v.ok() || v.compressed() || v.bitCount() != 8)
        return 0;
    NewDib out(v.width(), v.height(), 24, XPels(v), YPels(v));
    if (!out.ok())
        return 0;
    for (std::int32_t y = 0; y < v.height(); ++y)
        v.RowToBgr(y, out.row(y));
    return out.Release();
}
