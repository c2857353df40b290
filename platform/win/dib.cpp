// Packed DIB helpers. See dib.h.
#include "platform/win/dib.h"

#include "platform/win/bytes.h"

#include <cstring>

#include <span>

namespace dib {

// p must have at least 40 readable bytes: the reader's bounds come from that fixed length, not
// from the real size of the block.
BITMAPINFOHEADER GetInfoHeader(const void* p)
{
    win::ByteReader r(std::span(static_cast<const std::uint8_t*>(p), kInfoHeaderSize));
    BITMAPINFOHEADER h;
    h.biSize = r.u32();
    h.biWidth = r.i32();
    h.biHeight = r.i32();
    h.biPlanes = r.u16();
    h.biBitCount = r.u16();
    h.biCompression = r.u32();
    h.biSizeImage = r.u32();
    h.biXPelsPerMeter = r.i32();
    h.biYPelsPerMeter = r.i32();
    h.biClrUsed = r.u32();
    h.biClrImportant = r.u32();
    return h;
}

void PutInfoHeader(void* p, const BITMAPINFOHEADER& h)
{
    win::ByteWriter w;
    w.u32(h.biSize);
    w.i32(h.biWidth);
    w.i32(h.biHeight);
    w.u16(h.biPlanes);
    w.u16(h.biBitCount);
    w.u32(h.biCompression);
    w.u32(h.biSizeImage);
    w.i32(h.biXPelsPerMeter);
    w.i32(h.biYPelsPerMeter);
    w.u32(h.biClrUsed);
    w.u32(h.biClrImportant);
    std::memcpy(p, w.data().data(), kInfoHeaderSize);
}

std::uint32_t ColorCount(const BITMAPINFOHEADER& h)
{
    if (h.biClrUsed != 0)
        return h.biClrUsed;
    if (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8)
        return 1u << h.biBitCount;
    return 0;
}

std::uint64_t PixelOffset(const BITMAPINFOHEADER& h)
{
    // Widened to 64 bits first, since a large biClrUsed times 4 would wrap in 32. An 8-bit picture
    // with biClrUsed 0 gives 40 + 256 * 4 = 1064.
    std::uint64_t off = h.biSize + std::uint64_t{ColorCount(h)} * 4;
    // Longer headers hold the masks inside biSize, so only the 40-byte one adds three 4-byte
    // masks.
    if (h.biCompression == BI_BITFIELDS && h.biSize == kInfoHeaderSize)
        off += 12;
    return off;
}

std::uint64_t ImageBytes(const BITMAPINFOHEADER& h)
{
    // The height is widened before its sign is dropped, because the lowest 32-bit value has no
    // positive counterpart. Ten pixels at 24 bits pad to 32 bytes a row, so a height of -5 gives
    // 160.
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
    return RowBytes(h.biWidth, h.biBitCount) * static_cast<std::uint64_t>(height);
}

RGBQUAD GetColor(const void* p, std::uint32_t index)
{
    const BITMAPINFOHEADER h = GetInfoHeader(p);
    const auto* q = static_cast<const std::uint8_t*>(p) + h.biSize + std::size_t{index} * 4;
    return RGBQUAD{q[0], q[1], q[2], q[3]};
}

void PutColor(void* p, std::uint32_t index, const RGBQUAD& c)
{
    const BITMAPINFOHEADER h = GetInfoHeader(p);
    auto* q = static_cast<std::uint8_t*>(p) + h.biSize + std::size_t{index} * 4;
    q[0] = c.rgbBlue;
    q[1] = c.rgbGreen;
    q[2] = c.rgbRed;
    q[3] = c.rgbReserved;
}

TDibHandle Allocate(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::int32_t xPelsPerMeter,
                    std::int32_t yPelsPerMeter)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return 0;
    BITMAPINFOHEADER h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = bitCount;
    h.biXPelsPerMeter = xPelsPerMeter;
    h.biYPelsPerMeter = yPelsPerMeter;
    const std::uint64_t image = ImageBytes(h);
    const std::uint64_t total = PixelOffset(h) + image;
    // Even the largest width and height at 32 bits come out just below 2^64, so nothing has
    // wrapped by this test.
    if (image > 0xFFFFFFFFu || total > kMaxBlockBytes)
        return 0;
    h.biSizeImage = static_cast<std::uint32_t>(image);
    const TDibHandle block = GlobalAlloc(GHND, static_cast<std::size_t>(total));
    if (!block)
        return 0;
    // Only the header needs writing, as GHND memory starts zeroed. The lock is given back, and the
    // caller owns the unlocked block.
    PutInfoHeader(GlobalLock(block), h);
    GlobalUnlock(block);
    return block;
}

}  // namespace dib
