// DIBs to Qt images and onto painters.
#include "platform/corvanel/corvanel.h"
#include "platform/corvanel/dibview.h"

#include <QPainter>

#include <cstring>

// Turns a DIB handle into a QImage and paints it through QPainter. StretchDIB calls DIBtoDDB,
// which picks a Qt format by bit depth and copies or converts row by row, turning the bottom-up
// rows over because a QImage starts at the top. CreateDIBPalette reads the colour table of a DIB
// of up to 8 bits; its result can be handed to the other two. A DIB that cannot be read gives an
// empty palette, a null image or false.
TDibPalette CreateDIBPalette(TDibHandle h)
{
    TDibPalette palette;
    corvanel::DibView v(h);
    if (!v.ok() || v.bitCount() > 8)
        return palette;
    const std::uint32_t count = 1u << v.bitCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const RGBQUAD& c = v.palette()[i];
        palette.colors.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
    }
    return palette;
}

QImage DIBtoDDB(TDibHandle h, const TDibPalette& palette)
{
    corvanel::DibView v(h);
    if (!v.ok() || v.compressed())
        return {};
    const int bits = v.bitCount();
    QImage::Format format = QImage::Format_RGB32;
    if (bits == 1)
        format = QImage::Format_Mono;  // most significant bit first, as in a DIB
    else if (bits == 8)
        format = QImage::Format_Indexed8;
    else if (bits == 24)
        format = QImage::Format_BGR888;
    QImage image(v.width(), v.height(), format);
    if (image.isNull())
        return {};
    if (bits <= 8) {
        QList<QRgb> table;
        const std::uint32_t count = 1u << bits;
        // The caller's palette counts only when it covers every index, 16 entries for 4 bits; a
        // shorter or empty one falls back to the DIB's own colours.
        const bool own = palette.colors.size() >= count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const RGBQUAD& c = v.palette()[i];
            table.push_back(own ? palette.colors[i] : qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
        // QImage has no 4-bit format, so indices become RGB32 pixels here. The high nibble is the
        // left pixel: a byte 0x5A gives entries 5 and 10.
        if (bits == 4) {
            for (int y = 0; y < v.height(); ++y) {
                const std::uint8_t* src = v.row(v.height() - 1 - y);
                auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < v.width(); ++x)
                    dst[x] = table[(x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4];
            }
            return image;
        }
        image.setColorTable(table);
    }
    if (bits == 16 || bits == 32) {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(v.width()) * 3);
        for (int y = 0; y < v.height(); ++y) {
            v.RowToBgr(v.height() - 1 - y, bgr.data());
            auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < v.width(); ++x)
                dst[x] = qRgb(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
        }
        return image;
    }
    // Bytes that hold pixels, without row padding: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
    // Source and target rows may be padded differently, so only these are copied.
    const auto used = static_cast<std::size_t>((static_cast<std::uint64_t>(v.width()) * bits + 7) / 8);
    for (int y = 0; y < v.height(); ++y)
        std::memcpy(image.scanLine(y), v.row(v.height() - 1 - y), used);
    return image;
}

bool StretchDIB(QPainter* dc, TDibHandle h, const TDibPalette& palette, int x, int y, int width, int height)
{
    if (!dc || width <= 0 || height <= 0)
        return false;
    QImage image = DIBtoDDB(h, palette);
    if (image.isNull())
        return false;
    // QImage's smooth scaling averages the covered source area when it
    // shrinks, which keeps text and halftone scans legible on screen.
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    dc->drawImage(QPoint(x, y), image);
    return true;
}
