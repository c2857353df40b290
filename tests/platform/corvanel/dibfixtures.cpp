/*
 * Builds small device-independent bitmaps in global memory blocks and reads them back for test
 * expectations. Make packs the values of a pixel callback into stored rows and hands them to
 * MakeRaw, which lays out header, masks, colour table and pixel bytes one after another. Pixel
 * undoes the same packing, and Rgb joins it with Header and Color to turn an index into a colour.
 * The readers lock a block only while they copy out of it, so their results outlive the lock. The
 * caller has to free what the builders return.
 */
#include "tests/platform/corvanel/dibfixtures.h"

#include <cstring>

namespace fixtures {

TDibHandle MakeRaw(const DibSpec& shape, const std::vector<std::uint8_t>& pixelBytes)
{
    BITMAPINFOHEADER info;
    info.biWidth = shape.width;
    info.biHeight = shape.height;
    info.biBitCount = shape.bits;
    info.biCompression = shape.compression;
    info.biSizeImage = static_cast<std::uint32_t>(pixelBytes.size());
    info.biXPelsPerMeter = shape.xPels;
    info.biYPelsPerMeter = shape.yPels;
    info.biClrUsed = static_cast<std::uint32_t>(shape.palette.size());
    // Colours and masks both take 4 bytes an entry: four colours and no masks give 16, so the
    // pixels start at byte 56.
    const std::size_t tableBytes = shape.palette.size() * 4 + shape.masks.size() * 4;
    const std::size_t size = 40 + tableBytes + pixelBytes.size();
    const TDibHandle h = GlobalAlloc(GHND, size);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    dib::PutInfoHeader(p, info);
    std::uint8_t* q = p + 40;
    // Masks go before the colours, lowest byte first: 0xF800 is stored as 00 F8 00 00.
    for (std::uint32_t m : shape.masks) {
        for (int i = 0; i < 4; ++i)
            *q++ = static_cast<std::uint8_t>(m >> (8 * i));
    }
    for (const RGBQUAD& c : shape.palette) {
        *q++ = c.rgbBlue;
        *q++ = c.rgbGreen;
        *q++ = c.rgbRed;
        *q++ = c.rgbReserved;
    }
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!pixelBytes.empty())
        std::memcpy(q, pixelBytes.data(), pixelBytes.size());
    GlobalUnlock(h);
    return h;
}

TDibHandle Make(const DibSpec& shape, const std::function<std::uint32_t(int, int)>& pixel)
{
    const int height = shape.height < 0 ? -shape.height : shape.height;
    const std::size_t rowBytes = static_cast<std::size_t>(dib::RowBytes(shape.width, shape.bits));
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // The callback counts y from the top, but a positive height stores the bottom row first:
        // with height 3, y 0 lands in stored row 2.
        const int stored = shape.height < 0 ? y : height - 1 - y;
        std::uint8_t* row = rows.data() + stored * rowBytes;
        if (shape.bits < 8)
            std::memset(row, 0xFF, rowBytes);  // padding bits set
        for (int x = 0; x < shape.width; ++x) {
            const std::uint32_t v = pixel(x, y);
            switch (shape.bits) {
            case 1:
                // The leftmost pixel is the top bit. For x = 10 this clears 0x20 in byte 1 and
                // puts the new bit there, leaving its neighbours alone.
                row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8)));
                break;
            case 4:
                // Two pixels share a byte, the even x in the high half: x = 4 and x = 5 both go to
                // byte 2.
                if (x % 2)
                    row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0xF0) | (v & 0x0F));
                else
                    row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0x0F) | ((v & 0x0F) << 4));
                break;
            case 8:
                row[x] = static_cast<std::uint8_t>(v);
                break;
            case 16:
                row[2 * x] = static_cast<std::uint8_t>(v);
                row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            case 24:
                row[3 * x] = static_cast<std::uint8_t>(v);
                row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
                break;
            case 32:
                for (int i = 0; i < 4; ++i)
                    row[4 * x + i] = static_cast<std::uint8_t>(v >> (8 * i));
                break;
            }
        }
    }
    return MakeRaw(shape, rows);
}

BITMAPINFOHEADER Header(TDibHandle h)
{
    const BITMAPINFOHEADER info = dib::GetInfoHeader(GlobalLock(h));
    GlobalUnlock(h);
    return info;
}

std::uint32_t Pixel(TDibHandle h, int x, int y)
{
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER info = dib::GetInfoHeader(p);
    const int height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    const int stored = info.biHeight < 0 ? y : height - 1 - y;
    const std::uint8_t* row = p + dib::PixelOffset(info) + stored * dib::RowBytes(info.biWidth, info.biBitCount);
    std::uint32_t v = 0;
    switch (info.biBitCount) {
    case 1:
        v = (row[x / 8] >> (7 - x % 8)) & 1;
        break;
    case 4:
        v = x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4;
        break;
    case 8:
        v = row[x];
        break;
    case 16:
        v = row[2 * x] | (row[2 * x + 1] << 8);
        break;
    case 24:
        v = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
        break;
    case 32:
        // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 would not
        // fit a signed int.
        v = row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16) | (std::uint32_t{row[4 * x + 3]} << 24);
        break;
    }
    GlobalUnlock(h);
    return v;
}

RGBQUAD Color(TDibHandle h, std::uint32_t index)
{
    const RGBQUAD c = dib::GetColor(GlobalLock(h), index);
    GlobalUnlock(h);
    return c;
}

std::uint32_t Rgb(TDibHandle h, int x, int y)
{
    const BITMAPINFOHEADER info = Header(h);
    const std::uint32_t v = Pixel(h, x, y);
    // Above 8 bits there is no table lookup, so a 16-bit pixel comes back raw and not as 0xRRGGBB.
    if (info.biBitCount > 8)
        return v;
    const RGBQUAD c = Color(h, v);
    return (std::uint32_t{c.rgbRed} << 16) | (c.rgbGreen << 8) | c.rgbBlue;
}

std::vector<std::uint8_t> Bytes(TDibHandle h)
{
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    std::vector<std::uint8_t> bytes(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return bytes;
}

}  // namespace fixtures
