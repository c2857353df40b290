// Checked DIB access. See dibview.h.
#include "platform/corvanel/dibview.h"

#include "platform/win/numtext.h"

#include <bit>
#include <cstring>

namespace corvanel {

// An empty mask is accepted and leaves a channel of 0 bits, which extracts as 0. On failure `out`
// is left in that same empty state.
bool MakeChannel(std::uint32_t mask, int pixelBits, MaskChannel& out)
{
    out = MaskChannel{};
    if (mask == 0)
        return true;
    // The depth is tested first because shifting a 32-bit value by 32 is undefined.
    if (pixelBits < 32 && (mask >> pixelBits) != 0)
        return false;
    // With the low zeros shifted out, a single run of ones shares no bit with itself plus one.
    // 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0, so it passes with shift 5 and 5 bits. 0x0500
    // becomes 5, and 5 & 6 is 4, so it is refused. A full 32-bit mask wraps to 0 and passes.
    const int shift = std::countr_zero(mask);
    const std::uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0)
        return false;
    out.mask = mask;
    out.shift = shift;
    out.bits = std::popcount(run);
    return true;
}

// Masks are in red, green, blue order: five bits each at 16 bits, eight bits each otherwise.
void DefaultMasks(int bitCount, std::array<std::uint32_t, 3>& masks)
{
    if (bitCount == 16)
        masks = {0x7C00, 0x03E0, 0x001F};
    else
        masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
}

// ok_ is set on the last line, so each early return leaves a view that reports not ok, and callers
// must test that before using rows. handle_ is set as soon as the lock succeeds, so the destructor
// unlocks after a refused header too.
DibView::DibView(TDibHandle h)
{
    if (h == 0)
        return;
    const std::size_t size = GlobalSize(h);
    void* p = GlobalLock(h);
    if (!p)
        return;
    handle_ = h;
    base_ = static_cast<const std::uint8_t*>(p);
    size_ = size;
    // The block must hold a 40-byte header before one is read from it.
    if (size_ < kInfoHeaderSize)
        return;
    info_ = dib::GetInfoHeader(base_);
    if (info_.biSize < kInfoHeaderSize || info_.biSize > size_)
        return;
    const int bits = info_.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return;
    // INT32_MIN is refused because it has no positive counterpart and the negation below would
    // overflow.
    if (info_.biWidth <= 0 || info_.biHeight == 0 || info_.biHeight == INT32_MIN)
        return;
    topDown_ = info_.biHeight < 0;
    height_ = topDown_ ? -info_.biHeight : info_.biHeight;
    switch (info_.biCompression) {
    case BI_RGB:
        break;
    case BI_RLE8:
        if (bits != 8 || topDown_)
            return;
        break;
    case BI_RLE4:
        if (bits != 4 || topDown_)
            return;
        break;
    case BI_BITFIELDS:
        if (bits != 16 && bits != 32)
            return;
        break;
    default:
        return;
    }
    // With the offset no larger than the block, the later size_ - offset cannot wrap around.
    const std::uint64_t offset = dib::PixelOffset(info_);
    if (offset > size_)
        return;

    if (bits <= 8) {
        // A header claiming more colours than the depth can index is cut to 2, 16 or 256, which
        // also keeps the loop inside palette_.
        const std::uint32_t count = dib::ColorCount(info_);
        paletteSize_ = count < (1u << bits) ? count : (1u << bits);
        for (std::uint32_t i = 0; i < paletteSize_; ++i)
            palette_[i] = dib::GetColor(base_, i);
    } else if (bits == 16 || bits == 32) {
        std::array<std::uint32_t, 3> masks;
        DefaultMasks(bits, masks);
        if (info_.biCompression == BI_BITFIELDS) {
            // The masks follow a 40-byte header, or sit inside a longer one.
            const std::uint64_t at = kInfoHeaderSize;
            if (at + 12 > size_)
                return;
            // Built byte by byte as little-endian, so alignment does not matter. The top byte is
            // widened to unsigned first, to keep the shift by 24 out of a sign bit.
            for (int i = 0; i < 3; ++i) {
                const std::uint8_t* m = base_ + at + 4 * i;
                masks[i] = m[0] | (m[1] << 8) | (m[2] << 16) | (std::uint32_t{m[3]} << 24);
            }
        }
        for (int i = 0; i < 3; ++i)
            if (!MakeChannel(masks[i], bits, channels_[i]))
                return;
        // One or two empty channels are allowed and read as 0, but a pixel format with no channel
        // bits at all is refused.
        if (channels_[0].bits + channels_[1].bits + channels_[2].bits == 0)
            return;
    }

    rowBytes_ = dib::RowBytes(info_.biWidth, info_.biBitCount);
    if (compressed()) {
        // biSizeImage can shorten the data but not extend it: zero, or a value past the end of the
        // block, leaves everything behind the offset.
        std::uint64_t length = size_ - offset;
        if (info_.biSizeImage != 0 && info_.biSizeImage < length)
            length = info_.biSizeImage;
        compressed_ = std::span(base_ + offset, static_cast<std::size_t>(length));
    } else {
        // The whole picture must fit behind the offset, which is what lets row() go without checks
        // of its own for y from 0 to height - 1.
        const std::uint64_t image = rowBytes_ * static_cast<std::uint64_t>(height_);
        if (image > size_ - offset)
            return;
        pixels_ = base_ + offset;
    }
    ok_ = true;
}

// Ends the lock but does not free the block, which stays with the caller.
DibView::~DibView()
{
    if (handle_)
        GlobalUnlock(handle_);
}

// Needs a view that is ok and not compressed. Writes no row padding, so a caller with padded rows
// keeps those bytes as they were.
void DibView::RowToBgr(std::int32_t y, std::uint8_t* out) const
{
    const std::uint8_t* src = row(y);
    const std::int32_t w = info_.biWidth;
    auto putIndex = [&](std::int32_t x, unsigned index) {
        const RGBQUAD& c = palette_[index];
        out[3 * x] = c.rgbBlue;
        out[3 * x + 1] = c.rgbGreen;
        out[3 * x + 2] = c.rgbRed;
    };
    switch (info_.biBitCount) {
    case 1:
        for (std::int32_t x = 0; x < w; ++x)
            putIndex(x, (src[x >> 3] >> (7 - (x & 7))) & 1);
        break;
    case 4:
        for (std::int32_t x = 0; x < w; ++x)
            putIndex(x, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
        break;
    case 8:
        for (std::int32_t x = 0; x < w; ++x)
            putIndex(x, src[x]);
        break;
    case 24:
        std::memcpy(out, src, static_cast<std::size_t>(w) * 3);
        break;
    case 16:
    case 32: {
        const int step = info_.biBitCount / 8;
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint8_t* q = src + static_cast<std::size_t>(x) * step;
            const std::uint32_t p = step == 2 ? std::uint32_t(q[0] | (q[1] << 8))
                                              : q[0] | (q[1] << 8) | (q[2] << 16) | (std::uint32_t{q[3]} << 24);
            // Channels are stored red first but written blue first. With the default 16-bit masks,
            // 0x7C00 has red 31, scaled as (31 x 255 + 15) / 31 = 255, and is written as 0, 0,
            // 255.
            out[3 * x] = channels_[2].Extract(p);
            out[3 * x + 1] = channels_[1].Extract(p);
            out[3 * x + 2] = channels_[0].Extract(p);
        }
        break;
    }
    default:
        break;
    }
}

NewDib::NewDib(std::int32_t width, std::int32_t height, int bitCount, std::int32_t xPels, std::int32_t yPels)
{
    handle_ = dib::Allocate(width, height, static_cast<std::uint16_t>(bitCount), xPels, yPels);
    if (!handle_)
        return;
    base_ = static_cast<std::uint8_t*>(GlobalLock(handle_));
    // Freed here and the handle cleared, so the destructor has nothing left to do.
    if (!base_) {
        GlobalFree(handle_);
        handle_ = 0;
        return;
    }
    const BITMAPINFOHEADER info = dib::GetInfoHeader(base_);
    pixels_ = base_ + dib::PixelOffset(info);
    rowBytes_ = dib::RowBytes(width, static_cast<std::uint32_t>(bitCount));
}

// Frees a block that was never released, so callers can simply return on failure.
NewDib::~NewDib()
{
    if (handle_) {
        GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
}

// The index is not checked: it must lie within the colour table for this depth, and the block must
// be ok.
void NewDib::SetColor(std::uint32_t index, RGBQUAD c) { dib::PutColor(base_, index, c); }

// Writes 256 entries, so it is for 8-bit blocks; a smaller table would be overrun into the pixels.
void NewDib::SetGreyRamp()
{
    for (unsigned i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        SetColor(i, RGBQUAD{v, v, v, 0});
    }
}

void NewDib::SetBlackWhite()
{
    SetColor(0, RGBQUAD{0, 0, 0, 0});
    SetColor(1, RGBQUAD{255, 255, 255, 0});
}

// Clearing handle_ keeps the destructor from freeing the block that the caller now owns. ok() is
// false from here on, and row pointers must no longer be used.
TDibHandle NewDib::Release()
{
    const TDibHandle h = handle_;
    if (h)
        GlobalUnlock(h);
    handle_ = 0;
    base_ = nullptr;
    return h;
}

// Built on the first call and shared afterwards; the language makes the initialisation of a local
// static happen once even with several threads.
const GreyTables& Grey()
{
    static const GreyTables tables = [] {
        GreyTables t;
        for (int v = 0; v < 256; ++v) {
            // Each entry is a weighted level in 16.16 form: red 100 gives 30 x 65536 = 1966080.
            // The weights add up to 1, so three entries sum to about 255 x 65536 at most, well
            // within 32 bits.
            t.r[v] = static_cast<std::uint32_t>(*win::NearestInt32(0.30 * v * 65536.0));
            t.g[v] = static_cast<std::uint32_t>(*win::NearestInt32(0.52 * v * 65536.0));
            t.b[v] = static_cast<std::uint32_t>(*win::NearestInt32(0.18 * v * 65536.0));
        }
        return t;
    }();
    return tables;
}

// Pure red 255 sums to 5013504, which is 76.5, and the tie goes to the even level 76.
std::uint8_t GreyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const GreyTables& t = Grey();
    return GreyFromSum(t.r[r] + t.g[g] + t.b[b]);
}

}  // namespace corvanel
