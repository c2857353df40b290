// The page picture: loading, taking over blocks, rendering for screen and
// printer, and drawing parts of the picture.
#include "engine/pagepicture.h"

#include "engine/devicemodel.h"
#include "engine/groesseu.h"
#include "platform/corvanel/dibview.h"
#include "platform/sandaro/sandaro.h"
#include "platform/win/modal.h"
#include "platform/ui/statusbar.h"
#include "platform/win/numtext.h"
#include "platform/win/regularfile.h"
#include "tiffconv/melvoran.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Fallback of a BMP file that carries no resolution in either header.
constexpr std::int32_t kBmpFallbackPelsPerMeter = 182;
// Scaling a page for the panes: at most this many threads, and one more only
// for every this many source pixels (below that a thread costs more than it saves).

// Nearest integer within lo..hi; NaN takes lo.
std::int32_t ClampedNearest(double v, std::int32_t lo, std::int32_t hi)
{
    // NaN would fail both comparisons below, so it is sorted out first.
    if (std::isnan(v))
        return lo;
    // The bounds are tested on the double, before any conversion: a value far outside 32 bits ends
    // at lo or hi and is not converted at all.
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    return win::NearestInt32(v).value_or(lo);
}

// A screen's device pixel ratio as the display bitmaps take it: 1 where the
// window gives none that makes sense.
constexpr double kMaxDisplayScale = 4;
// A ratio of 1.5 stays, 6 becomes 4; 0.5, NaN and infinity give 1.
double usableScale(double scale)
{
    return std::isfinite(scale) && scale >= 1 ? std::min(scale, kMaxDisplayScale) : 1.0;
}

// Screen pixels for a length in pane pixels: rounded up, so that the bitmap
// covers the last pane pixel.
std::int32_t screenPixels(std::int32_t panePixels, double scale)
{
    // The small deduction absorbs rounding noise: 100 * 1.1 comes out a trace above 110 and would
    // otherwise be rounded up to 111.
    return std::max<std::int32_t>(0, static_cast<std::int32_t>(std::ceil(panePixels * scale - 1e-9)));
}

// std::clamp would let NaN through, so that takes the neutral value; an infinite value ends at lo
// or hi.
float ClampedFactor(float v, float lo, float hi, float neutral)
{
    if (std::isnan(v))
        return neutral;
    return std::clamp(v, lo, hi);
}

std::int32_t ClampSlider(std::int32_t v) { return std::clamp(v, 0, 100); }

// Pixels per metre a render can compute lengths with.
std::int32_t UsablePels(std::int32_t pels)
{
    // Zero or less means that no resolution is known. A small positive one is raised to the
    // minimum, which bounds the lengths Render divides out of it.
    if (pels <= 0)
        return TDIB::kFallbackPelsPerMeter;
    return std::max(pels, TDIB::kMinPelsPerMeter);
}

// Modes run from 1 to 4: 0 counts as 1, anything above 4 as 4.
std::uint8_t UsableColorMode(std::uint8_t mode) { return std::clamp<std::uint8_t>(mode, 1, 4); }

// Shows a passing text in status panel 2, and puts the former one back.
class StatusNote {
public:
    // Lives as long as the work it announces. The events are processed at once because the work
    // that follows keeps the event loop from painting the text; other pending events are delivered
    // here too.
    explicit StatusNote(const QString& text)
    {
        if (!MainStatusBar)
            return;
        SavedStatusText = MainStatusBar->panelText(kProgressPanel);
        MainStatusBar->setPanelText(kProgressPanel, text);
        QCoreApplication::processEvents();
    }
    // Asks for the status bar again, as it may have gone while the note stood.
    ~StatusNote()
    {
        if (!MainStatusBar)
            return;
        MainStatusBar->setPanelText(kProgressPanel, SavedStatusText);
        QCoreApplication::processEvents();
    }
    // A copy would put the former text back a second time.
    StatusNote(const StatusNote&) = delete;
    StatusNote& operator=(const StatusNote&) = delete;
};

// A bottom-up copy of a top-down uncompressed DIB of 1, 4, 8 or 24 bits.
TDibHandle FlipToBottomUp(TDibHandle h)
{
    // Copies row y to row y without reversing anything, so it relies on row() counting by place in
    // the picture and not by place in memory.
    corvanel::DibView v(h);
    if (!v.ok() || v.compressed())
        return 0;
    const BITMAPINFOHEADER& info = v.info();
    corvanel::NewDib out(info.biWidth, v.height(), info.biBitCount, info.biXPelsPerMeter, info.biYPelsPerMeter);
    if (!out.ok())
        return 0;
    if (info.biBitCount <= 8) {
        // The colour table is full in the new block: 2, 16 or 256 entries for 1, 4 or 8 bits.
        const std::uint32_t count = 1u << info.biBitCount;
        for (std::uint32_t i = 0; i < count; ++i)
            out.SetColor(i, v.palette()[i]);
    }
    // The shorter of the two row lengths, so that neither block is read or written past a row's
    // end.
    const std::size_t bytes = static_cast<std::size_t>(std::min(v.rowBytes(), out.rowBytes()));
    for (std::int32_t y = 0; y < v.height(); ++y)
        std::memcpy(out.row(y), v.row(y), bytes);
    return out.Release();
}

// Every later step works on uncompressed bottom-up DIBs of 1, 4, 8 or 24
// bits; scanner and clipboard blocks may be anything a DIB can be. Returns h
// itself when it already is such a DIB, else a new block (0 on failure).
TDibHandle Normalised(TDibHandle h)
{
    // Works in steps: unpack RLE, bring 16 and 32 bits to a common depth, turn a top-down block
    // over. Each step may change depth, compression or height, so the header is read again before
    // the next decision. h itself is not freed; that is left to TakeSource.
    BITMAPINFOHEADER info;
    {
        // The view ends with this scope, before the conversions work on the block.
        corvanel::DibView v(h);
        if (!v.ok() || v.width() <= 0 || v.height() <= 0)
            return 0;
        info = v.info();
    }
    TDibHandle current = h;
    // Moves on to the next block and frees the one before, unless that is the caller's h. Called
    // with 0 it just cleans up, so each failing step can return through it without leaking an
    // intermediate block.
    auto replace = [&](TDibHandle next) {
        if (current != h)
            GlobalFree(current);
        current = next;
        return next != 0;
    };
    if (info.biCompression == BI_RLE8 || info.biCompression == BI_RLE4) {
        if (!replace(DIBUncompressRLE(current)))
            return 0;
    }
    if (!ReadDibHeader(current, info))
        return replace(0);
    if (info.biBitCount == 16 && !replace(DIB16Convert(current)))
        return 0;
    // info still describes the block before the 16-bit step, so at most one of the two conversions
    // runs.
    if (info.biBitCount == 32 && !replace(DIB32Convert(current)))
        return 0;
    if (!ReadDibHeader(current, info))
        return replace(0);
    // A negative height marks a DIB stored from the top row down.
    if (info.biHeight < 0 && !replace(FlipToBottomUp(current)))
        return 0;
    if (!ReadDibHeader(current, info))
        return replace(0);
    const auto bits = info.biBitCount;
    // A depth that none of the steps handles, such as 2 bits, is refused here.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return replace(0);
    return current;
}

// The part of a DIB inside region (picture pixels, top-down), as an image
// whose pixels are the DIB's own colours.
QImage DibRegionToImage(TDibHandle h, const QRect& region)
{
    // Each depth is copied without any colour adjustment. The result has the size of the clipped
    // region, which may be smaller than the one asked for, and is null when nothing of it lies in
    // the picture.
    corvanel::DibView v(h);
    if (!v.ok() || v.compressed() || region.isEmpty())
        return {};
    const QRect r = region.intersected(QRect(0, 0, v.width(), v.height()));
    if (r.isEmpty())
        return {};
    const int bits = v.bitCount();
    if (bits == 24) {
        // This format has the byte order of a 24-bit DIB, so rows can be copied as they are.
        QImage image(r.width(), r.height(), QImage::Format_BGR888);
        if (image.isNull())
            return {};
        for (int y = 0; y < r.height(); ++y) {
            // Region rows count from the top, the view's rows from the bottom: with a height of
            // 100 the first row is stored row 99.
            const std::uint8_t* src = v.row(v.height() - 1 - (r.top() + y)) + static_cast<std::size_t>(r.left()) * 3;
            std::memcpy(image.scanLine(y), src, static_cast<std::size_t>(r.width()) * 3);
        }
        return image;
    }
    if (bits == 1 || bits == 4 || bits == 8) {
        // All three palette depths become one byte per pixel; the colour table carries the colours
        // over unchanged.
        QImage image(r.width(), r.height(), QImage::Format_Indexed8);
        if (image.isNull())
            return {};
        QList<QRgb> table;
        for (std::uint32_t i = 0; i < (1u << bits); ++i) {
            const RGBQUAD& c = v.palette()[i];
            table.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
        image.setColorTable(table);
        for (int y = 0; y < r.height(); ++y) {
            const std::uint8_t* src = v.row(v.height() - 1 - (r.top() + y));
            std::uint8_t* dst = image.scanLine(y);
            for (int x = 0; x < r.width(); ++x) {
                // Packed pixels start at the high end of a byte: at 4 bits an even column is the
                // upper half, at 1 bit column 10 is bit 5 of byte 1.
                const int sx = r.left() + x;
                if (bits == 8)
                    dst[x] = src[sx];
                else if (bits == 4)
                    dst[x] = (sx & 1) ? src[sx >> 1] & 0x0F : src[sx >> 1] >> 4;
                else
                    dst[x] = (src[sx >> 3] >> (7 - (sx & 7))) & 1;
            }
        }
        return image;
    }
    // Other depths are converted a whole row at a time into this buffer, from which the wanted
    // columns are then cut.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(v.width()) * 3);
    QImage image(r.width(), r.height(), QImage::Format_BGR888);
    if (image.isNull())
        return {};
    for (int y = 0; y < r.height(); ++y) {
        v.RowToBgr(v.height() - 1 - (r.top() + y), bgr.data());
        std::memcpy(image.scanLine(y), bgr.data() + static_cast<std::size_t>(r.left()) * 3,
                    static_cast<std::size_t>(r.width()) * 3);
    }
    return image;
}

// In 64 bits, because the difference of two 32-bit coordinates may not fit into 32.
std::int64_t Width(const TRect& r) { return std::int64_t{r.Right} - r.Left; }
std::int64_t Height(const TRect& r) { return std::int64_t{r.Bottom} - r.Top; }

// Maps a rectangle of the unrotated, unmirrored picture (width w, height h)
// into the picture as shown: mirrored left-right first, then turned a quarter
// clockwise, in the order the processed picture is built.
TRect MapToShown(const TRect& s, std::int64_t w, std::int64_t h, bool rotate, bool mirror)
{
    // Source rectangles may lie far outside the picture, so the mirrored and turned edges are held
    // to the 32-bit range instead of wrapping.
    auto i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
    };
    if (rotate) {
        // For a picture 200 wide and 100 high, the rectangle 10, 20, 50, 60 (left, top, right,
        // bottom) becomes 40, 10, 80, 50. Mirrored as well, top and bottom become 150 and 190: the
        // old horizontal axis is the vertical one now.
        TRect r{i32(h - s.Bottom), s.Left, i32(h - s.Top), s.Right};
        if (mirror) {
            r.Top = i32(w - s.Right);
            r.Bottom = i32(w - s.Left);
        }
        return r;
    }
    if (mirror)
        return TRect{i32(w - s.Right), s.Top, i32(w - s.Left), s.Bottom};
    return s;
}

// Clips s to 0..limitW x 0..limitH and shrinks d in proportion; origin
// moves with d's left and top. False when nothing is left to draw.
bool ClipProportional(TRect& s, TRect& d, QPoint& origin, std::int64_t limitW, std::int64_t limitH)
{
    // The share of a target length that belongs to part of a source length. sLen must not be 0;
    // the checks before each use see to that.
    auto scaled = [](std::int64_t dLen, std::int64_t part, std::int64_t sLen) {
        return ClampedNearest(static_cast<double>(dLen) * static_cast<double>(part) / static_cast<double>(sLen),
                              std::numeric_limits<std::int32_t>::min() / 2, std::numeric_limits<std::int32_t>::max() / 2);
    };
    if (Width(s) <= 0 || Height(s) <= 0 || Width(d) <= 0 || Height(d) <= 0)
        return false;
    // With a source of 0 to 200, a limit of 150 and a target of 0 to 400, the target ends at 400 *
    // 150 / 200 = 300 and the source at 150.
    if (s.Right > limitW) {
        d.Right = d.Left + scaled(Width(d), limitW - s.Left, Width(s));
        s.Right = static_cast<std::int32_t>(limitW);
    }
    if (s.Bottom > limitH) {
        d.Bottom = d.Top + scaled(Height(d), limitH - s.Top, Height(s));
        s.Bottom = static_cast<std::int32_t>(limitH);
    }
    // A source lying wholly beyond the limit is used up now. This has to be known before its width
    // divides again below.
    if (Width(s) <= 0 || Height(s) <= 0)
        return false;
    // A source of -50 to 150 on a target of 0 to 400 gives t = 400 * 50 / 200 = 100: target and
    // origin move 100 to the right and the source starts at 0, so the visible part keeps its place
    // and scale.
    if (s.Left < 0) {
        const std::int32_t t = scaled(Width(d), -std::int64_t{s.Left}, Width(s));
        origin.rx() += t;
        d.Left += t;
        s.Left = 0;
    }
    if (s.Top < 0) {
        const std::int32_t t = scaled(Height(d), -std::int64_t{s.Top}, Height(s));
        origin.ry() += t;
        d.Top += t;
        s.Top = 0;
    }
    // Rounding can shrink a narrow target to nothing although some source is left.
    return Width(s) > 0 && Height(s) > 0 && Width(d) > 0 && Height(d) > 0;
}

}  // namespace

namespace {

// sums[i] += row[i] for n bytes: a plain sweep the compiler vectorises.
void AddRowBytes(std::uint32_t* sums, const std::uint8_t* row, std::size_t n)
{
    // A 32-bit sum has room for 16843009 rows of the value 255.
    for (std::size_t i = 0; i < n; ++i)
        sums[i] += row[i];
}

}  // namespace

// Scales by averaging: each target pixel is the mean of the source pixels that fall on it, or a
// repeated source pixel when enlarging. Gives a null image for an empty size, an unusable or
// compressed block, or when the image cannot be allocated.
QImage ScaleDibToImage(TDibHandle h, const TDibPalette& palette, std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0)
        return {};
    corvanel::DibView v(h);
    if (!v.ok() || v.compressed() || v.width() <= 0 || v.height() <= 0)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const std::int64_t sw = v.width();
    const std::int64_t sh = v.height();
    const int bits = v.bitCount();

    // Colours of the palette entries, the given palette winning when it has
    // enough entries (as when a DIB is realised with its logical palette).
    std::array<std::uint8_t, 256 * 3> lut{};
    if (bits <= 8) {
        const std::uint32_t count = 1u << bits;
        // A palette with too few entries is ignored as a whole, so table colours and palette
        // colours do not mix.
        const bool own = palette.colors.size() >= count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const RGBQUAD& c = v.palette()[i];
            const QRgb q = own ? palette.colors[i] : qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
            // Blue, green, red, as in a 24-bit row, so that all depths fill the sums in the same
            // order.
            lut[3 * i] = static_cast<std::uint8_t>(qBlue(q));
            lut[3 * i + 1] = static_cast<std::uint8_t>(qGreen(q));
            lut[3 * i + 2] = static_cast<std::uint8_t>(qRed(q));
        }
    }

    // Source columns [colStart[i], colStart[i+1]) average into destination
    // column i; when enlarging, a column repeats.
    std::vector<std::int32_t> colStart(static_cast<std::size_t>(width) + 1);
    // From 10 columns to 4 the starts are 0, 2, 5, 7, 10, so column 0 averages two pixels and
    // column 1 three. From 2 to 4 they are 0, 0, 1, 1, 2; the empty ranges are widened to one
    // pixel where they are used.
    for (std::int64_t i = 0; i <= width; ++i)
        colStart[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i * sw / width);

    // Taken once here: scanLine() on a shared image would count detaches from
    // several threads at once.
    std::uint8_t* const outBits = image.bits();
    const auto outStride = static_cast<std::size_t>(image.bytesPerLine());

    // Destination rows [first, last): each band reads only its own source
    // rows and keeps only sums of destination width, so a picture of absurd
    // width costs no more memory than a page.
    auto band = [&](std::int64_t first, std::int64_t last) {
        // Each band has its own sums and buffers and writes its own target rows, so the threads
        // share nothing that they change.
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 3);
        std::vector<std::uint8_t> bgr;  // 16 and 32 bits only
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
            bgr.resize(static_cast<std::size_t>(sw) * 3);
        // Adds the source pixels of one row into the sums of their columns.
        auto addRow = [&](const std::uint8_t* src, auto pixelBgr) {
            std::uint64_t* acc = sums.data();
            for (std::int64_t dx = 0; dx < width; ++dx, acc += 3) {
                const std::int64_t x0 = colStart[static_cast<std::size_t>(dx)];
                // At least one pixel, which is what repeats a column when enlarging.
                const std::int64_t x1 = std::max(x0 + 1, std::int64_t{colStart[static_cast<std::size_t>(dx) + 1]});
                for (std::int64_t x = x0; x < x1; ++x) {
                    const std::uint8_t* c = pixelBgr(src, x);
                    acc[0] += c[0];
                    acc[1] += c[1];
                    acc[2] += c[2];
                }
            }
        };
        // True colour: the rows of a destination row are added up column by
        // column first (a plain sweep the compiler vectorises), then the
        // columns of each destination pixel. The same sums, so the same bytes.
        std::vector<std::uint32_t> columns;
        if (bits == 24)
            columns.resize(static_cast<std::size_t>(sw) * 3);
        for (std::int64_t dy = first; dy < last; ++dy) {
            // The source rows follow from dy alone, not from where the band begins, so the number
            // of bands does not change the picture.
            const std::int64_t y0 = dy * sh / height;
            const std::int64_t y1 = std::max(y0 + 1, (dy + 1) * sh / height);
            std::fill(sums.begin(), sums.end(), std::uint64_t{0});
            if (bits == 24) {
                std::fill(columns.begin(), columns.end(), 0u);
                for (std::int64_t y = y0; y < y1; ++y)
                    AddRowBytes(columns.data(), v.row(static_cast<std::int32_t>(sh - 1 - y)), columns.size());
                // Folds the column sums into target pixels, with the same column ranges that
                // addRow uses.
                std::uint64_t* acc = sums.data();
                for (std::int64_t dx = 0; dx < width; ++dx, acc += 3) {
                    const std::int64_t x0 = colStart[static_cast<std::size_t>(dx)];
                    const std::int64_t x1 = std::max(x0 + 1, std::int64_t{colStart[static_cast<std::size_t>(dx) + 1]});
                    for (std::int64_t x = x0; x < x1; ++x) {
                        const std::uint32_t* c = &columns[static_cast<std::size_t>(3 * x)];
                        acc[0] += c[0];
                        acc[1] += c[1];
                        acc[2] += c[2];
                    }
                }
            }
            // The other depths need decoding pixel by pixel; 24 bits is finished by now and skips
            // this loop.
            for (std::int64_t y = y0; y < y1 && bits != 24; ++y) {
                // Target rows run from the top, the view's rows from the bottom.
                const auto stored = static_cast<std::int32_t>(sh - 1 - y);
                const std::uint8_t* src = v.row(stored);
                switch (bits) {
                case 8:
                    addRow(src, [&](const std::uint8_t* r, std::int64_t x) { return &lut[3 * r[x]]; });
                    break;
                case 4:
                    addRow(src, [&](const std::uint8_t* r, std::int64_t x) {
                        return &lut[3 * static_cast<unsigned>((x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4)];
                    });
                    break;
                case 1:
                    addRow(src, [&](const std::uint8_t* r, std::int64_t x) {
                        return &lut[3 * static_cast<unsigned>((r[x >> 3] >> (7 - (x & 7))) & 1)];
                    });
                    break;
                // 16 and 32 bits have no table, so the row is converted first and then read as
                // three bytes per pixel.
                default:
                    v.RowToBgr(stored, bgr.data());
                    addRow(bgr.data(), [](const std::uint8_t* r, std::int64_t x) { return r + 3 * x; });
                    break;
                }
            }
            const auto rows = static_cast<std::uint64_t>(y1 - y0);
            auto* out = reinterpret_cast<QRgb*>(outBits + static_cast<std::size_t>(dy) * outStride);
            for (std::int64_t dx = 0; dx < width; ++dx) {
                const std::int64_t x0 = colStart[static_cast<std::size_t>(dx)];
                const std::int64_t x1 = std::max(x0 + 1, std::int64_t{colStart[static_cast<std::size_t>(dx) + 1]});
                // At least 1, as both ranges hold at least one pixel, so the divisions below are
                // defined.
                const std::uint64_t n = rows * static_cast<std::uint64_t>(x1 - x0);
                const std::uint64_t* acc = &sums[static_cast<std::size_t>(3 * dx)];
                // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives 12 / 4
                // = 3, not 2. The sums are in blue, green, red order, hence acc[2] first.
                out[dx] = qRgb(static_cast<int>((acc[2] + n / 2) / n), static_cast<int>((acc[1] + n / 2) / n),
                               static_cast<int>((acc[0] + n / 2) / n));
            }
        }
    };

    // A page is tens of millions of pixels: worker threads take bands of rows.
    RunInRowBands(height, static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh), band);
    return image;
}

// The sliders go through their setters, so that each factor matches its slider from the start. The
// middle position gives neutral factors: brightness and sharpness 0, contrast, saturation and
// gamma 1.
TDIB::TDIB(std::int32_t originX, std::int32_t originY, std::uint8_t frameOnly, std::uint8_t rotate,
           std::uint8_t mirror, std::uint8_t colorMode, std::uint8_t grayPrinter)
    : OriginX(originX), OriginY(originY), FrameOnly(frameOnly), GrayPrinter(grayPrinter), ColorMode(colorMode),
      Mirror(mirror), Rotate(rotate)
{
    SetBrightness(50);
    SetContrast(50);
    SetSaturation(50);
    SetGamma(50);
    SetSharpness(50);
    // Rendered starts out equal to the current values, so the first comparison in Render does not
    // work on unset ones.
    Rendered.BrightnessFactor = BrightnessFactor;
    Rendered.ContrastFactor = ContrastFactor;
    Rendered.SaturationFactor = SaturationFactor;
    Rendered.GammaExponent = GammaExponent;
    Rendered.SharpnessFactor = SharpnessFactor;
    Rendered.BrightnessValue = BrightnessValue;
    Rendered.ContrastValue = ContrastValue;
    Rendered.SaturationValue = SaturationValue;
    Rendered.GammaValue = GammaValue;
    Rendered.SharpnessValue = SharpnessValue;
}

TDIB::~TDIB()
{
    FreeSource();
}

void TDIB::SetBrightness(std::int32_t value)
{
    BrightnessValue = ClampSlider(value);
    // Maps 0..100 to -1..1: 50 gives 0, 75 gives 0.5.
    BrightnessFactor = static_cast<float>((2.0 * BrightnessValue - 100.0) / 100.0);
}

void TDIB::SetContrast(std::int32_t value)
{
    ContrastValue = ClampSlider(value);
    // Equal steps multiply the contrast equally: 0 gives 0.25, 50 gives 1, 75 gives 2, 100 gives
    // 4.
    ContrastFactor = static_cast<float>(std::pow(4.0, (2.0 * ContrastValue - 100.0) / 100.0));
}

void TDIB::SetSaturation(std::int32_t value)
{
    SaturationValue = ClampSlider(value);
    // 0 leaves no colour, 50 gives 1 (unchanged), 100 doubles it.
    SaturationFactor = static_cast<float>(2.0 * SaturationValue / 100.0);
}

void TDIB::SetGamma(std::int32_t value)
{
    GammaValue = ClampSlider(value);
    // Runs downwards: 0 gives 2, 50 gives 1, 100 gives 0.5. The exponent works on values from 0 to
    // 1, so a smaller one makes the picture lighter.
    GammaExponent = static_cast<float>(std::pow(2.0, 1.0 - 2.0 * GammaValue / 100.0));
}

void TDIB::SetSharpness(std::int32_t value)
{
    SharpnessValue = ClampSlider(value);
    // The same mapping as for brightness; Render skips sharpening when the result is 0.
    SharpnessFactor = static_cast<float>((2.0 * SharpnessValue - 100.0) / 100.0);
}

// ProcessedDib may be the source block itself, when BuildProcessed shared it. That block belongs
// to SourceDib and is just forgotten here; freeing it would leave SourceDib pointing at freed
// memory.
void TDIB::FreeProcessed()
{
    if (ProcessedDib && ProcessedDib != SourceDib)
        GlobalFree(ProcessedDib);
    ProcessedDib = 0;
    ProcessedPalette = {};
}

// The processed block must go first: FreeProcessed tells a shared block by comparing it with
// SourceDib, which has to be still set.
void TDIB::FreeSource()
{
    FreeProcessed();
    if (SourceDib)
        GlobalFree(SourceDib);
    SourceDib = 0;
    SourcePalette = {};
    // No bitmap outlives the picture it shows.
    SourceBitmap = {};
    DisplayBitmap = {};
}

// Owns h from the call on, whether it succeeds or not, so callers must not free it. The former
// picture is gone even when the new one fails, and h must not be this picture's own source block.
bool TDIB::TakeSource(TDibHandle h)
{
    FreeSource();
    if (!h)
        return false;
    const TDibHandle usable = Normalised(h);
    // Either a converted block has taken h's place or the conversion failed; h is not needed in
    // both cases.
    if (usable != h)
        GlobalFree(h);
    BITMAPINFOHEADER header;
    if (!usable || !ReadDibHeader(usable, header)) {
        if (usable)
            GlobalFree(usable);
        return false;
    }
    SourceDib = usable;
    // Makes the next Render scale the source again even if the new picture is shown at the same
    // size.
    sourceBitmapStale_ = true;
    // A copy: the resolutions that AskPhysicalSize and ResolutionFallbacks fill in go here, while
    // the header inside the block stays as it was.
    Header = header;
    SourcePalette = CreateDIBPalette(SourceDib);
    // Comes before the callers' ResolutionFallbacks, so an answer from the user takes precedence
    // over the fixed values.
    AskPhysicalSize();
    return true;
}

// Goes by the extension alone; the content is not looked at.
TPictureFileKind TDIB::FileKindOf(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == QLatin1String("BMP"))
        return TPictureFileKind::Bmp;
    if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
        return TPictureFileKind::Jpeg;
    if (ext == QLatin1String("TIF") || ext == QLatin1String("TIFF"))
        return TPictureFileKind::Tiff;
    return TPictureFileKind::None;
}

bool TDIB::LoadFromFile(const QString& fileName)
{
    // Without a limit the answer about room has no meaning and is dropped.
    bool overRoom = false;
    return LoadFromFile(fileName, std::numeric_limits<std::uint64_t>::max(), overRoom);
}

// Drops the present picture first, so after a failure there is none. overRoom tells the caller
// whether the block was refused for its size or the file could not be read for another reason.
bool TDIB::LoadFromFile(const QString& fileName, std::uint64_t room, bool& overRoom)
{
    FreeSource();
    const TPictureFileKind kind = FileKindOf(fileName);
    TDibHandle h = 0;
    {
        // Every reader makes its block from the file's headers before it
        // decodes: a picture larger than the room is refused there.
        win::BlockCap cap(static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX)));
        switch (kind) {
        case TPictureFileKind::Bmp:
            h = ReadDIB(fileName);
            break;
        case TPictureFileKind::Jpeg:
            ConvertJPGtoDIBShowDlg(0);
            h = ConvertJPGtoDIB(fileName);
            break;
        case TPictureFileKind::Tiff:
            h = ConvertTIFtoDIB(QFile::encodeName(fileName).constData());
            break;
        case TPictureFileKind::None:
            break;
        }
        // Asked while the cap still exists, and just when no block came: a refusal that the reader
        // got past does not count.
        overRoom = !h && cap.refused();
    }
    if (!TakeSource(h))
        return false;
    ResolutionFallbacks(kind, fileName);
    // The adjustments may equal those last rendered, so without this Render could miss that the
    // picture is a new one.
    Dirty = 1;
    return SourceDib != 0;
}

// There is no file to look into, so a BMP block without a resolution gets the fixed fallback
// straight away.
bool TDIB::LoadFromDib(TDibHandle h, TPictureFileKind kind)
{
    if (!TakeSource(h))
        return false;
    ResolutionFallbacks(kind, QString());
    Dirty = 1;
    return true;
}

// Fills in a missing resolution. One missing direction replaces both. TIFF and unknown kinds are
// left as they are; UsablePels supplies a value for them when rendering.
void TDIB::ResolutionFallbacks(TPictureFileKind kind, const QString& fileName)
{
    if (Header.biXPelsPerMeter > 0 && Header.biYPelsPerMeter > 0)
        return;
    if (kind == TPictureFileKind::Jpeg) {
        Header.biXPelsPerMeter = kFallbackPelsPerMeter;
        Header.biYPelsPerMeter = kFallbackPelsPerMeter;
    } else if (kind == TPictureFileKind::Bmp) {
        // The file's own info header; only a header of 40 bytes or more
        // has the two fields at offset 38 (a core header has pixels there).
        QFile file;
        if (!fileName.isEmpty() && win::OpenRegularFile(file, fileName)) {
            // 14 bytes of file header and the info header up to the end of the vertical
            // resolution, which takes up bytes 42 to 45.
            const QByteArray head = file.read(46);
            if (head.size() == 46) {
                // Goes through unsigned bytes, as a plain char of 0x80 or more could turn negative
                // and spoil the higher bits.
                auto le32 = [&](int at) {
                    return static_cast<std::int32_t>(static_cast<std::uint8_t>(head[at]) |
                                                     (static_cast<std::uint8_t>(head[at + 1]) << 8) |
                                                     (static_cast<std::uint8_t>(head[at + 2]) << 16) |
                                                     (static_cast<std::uint32_t>(static_cast<std::uint8_t>(head[at + 3])) << 24));
                };
                if (le32(14) >= 40 && le32(38) > 0 && le32(42) > 0) {
                    Header.biXPelsPerMeter = le32(38);
                    Header.biYPelsPerMeter = le32(42);
                }
            }
        }
        if (Header.biXPelsPerMeter <= 0 || Header.biYPelsPerMeter <= 0) {
            Header.biXPelsPerMeter = kBmpFallbackPelsPerMeter;
            Header.biYPelsPerMeter = kBmpFallbackPelsPerMeter;
        }
    }
}

// Unlike LoadFromDib it sets no fallback resolution, and it marks the picture for rendering even
// if the block was refused.
bool TDIB::AssignDib(TDibHandle h)
{
    const bool ok = TakeSource(h);
    Dirty = 1;
    return ok;
}

// Asks the user for the size of a picture without a resolution. Closing the question without
// usable values leaves the header as it is.
void TDIB::AskPhysicalSize()
{
    if (Header.biXPelsPerMeter > 0 && Header.biYPelsPerMeter > 0)
        return;
    // A program without widgets, such as one with a plain QCoreApplication, cannot show the
    // question.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    TGroesseF question(QApplication::activeWindow());
    question.PixelWidth = Header.biWidth;
    question.PixelHeight = Header.biHeight;
    win::ShowModal(question);
    if (question.PelsPerMeterX > 0 && question.PelsPerMeterY > 0) {
        Header.biXPelsPerMeter = question.PelsPerMeterX;
        Header.biYPelsPerMeter = question.PelsPerMeterY;
    }
}

// The copy belongs to the caller, who frees it; 0 when nothing has been rendered.
TDibHandle TDIB::CopyProcessedDib() const
{
    if (!ProcessedDib)
        return 0;
    return CopyDIB(ProcessedDib);
}

// Makes the block for the colour mode and depth. The result is either a new block or, where
// nothing will change its pixels, the source block itself; FreeProcessed and Render tell the two
// apart by comparing handles.
TDibHandle TDIB::BuildProcessed(bool forScreen) const
{
    // Every adjustment here writes into the block, so sharing is allowed just when all of them are
    // off.
    const bool neutral = !Mirror && !Rotate && BrightnessFactor == 0 && SharpnessFactor == 0 && ContrastFactor == 1 &&
                         SaturationFactor == 1 && GammaExponent == 1;
    auto share = [&]() { return neutral ? SourceDib : CopyDIB(SourceDib); };
    const std::uint8_t mode = UsableColorMode(ColorMode);
    switch (Header.biBitCount) {
    // One bit cannot be reduced further, so the mode does not matter.
    case 1:
        return share();
    case 4:
        if (mode == 1)
            return DIB4To1(SourceDib);
        if (mode == 2)
            return GrayDIB(SourceDib);
        // Modes 3 and 4 keep the 16 colours.
        return share();
    case 8:
        switch (mode) {
        case 1:
            // Mode 1 is shown in grey on the screen and reduced to 1 bit for the printer.
            return forScreen ? GrayDIB(SourceDib) : DIB8To1(SourceDib);
        case 2:
            return GrayDIB(SourceDib);
        case 3:
            return GrayPrinter ? GrayDIB(SourceDib) : share();
        default:
            // Mode 4 widens to 24 bits, so the later adjustments work on pixels and not on a
            // palette.
            return GrayPrinter ? GrayDIB(SourceDib) : DIB8To24(SourceDib);
        }
    case 24:
        switch (mode) {
        case 1:
            return forScreen ? DIB24To8(SourceDib, 1) : DIB24To1(SourceDib);
        case 2:
            return DIB24To8(SourceDib, 1);
        case 3:
            // The second argument asks for grey, as in mode 2; 0 keeps colours.
            return DIB24To8(SourceDib, GrayPrinter ? 1 : 0);
        default:
            return GrayPrinter ? DIB24To8(SourceDib, 1) : share();
        }
    // Normalised lets in no other depth, so a picture taken by TakeSource does not come here.
    default:
        return 0;
    }
}

// Adds the window's pixel ratio to the other overload; with no window it is 1.
bool TDIB::Render(QWidget* window, const TBasisInfo& pane, std::uint8_t grayPrinter, std::uint8_t forScreen)
{
    DisplayScale = usableScale(window ? window->devicePixelRatioF() : 1.0);
    return Render(pane.ScaleX, pane.ScaleY, grayPrinter, forScreen);
}

// Works out the sizes, compares the settings with those last rendered, and remakes just what is
// out of date: the processed block when an adjustment changed, the source bitmap when picture or
// size changed, the display bitmap for either. False without a picture or when a block could not
// be made.
bool TDIB::Render(double scaleX, double scaleY, std::uint8_t grayPrinter, std::uint8_t forScreen)
{
    if (!SourceDib)
        return false;
    // A print run rebuilds each time, as BuildProcessed may choose another block for paper than
    // for the screen.
    if (grayPrinter != GrayPrinter || !forScreen) {
        Dirty = 1;
        GrayPrinter = grayPrinter;
    }
    constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
    RenderPelsX = UsablePels(Header.biXPelsPerMeter);
    RenderPelsY = UsablePels(Header.biYPelsPerMeter);
    // Pixels over pixels per metre, times 100000, gives 1/100 mm: 2480 pixels at 11811 per metre
    // are 20997, or 209.97 mm. At least 1, so that the picture has some extent.
    WidthUnits = ClampedNearest(static_cast<double>(Header.biWidth) / RenderPelsX * 100000.0, 1, kMaxInt);
    HeightUnits = ClampedNearest(static_cast<double>(Header.biHeight) / RenderPelsY * 100000.0, 1, kMaxInt);
    // May come out as 0 at a very small scale; the bitmaps are then left null and not retried at
    // every call.
    DisplayWidth = ClampedNearest(WidthUnits * scaleX, 0, kMaxDisplaySide);
    DisplayHeight = ClampedNearest(HeightUnits * scaleY, 0, kMaxDisplaySide);
    ScreenLeft = ClampedNearest(OriginX * scaleX, std::numeric_limits<std::int32_t>::min(), kMaxInt);
    ScreenTop = ClampedNearest(OriginY * scaleY, std::numeric_limits<std::int32_t>::min(), kMaxInt);

    // The slider positions are not compared: the factors are what changes pixels.
    const bool changed = Dirty || ColorMode != Rendered.ColorMode || Rotate != Rendered.Rotate ||
                         Mirror != Rendered.Mirror || BrightnessFactor != Rendered.BrightnessFactor ||
                         ContrastFactor != Rendered.ContrastFactor || SaturationFactor != Rendered.SaturationFactor ||
                         GammaExponent != Rendered.GammaExponent || SharpnessFactor != Rendered.SharpnessFactor;
    // This overload can also be called directly, with whatever DisplayScale holds.
    DisplayScale = usableScale(DisplayScale);
    const bool sizeChanged = DisplayWidth != Rendered.DisplayWidth || DisplayHeight != Rendered.DisplayHeight ||
                             DisplayScale != Rendered.DisplayScale;
    const std::int32_t screenWidth = screenPixels(DisplayWidth, DisplayScale);
    const std::int32_t screenHeight = screenPixels(DisplayHeight, DisplayScale);

    // What the colour tables do. Sharpness, mirror and rotation have passes of their own and are
    // tested separately.
    const bool adjust = BrightnessFactor != 0 || ContrastFactor != 1 || SaturationFactor != 1 || GammaExponent != 1;
    bool ok = true;
    bool tablesApplied = false;
    if (changed) {
        StatusNote note(QStringLiteral("Erzeuge Anzeigebild..."));
        // A true-colour page whose last render made a block of the source's
        // own size and layout (a slider moved, say): the new pixels go into
        // that block, in one pass with the colour tables, instead of a fresh
        // block that would have to be copied and then mapped. Same bytes.
        const bool ownCopy = Header.biBitCount == 24 && UsableColorMode(ColorMode) == 4 && !GrayPrinter &&
                             (adjust || SharpnessFactor != 0 || Mirror || Rotate) && ProcessedDib &&
                             ProcessedDib != SourceDib && SamePixelLayout(ProcessedDib, SourceDib);
        if (ownCopy) {
            // A 24-bit block has no colour table, so no palette belongs to it.
            ProcessedPalette = {};
            if (adjust) {
                BuildColorTables();
                // Reads from the source and writes to the processed block, so the last render's
                // adjustments do not add up with the new ones.
                tablesApplied = ApplyColorTables(ProcessedDib, ColorTables, SourceDib);
                ok = tablesApplied;
            } else {
                // Brings back the unadjusted pixels before sharpening, mirroring or turning is
                // applied again.
                ok = CopyDibInto(ProcessedDib, SourceDib);
            }
            if (!ok)
                FreeProcessed();
        }
        // Also the way out when reusing the block failed: it was freed above and a fresh one is
        // made.
        if (!ownCopy || !ok) {
            FreeProcessed();
            ProcessedDib = BuildProcessed(forScreen != 0);
            ok = ProcessedDib != 0;
        }
    }
    // Depends on picture and size but not on the adjustments, so moving a slider does not scale
    // the source again. The last condition tries once more after a bitmap could not be made.
    if (sourceBitmapStale_ || sizeChanged || (SourceBitmap.isNull() && DisplayWidth > 0 && DisplayHeight > 0)) {
        StatusNote note(QStringLiteral("Größenanpassung..."));
        SourceBitmap = ScaleDibToImage(SourceDib, SourcePalette, screenWidth, screenHeight);
        SourceBitmap.setDevicePixelRatio(DisplayScale);
        sourceBitmapStale_ = false;
    }
    // The order matters: colours, sharpness, mirror, turn. MapToShown maps rectangles on the same
    // assumption, mirrored first and then turned, so the two must change together.
    if (changed && ok) {
        // The adjustments change the block in place, so a shared block is
        // copied first (the sharing rule normally sees to that).
        if ((adjust || SharpnessFactor != 0 || Mirror || Rotate) && ProcessedDib == SourceDib) {
            ProcessedDib = CopyDIB(SourceDib);
            ok = ProcessedDib != 0;
        }
        // Skipped when the tables already ran on the way from the source; a second pass would
        // adjust twice.
        if (ok && adjust && !tablesApplied) {
            BuildColorTables();
            ApplyColorTables(ProcessedDib, ColorTables);
        }
        if (ok && SharpnessFactor != 0)
            SharpenDib(ProcessedDib, 2, SharpnessFactor);
        if (ok && Mirror)
            MirrorDib(ProcessedDib);
        if (ok && Rotate)
            ok = RotateDib90(ProcessedDib);
        // Taken after the colour tables ran: an 8-bit picture's palette is
        // what they changed.
        if (ok)
            ProcessedPalette = CreateDIBPalette(ProcessedDib);
        else
            FreeProcessed();
    }
    if (changed || sizeChanged || (DisplayBitmap.isNull() && DisplayWidth > 0 && DisplayHeight > 0)) {
        // Lets go of the old bitmap before the new one is made, so the two are not in memory
        // together. It stays empty if the processed block is missing.
        DisplayBitmap = {};
        // DisplayWidth and DisplayHeight are those of the unturned picture, so a turned one is
        // scaled with the two swapped.
        if (ProcessedDib) {
            // A page shown as scanned (the processed block is the source's
            // own) shows the source picture just made at this size: scaling
            // the same block again would give the same pixels.
            if (!Rotate && ProcessedDib == SourceDib && ProcessedPalette.colors == SourcePalette.colors
                && !SourceBitmap.isNull() && SourceBitmap.width() == screenWidth
                && SourceBitmap.height() == screenHeight)
                DisplayBitmap = SourceBitmap;
            else if (Rotate)
                DisplayBitmap = ScaleDibToImage(ProcessedDib, ProcessedPalette, screenHeight, screenWidth);
            else
                DisplayBitmap = ScaleDibToImage(ProcessedDib, ProcessedPalette, screenWidth, screenHeight);
            DisplayBitmap.setDevicePixelRatio(DisplayScale);
        }
    }

    // Records what the bitmaps now show. DrawTo takes Rotate and Mirror from here, since the
    // current fields may have been changed after the last render.
    Rendered.BrightnessFactor = BrightnessFactor;
    Rendered.ContrastFactor = ContrastFactor;
    Rendered.SaturationFactor = SaturationFactor;
    Rendered.GammaExponent = GammaExponent;
    Rendered.SharpnessFactor = SharpnessFactor;
    Rendered.BrightnessValue = BrightnessValue;
    Rendered.ContrastValue = ContrastValue;
    Rendered.SaturationValue = SaturationValue;
    Rendered.GammaValue = GammaValue;
    Rendered.SharpnessValue = SharpnessValue;
    Rendered.Rotate = Rotate;
    Rendered.Mirror = Mirror;
    Rendered.ColorMode = ColorMode;
    Rendered.DisplayWidth = DisplayWidth;
    Rendered.DisplayHeight = DisplayHeight;
    Rendered.DisplayScale = DisplayScale;
    // After a failure the picture stays dirty, so the next call tries again although the settings
    // match.
    Dirty = ok ? 0 : 1;
    return ok;
}

// Fills four tables meant to be added: one entry for the channel itself, plus one each for the
// pixel's red, green and blue, which together make its grey value. Values are fractions of full
// brightness in fixed point, 65536 being 1. The offset is in the red table alone, so that a sum
// contains it once.
void TDIB::BuildColorTables()
{
    double b = BrightnessFactor;
    double c = ContrastFactor;
    if (ScanAdjusted) {
        // The scanner has already applied part of the setting, so that part is taken off: with a
        // brightness of 0.5 and 0.2 done while scanning, 0.3 is left. Contrast is neutral at 1,
        // hence the deduction of the excess over 1.
        b = BrightnessFactor - ScanBrightness;
        c = ContrastFactor - (ScanContrast - 1.0);
    }
    const std::uint8_t mode = UsableColorMode(ColorMode);
    // The starting values are those of mode 1: grey alone, without contrast or gamma, and half the
    // brightness.
    double u = 0, w = 1, o = b / 2;
    if (mode == 2) {
        w = c;
        // Keeps middle grey in place while the contrast changes. With b = 0 and c = 2 the offset
        // is -0.5: 0.5 stays 0.5 and 0.75 becomes 1.
        o = b - c / 2 + 0.5;
    } else if (mode >= 3) {
        // Own share and grey share add up to c at any saturation. At 0 just grey is left, at 1
        // just the channel itself; above 1 the grey share turns negative and drives the colours
        // apart.
        u = SaturationFactor * c;
        w = (1 - SaturationFactor) * c;
        o = b - c / 2 + 0.5;
    }
    // A quarter of the 32-bit range each, so a sum of four entries cannot overflow.
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min() / 4;
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max() / 4;
    for (int i = 0; i <= 256; ++i) {
        double g = i / 255.0;
        if (mode != 1 && i != 0)
            g = std::pow(g, static_cast<double>(GammaExponent));
        ColorTables.Own[i] = ClampedNearest(u * g * 65536.0, lo, hi);
        // The three grey weights 0.30, 0.52 and 0.18 add up to 1, so a neutral pixel keeps its
        // brightness.
        ColorTables.Red[i] = ClampedNearest((0.30 * w * g + o) * 65536.0, lo, hi);
        ColorTables.Green[i] = ClampedNearest(0.52 * w * g * 65536.0, lo, hi);
        ColorTables.Blue[i] = ClampedNearest(0.18 * w * g * 65536.0, lo, hi);
    }
}

// Draws the source part into dest: on the given painter when printing, with a null image as the
// result, else into a new image that is returned. With useDisplayBitmap, source is in pane pixels,
// otherwise in pixels of the unturned picture. Parts outside the picture stay white.
QImage TDIB::DrawTo(QWidget* window, QPainter* printer, TRect source, TRect dest, std::uint8_t useDisplayBitmap,
                    std::uint8_t toPrinter) const
{
    if (toPrinter && !printer)
        return {};
    // Device rectangles beyond what a painter can address draw nothing.
    constexpr std::int64_t kMaxDeviceSide = std::numeric_limits<std::int32_t>::max() / 4;
    if (Width(dest) <= 0 || Height(dest) <= 0 || Width(dest) > kMaxDeviceSide || Height(dest) > kMaxDeviceSide)
        return {};
    // Paper gets the processed picture at its own resolution, not the bitmap scaled for the
    // screen.
    if (toPrinter)
        useDisplayBitmap = 0;
    QImage result;
    QPainter memory;
    QPainter* target = printer;
    if (!toPrinter) {
        // Checked before the image is allocated, as its memory grows with both sides.
        if (Width(dest) > kMaxDisplaySide * 4 || Height(dest) > kMaxDisplaySide * 4)
            return {};
        // In the window's screen pixels, so that the copy pane shows it sharp.
        const double scale = usableScale(window ? window->devicePixelRatioF() : 1.0);
        result = QImage(screenPixels(static_cast<std::int32_t>(Width(dest)), scale),
                        screenPixels(static_cast<std::int32_t>(Height(dest)), scale), QImage::Format_RGB32);
        if (result.isNull())
            return {};
        result.setDevicePixelRatio(scale);
        if (!memory.begin(&result))
            return {};
        target = &memory;
    }
    // The caller's printer painter is handed back as it came.
    target->save();
    target->setRenderHint(QPainter::SmoothPixmapTransform, IsPaletteDevice(target));
    // On the screen such a picture is shown from its top left corner, whatever part was asked for;
    // just the size of the source is kept. Printing takes the source as given.
    if (FrameOnly && !toPrinter) {
        source = TRect{0, 0, static_cast<std::int32_t>(std::clamp<std::int64_t>(Width(source), INT32_MIN, INT32_MAX)),
                       static_cast<std::int32_t>(std::clamp<std::int64_t>(Height(source), INT32_MIN, INT32_MAX))};
    }

    const bool rotate = Rendered.Rotate != 0;
    const bool mirror = Rendered.Mirror != 0;
    // A new image starts at 0, 0, while on paper the drawing starts at dest. The white area is
    // fixed before clipping moves origin and shrinks dest, so it covers the full target.
    QPoint origin = toPrinter ? QPoint(dest.Left, dest.Top) : QPoint(0, 0);
    const QRect whiteArea(origin, QSize(static_cast<int>(Width(dest)), static_cast<int>(Height(dest))));
    if (useDisplayBitmap) {
        target->fillRect(whiteArea, Qt::white);
        // The limits are those of the picture as shown, so a quarter turn swaps them.
        const std::int64_t limitW = rotate ? DisplayHeight : DisplayWidth;
        const std::int64_t limitH = rotate ? DisplayWidth : DisplayHeight;
        TRect s = MapToShown(source, DisplayWidth, DisplayHeight, rotate, mirror);
        // Without a bitmap, or with the source wholly outside, the white area is all that is
        // drawn.
        if (!DisplayBitmap.isNull() && ClipProportional(s, dest, origin, limitW, limitH)) {
            // s is in pane pixels; the bitmap holds DisplayScale screen pixels to each.
            const double k = DisplayBitmap.devicePixelRatio();
            target->drawImage(QRectF(origin, QSizeF(static_cast<double>(Width(dest)), static_cast<double>(Height(dest)))),
                              DisplayBitmap,
                              QRectF(s.Left * k, s.Top * k, static_cast<double>(Width(s)) * k,
                                     static_cast<double>(Height(s)) * k));
        }
    } else {
        target->fillRect(whiteArea, Qt::white);
        BITMAPINFOHEADER info;
        if (ProcessedDib && ReadDibHeader(ProcessedDib, info) && info.biWidth > 0 && info.biHeight > 0) {
            // The processed picture is already turned: unturned, it is
            // biHeight wide and biWidth high.
            const std::int64_t pictureW = rotate ? info.biHeight : info.biWidth;
            const std::int64_t pictureH = rotate ? info.biWidth : info.biHeight;
            TRect s = MapToShown(source, pictureW, pictureH, rotate, mirror);
            // s is already in shown coordinates, so it is clipped to the block's own width and
            // height, not to the unturned ones.
            if (ClipProportional(s, dest, origin, info.biWidth, info.biHeight)) {
                // Just the visible part is turned into an image, which keeps the extra memory
                // small for a large page.
                const QImage part = DibRegionToImage(
                    ProcessedDib, QRect(s.Left, s.Top, static_cast<int>(Width(s)), static_cast<int>(Height(s))));
                if (!part.isNull())
                    target->drawImage(
                        QRect(origin, QSize(static_cast<int>(Width(dest)), static_cast<int>(Height(dest)))), part);
                QCoreApplication::processEvents();
            }
        }
    }
    target->restore();
    // The painter must let go of the image before it is returned.
    if (memory.isActive())
        memory.end();
    return result;
}

// The counterpart of SetSettings. Colour mode, mirror, rotation and the grey printer flag are not
// part of the record and have to be carried separately.
void TDIB::GetSettings(TDIBSettings& settings) const
{
    settings.OriginX = OriginX;
    settings.OriginY = OriginY;
    settings.FrameOnly = FrameOnly;
    settings.ScanAdjusted = ScanAdjusted;
    settings.ScanBrightness = ScanBrightness;
    settings.ScanContrast = ScanContrast;
    settings.BrightnessFactor = BrightnessFactor;
    settings.ContrastFactor = ContrastFactor;
    settings.SaturationFactor = SaturationFactor;
    settings.GammaExponent = GammaExponent;
    settings.SharpnessFactor = SharpnessFactor;
    settings.BrightnessValue = BrightnessValue;
    settings.ContrastValue = ContrastValue;
    settings.SaturationValue = SaturationValue;
    settings.GammaValue = GammaValue;
    settings.SharpnessValue = SharpnessValue;
}

// Takes over factors and slider positions side by side, without working out one from the other.
// Nothing is rendered here; the next Render finds changed factors by comparison.
void TDIB::SetSettings(const TDIBSettings& settings)
{
    OriginX = settings.OriginX;
    OriginY = settings.OriginY;
    // Any value other than 0 counts as set.
    FrameOnly = settings.FrameOnly ? 1 : 0;
    ScanAdjusted = settings.ScanAdjusted ? 1 : 0;
    // The ranges are those the setters and the scanner produce; a job file
    // may hold anything.
    ScanBrightness = ClampedFactor(settings.ScanBrightness, -1.0f, 1.0f, 0.0f);
    ScanContrast = ClampedFactor(settings.ScanContrast, 0.25f, 4.0f, 1.0f);
    BrightnessFactor = ClampedFactor(settings.BrightnessFactor, -1.0f, 1.0f, 0.0f);
    ContrastFactor = ClampedFactor(settings.ContrastFactor, 0.25f, 4.0f, 1.0f);
    SaturationFactor = ClampedFactor(settings.SaturationFactor, 0.0f, 2.0f, 1.0f);
    GammaExponent = ClampedFactor(settings.GammaExponent, 0.5f, 2.0f, 1.0f);
    SharpnessFactor = ClampedFactor(settings.SharpnessFactor, -1.0f, 1.0f, 0.0f);
    BrightnessValue = ClampSlider(settings.BrightnessValue);
    ContrastValue = ClampSlider(settings.ContrastValue);
    SaturationValue = ClampSlider(settings.SaturationValue);
    GammaValue = ClampSlider(settings.GammaValue);
    SharpnessValue = ClampSlider(settings.SharpnessValue);
}
