// A small file that declares a large picture: an 8-bit RLE bitmap of
// side x side grey pixels, every row runs of 255 pixels and the rest with an
// end of line each. About 50 bytes per row of 6000 pixels stand for 6000
// bytes of picture, so a reader that decodes before it measures is caught.
#pragma once

#include "platform/win/bytes.h"
#include "platform/win/dib.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>

namespace fixtures {

inline QByteArray GreyRle8Bitmap(int side)
{
    win::ByteWriter rle;
    for (int y = 0; y < side; ++y) {
        for (int left = side; left > 0; left -= 255) {
            rle.u8(static_cast<std::uint8_t>(std::min(left, 255)));
            rle.u8(1);
        }
        rle.u16(0);
    }
    rle.u16(0x0100);
    win::ByteWriter bmp;
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    bmp.u8('B');
    bmp.u8('M');
    bmp.u32(offset + static_cast<std::uint32_t>(rle.size()));
    bmp.u32(0);
    bmp.u32(offset);
    bmp.u32(40);
    bmp.i32(side);
    bmp.i32(side);
    bmp.u16(1);
    bmp.u16(8);
    bmp.u32(BI_RLE8);
    bmp.u32(static_cast<std::uint32_t>(rle.size()));
    bmp.i32(11811);
    bmp.i32(11811);
    bmp.u32(0);
    bmp.u32(0);
    for (int i = 0; i < 256; ++i)
        bmp.u32(static_cast<std::uint32_t>(i * 0x010101));
    QByteArray file(reinterpret_cast<const char*>(bmp.data().data()), static_cast<qsizetype>(bmp.size()));
    file.append(reinterpret_cast<const char*>(rle.data().data()), static_cast<qsizetype>(rle.size()));
    return file;
}

}  // namespace fixtures
