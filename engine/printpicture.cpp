// A page picture as printing sees it. See printpicture.h.
#include "engine/printpicture.h"

#include "engine/pagepicture.h"
#include "platform/corvanel/dibview.h"
#include "platform/win/numtext.h"

#include <cstring>
#include <limits>

namespace {

bool Fits32(std::int64_t v)
{
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// True when every index i stands for the grey (i, i, i). The index bytes are then grey levels
// themselves and need no palette. It reads 256 entries, so it is meant for 8-bit pictures only.
bool IsGreyRamp(const corvanel::DibView& v)
{
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = v.palette()[static_cast<size_t>(i)];
        if (c.rgbRed != i || c.rgbGreen != i || c.rgbBlue != i)
            return false;
    }
    return true;
}

bool IsColor(const RGBQUAD& c, std::uint8_t v) { return c.rgbRed == v && c.rgbGreen == v && c.rgbBlue == v; }

}  // namespace

// Turns and mirrors s into block pixels, then cuts off what lies outside the block and shortens d
// in proportion. w and h are the unturned picture's size, limitW and limitH the block's. s and d
// are written only on success, so a false return leaves both as they were.
bool MapPrintPart(TRect& s, TRect& d, std::int64_t w, std::int64_t h, bool rotate, bool mirror, std::int64_t limitW,
                  std::int64_t limitH)
{
    std::int64_t l = s.Left, t = s.Top, r = s.Right, b = s.Bottom;
    if (rotate) {
        // With w = 200 and h = 100, the part {10, 20, 30, 60} becomes left 40, right 80, top 10,
        // bottom 30. Mirroring swaps left and right of the unturned picture, which run from top to
        // bottom after the turn, so it changes top and bottom to 170 and 190.
        const std::int64_t nl = h - b, nr = h - t;
        std::int64_t nt = l, nb = r;
        if (mirror) {
            nt = w - r;
            nb = w - l;
        }
        l = nl;
        r = nr;
        t = nt;
        b = nb;
    } else if (mirror) {
        // nl is needed because r is overwritten before l, while both new edges depend on the old
        // ones.
        const std::int64_t nl = w - r;
        r = w - l;
        l = nl;
    }
    std::int64_t dl = d.Left, dt = d.Top, dr = d.Right, db = d.Bottom;
    // The source lengths are divisors in the cuts below and must be positive.
    if (r - l <= 0 || b - t <= 0 || dr - dl <= 0 || db - dt <= 0)
        return false;
    const auto scaled = [](std::int64_t dLen, std::int64_t part, std::int64_t sLen) {
        return win::NearestInt64(static_cast<double>(dLen) * static_cast<double>(part) / static_cast<double>(sLen));
    };
    // A source from 0 to 1000 with a limit of 800 on a destination from 0 to 500 keeps 500 * 800 /
    // 1000 = 400 printer pixels. If the part starts beyond the limit, the length turns negative
    // and the next check rejects it.
    if (r > limitW) {
        const auto v = scaled(dr - dl, limitW - l, r - l);
        if (!v)
            return false;
        dr = dl + *v;
        r = limitW;
    }
    if (b > limitH) {
        const auto v = scaled(db - dt, limitH - t, b - t);
        if (!v)
            return false;
        db = dt + *v;
        b = limitH;
    }
    if (r - l <= 0 || b - t <= 0)
        return false;
    // Works with the lengths left by the right cut, which kept their proportion. A source from
    // -100 to 400 on a destination from 0 to 1000 moves dl by 1000 * 100 / 500 = 200.
    if (l < 0) {
        const auto v = scaled(dr - dl, -l, r - l);
        if (!v)
            return false;
        dl += *v;
        l = 0;
    }
    if (t < 0) {
        const auto v = scaled(db - dt, -t, b - t);
        if (!v)
            return false;
        dt += *v;
        t = 0;
    }
    // Checked again because the part may lie wholly left of or above the block, and rounding can
    // shrink a narrow destination to nothing.
    if (r - l <= 0 || b - t <= 0 || dr - dl <= 0 || db - dt <= 0)
        return false;
    for (std::int64_t v : {l, t, r, b, dl, dt, dr, db}) {
        if (!Fits32(v))
            return false;
    }
    s = TRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
              static_cast<std::int32_t>(b)};
    d = TRect{static_cast<std::int32_t>(dl), static_cast<std::int32_t>(dt), static_cast<std::int32_t>(dr),
              static_cast<std::int32_t>(db)};
    return true;
}

// Copies the region, cut to the block's bounds, into an image that keeps its colours. Null comes
// back for a compressed block, a depth not handled below, an empty region or an image that cannot
// be allocated.
QImage DibPartToImage(TDibHandle dib, const QRect& region)
{
    corvanel::DibView v(dib);
    if (!v.ok() || v.compressed() || region.isEmpty())
        return {};
    const QRect r = region.intersected(QRect(0, 0, v.width(), v.height()));
    if (r.isEmpty())
        return {};
    // y counts from the region's top but row() from the block's bottom row, so in a block 100 rows
    // high the topmost row is row(99).
    const auto sourceRow = [&](int y) { return v.row(v.height() - 1 - (r.top() + y)); };
    switch (v.bitCount()) {
    case 1: {
        const RGBQUAD c0 = v.palette()[0];
        const RGBQUAD c1 = v.palette()[1];
        // Pure black and white leaves here in one form, 0 for black and 1 for white, whichever way
        // round the block's palette has it. For the reverse palette, the table is swapped and the
        // bits are flipped to match. Other colour pairs keep their own table and bits.
        const bool blackWhite = IsColor(c0, 0) && IsColor(c1, 255);
        const bool whiteBlack = IsColor(c0, 255) && IsColor(c1, 0);
        QImage image(r.width(), r.height(), QImage::Format_Mono);
        if (image.isNull())
            return {};
        if (blackWhite || whiteBlack)
            image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        else
            image.setColorTable({qRgb(c0.rgbRed, c0.rgbGreen, c0.rgbBlue), qRgb(c1.rgbRed, c1.rgbGreen, c1.rgbBlue)});
        const std::uint8_t flip = whiteBlack ? 0xFF : 0x00;
        const int left = r.left();
        const int bytes = (r.width() + 7) / 8;
        for (int y = 0; y < r.height(); ++y) {
            const std::uint8_t* src = sourceRow(y);
            std::uint8_t* dst = image.scanLine(y);
            // When the region starts on a byte boundary the bytes are copied as they are.
            // Otherwise each target byte is joined from two neighbours: with left = 10 the shift
            // is 2, and the first byte takes the low six bits of src[1] and the high two of
            // src[2].
            if ((left & 7) == 0) {
                std::memcpy(dst, src + left / 8, static_cast<size_t>(bytes));
            } else {
                const int shift = left & 7;
                // Index of the last byte of the row that holds pixels. Without this limit, the
                // join would read beyond it at the right edge.
                const int last = (v.width() + 7) / 8 - 1;
                for (int x = 0; x < bytes; ++x) {
                    const int at = left / 8 + x;
                    const std::uint8_t hi = static_cast<std::uint8_t>(src[at] << shift);
                    const std::uint8_t lo = at + 1 <= last ? static_cast<std::uint8_t>(src[at + 1] >> (8 - shift)) : 0;
                    dst[x] = hi | lo;
                }
            }
            if (flip) {
                for (int x = 0; x < bytes; ++x)
                    dst[x] ^= flip;
            }
        }
        return image;
    }
    case 4:
    case 8: {
        // Grey pictures get a format without a colour table, so the bytes can go over unchanged.
        // 4-bit pictures always keep their palette.
        const bool grey = v.bitCount() == 8 && IsGreyRamp(v);
        QImage image(r.width(), r.height(), grey ? QImage::Format_Grayscale8 : QImage::Format_Indexed8);
        if (image.isNull())
            return {};
        if (!grey) {
            QList<QRgb> table;
            for (std::uint32_t i = 0; i < (1u << v.bitCount()); ++i) {
                const RGBQUAD& c = v.palette()[i];
                table.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
            }
            image.setColorTable(table);
        }
        for (int y = 0; y < r.height(); ++y) {
            const std::uint8_t* src = sourceRow(y);
            std::uint8_t* dst = image.scanLine(y);
            if (v.bitCount() == 8) {
                std::memcpy(dst, src + r.left(), static_cast<size_t>(r.width()));
            } else {
                for (int x = 0; x < r.width(); ++x) {
                    const int sx = r.left() + x;
                    // Two pixels share a byte, the left one in the high half: pixel 4 is src[2] >>
                    // 4 and pixel 5 is src[2] & 0x0F. The image needs a whole byte for each.
                    dst[x] = (sx & 1) ? src[sx >> 1] & 0x0F : src[sx >> 1] >> 4;
                }
            }
        }
        return image;
    }
    case 24: {
        // The PDF writer takes 32-bit pixels as they are; any other format it
        // converts into a second page-sized picture first.
        QImage image(r.width(), r.height(), QImage::Format_RGB32);
        if (image.isNull())
            return {};
        const int width = r.width();
        for (int y = 0; y < r.height(); ++y) {
            // Separate blocks: the compiler may sweep the row in vectors.
            const std::uint8_t* __restrict from = sourceRow(y) + static_cast<size_t>(r.left()) * 3;
            QRgb* __restrict to = reinterpret_cast<QRgb*>(image.scanLine(y));
            // The block stores blue, green, red. The bytes 10, 20, 30 (hex) become FF302010, with
            // the top byte set to opaque.
            for (int x = 0; x < width; ++x)
                to[x] = 0xFF000000u | (std::uint32_t{from[3 * x + 2]} << 16) | (std::uint32_t{from[3 * x + 1]} << 8)
                        | from[3 * x];
        }
        return image;
    }
    default:
        return {};
    }
}

std::int32_t TDibPrintPicture::RenderPelsX() const { return dib_.RenderPelsX; }
std::int32_t TDibPrintPicture::RenderPelsY() const { return dib_.RenderPelsY; }
bool TDibPrintPicture::FrameOnly() const { return dib_.FrameOnly != 0; }
bool TDibPrintPicture::Rotate() const { return dib_.Rendered.Rotate != 0; }

// Finds which pixels of the processed block belong to s, and shortens d where s reaches beyond it.
// PrintImage and PrintPart both go through here, so they agree on the part and its destination.
bool TDibPrintPicture::Region(const TRect& s, TRect& d, QRect& region) const
{
    BITMAPINFOHEADER info;
    {
        corvanel::DibView v(dib_.ProcessedDib);
        if (!dib_.ProcessedDib || !v.ok())
            return false;
        info = v.info();
        // The header's height may be negative for rows stored from the top, so the view's height
        // takes its place. info is a copy and stays usable after the view is gone.
        info.biHeight = v.height();
    }
    if (info.biWidth <= 0 || info.biHeight <= 0)
        return false;
    // The processed picture is already turned: unturned it is biHeight wide.
    const bool rotate = dib_.Rendered.Rotate != 0;
    // MapPrintPart wants the unturned size here and the block's own size as limits. A turned block
    // 3508 wide and 2480 high gives w = 2480 and h = 3508.
    const std::int64_t w = rotate ? info.biHeight : info.biWidth;
    const std::int64_t h = rotate ? info.biWidth : info.biHeight;
    TRect part = s;
    if (!MapPrintPart(part, d, w, h, rotate, dib_.Rendered.Mirror != 0, info.biWidth, info.biHeight))
        return false;
    region = QRect(QPoint(part.Left, part.Top), QSize(part.Right - part.Left, part.Bottom - part.Top));
    return true;
}

// Keeps the last image, so a run of copies of one part converts it once. d is still worked out on
// every call, as each copy has its own destination.
QImage TDibPrintPicture::PrintImage(const TRect& s, TRect& d) const
{
    QRect region;
    if (!Region(s, d, region))
        return {};
    // Only the region is compared, so the block must not change while an image is kept. A null
    // image is tried again.
    if (region != keptRegion_ || kept_.isNull()) {
        kept_ = DibPartToImage(dib_.ProcessedDib, region);
        keptRegion_ = region;
    }
    return kept_;
}

// Copies no pixels: the part refers to the block by its handle, which must stay valid while the
// printer reads from it.
bool TDibPrintPicture::PrintPart(const TRect& s, TRect& d, TPrintPart& part) const
{
    QRect region;
    if (!Region(s, d, region))
        return false;
    {
        // Only what the printer can read straight from the rows.
        corvanel::DibView v(dib_.ProcessedDib);
        // The same depths that DibPartToImage can convert.
        if (v.compressed() || (v.bitCount() != 1 && v.bitCount() != 4 && v.bitCount() != 8 && v.bitCount() != 24))
            return false;
    }
    part = TPrintPart{dib_.ProcessedDib, region.left(), region.top(), region.width(), region.height()};
    return true;
}

// The next PrintImage builds its image afresh. Images already handed out keep their pixels, since
// QImage shares them by reference count.
void TDibPrintPicture::ReleasePrintImage() const
{
    kept_ = QImage();
    keptRegion_ = QRect();
}
