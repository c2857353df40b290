// Pixel routines and the progress indicator. See pixelroutines.h.
#include "engine/pixelroutines.h"

#include "platform/ui/statusbar.h"
#include "platform/win/numtext.h"

#include <QCoreApplication>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

ui::StatusBar* MainStatusBar = nullptr;
QString SavedStatusText;
std::int32_t ProgressPosition = 0;
std::int32_t ProgressStep = 0;

namespace {

// A locked block whose header was checked against its size: uncompressed
// (or bit fields), bottom-up, every row inside the block.
class LockedDib {
public:
    explicit LockedDib(TDibHandle h)
    {
        if (h == 0)
            return;
        const std::size_t size = GlobalSize(h);
        auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
        if (!p)
            return;
        handle_ = h;
        base = p;
        if (size < kInfoHeaderSize)
            return;
        info = dib::GetInfoHeader(base);
        const int bits = info.biBitCount;
        if (info.biSize < kInfoHeaderSize || info.biSize > size || info.biWidth <= 0 || info.biHeight <= 0)
            return;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return;
        if (info.biCompression != BI_RGB && !(info.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32)))
            return;
        pixelOffset = dib::PixelOffset(info);
        rowBytes = dib::RowBytes(info.biWidth, info.biBitCount);
        if (pixelOffset > size || rowBytes * static_cast<std::uint64_t>(info.biHeight) > size - pixelOffset)
            return;
        pixels = base + pixelOffset;
        width = info.biWidth;
        height = info.biHeight;
        ok = true;
    }
    ~LockedDib()
    {
        if (handle_)
            GlobalUnlock(handle_);
    }
    LockedDib(const LockedDib&) = delete;
    LockedDib& operator=(const LockedDib&) = delete;

    std::uint8_t* row(std::int64_t stored) const { return pixels + static_cast<std::uint64_t>(stored) * rowBytes; }

    std::uint8_t* base = nullptr;
    BITMAPINFOHEADER info;
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowBytes = 0;
    std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool ok = false;

private:
    TDibHandle handle_ = 0;
};

void PumpMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void BeginProgress()
{
    if (MainStatusBar) {
        SavedStatusText = MainStatusBar->panelText(kProgressPanel);
        MainStatusBar->setPanelStyle(kProgressPanel, ui::PanelStyle::OwnerDraw);
    }
    ProgressPosition = 1;
    ProgressStep = 5;
}

void EndProgress()
{
    if (MainStatusBar) {
        MainStatusBar->setPanelStyle(kProgressPanel, ui::PanelStyle::Text);
        MainStatusBar->setPanelText(kProgressPanel, SavedStatusText);
    }
    PumpMessages();
}

// Progress before picture row y of a routine that moves it every twentieth
// of the height.
void ProgressAt(std::int64_t y, std::int64_t height)
{
    const std::int64_t every = std::max<std::int64_t>(1, height / 20);
    if (y % every == 0) {
        AdvanceProgress();
        PumpMessages();
    }
}

std::uint8_t ReverseBits(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Mirrors the first `used` bytes bit by bit (1 bit) or nibble by nibble (4
// bits), then moves the row left by `shift` bits so that the padding lands at
// the right end again.
void MirrorPackedRow(std::uint8_t* row, std::uint64_t used, int shift, const std::array<std::uint8_t, 256>& flip)
{
    std::reverse(row, row + used);
    for (std::uint64_t i = 0; i < used; ++i)
        row[i] = flip[row[i]];
    if (shift == 0)
        return;
    for (std::uint64_t i = 0; i + 1 < used; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] << shift | row[i + 1] >> (8 - shift));
    row[used - 1] = static_cast<std::uint8_t>(row[used - 1] << shift);
}

template <int P>
void MirrorBytes(std::uint8_t* row, std::int32_t width)
{
    std::uint8_t* a = row;
    std::uint8_t* b = row + static_cast<std::size_t>(width - 1) * P;
    while (a < b) {
        std::uint8_t t[P];
        std::memcpy(t, a, P);
        std::memcpy(a, b, P);
        std::memcpy(b, t, P);
        a += P;
        b -= P;
    }
}

// 8 x 8 bit matrix transpose; row i in byte 7 - i, column j in bit 7 - j.
std::uint64_t Transpose8(std::uint64_t x)
{
    std::uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

// Clockwise turn: new stored row (W - 1 - x), column s takes source stored
// row s, column x. Source rows are taken from the top of the picture down,
// in bands, so progress moves as the picture's rows are done.
constexpr std::int32_t kTile = 64;

template <int P>
void RotateBytes(const LockedDib& src, std::uint8_t* dst, std::uint64_t dstRowBytes)
{
    const std::int32_t w = src.width, h = src.height;
    for (std::int32_t y0 = 0; y0 < h; y0 += kTile) {
        const std::int32_t y1 = std::min(h, y0 + kTile);
        for (std::int32_t y = y0; y < y1; ++y)
            ProgressAt(y, h);
        for (std::int32_t x0 = 0; x0 < w; x0 += kTile) {
            const std::int32_t x1 = std::min(w, x0 + kTile);
            for (std::int32_t y = y0; y < y1; ++y) {
                const std::int32_t s = h - 1 - y;
                const std::uint8_t* in = src.row(s) + static_cast<std::size_t>(x0) * P;
                std::uint8_t* out = dst + static_cast<std::uint64_t>(w - 1 - x0) * dstRowBytes + static_cast<std::size_t>(s) * P;
                for (std::int32_t x = x0; x < x1; ++x, in += P, out -= dstRowBytes)
                    std::memcpy(out, in, P);
            }
        }
    }
}

void RotateNibbles(const LockedDib& src, std::uint8_t* dst, std::uint64_t dstRowBytes)
{
    const std::int32_t w = src.width, h = src.height;
    for (std::int32_t y0 = 0; y0 < h; y0 += kTile) {
        const std::int32_t y1 = std::min(h, y0 + kTile);
        for (std::int32_t y = y0; y < y1; ++y)
            ProgressAt(y, h);
        for (std::int32_t x0 = 0; x0 < w; x0 += kTile) {
            const std::int32_t x1 = std::min(w, x0 + kTile);
            for (std::int32_t y = y0; y < y1; ++y) {
                const std::int32_t s = h - 1 - y;
                const std::uint8_t* in = src.row(s);
                const int shift = (s & 1) ? 0 : 4;
                for (std::int32_t x = x0; x < x1; ++x) {
                    const unsigned v = (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
                    dst[static_cast<std::uint64_t>(w - 1 - x) * dstRowBytes + (s >> 1)] |= static_cast<std::uint8_t>(v << shift);
                }
            }
        }
    }
}

void RotateBits(const LockedDib& src, std::uint8_t* dst, std::uint64_t dstRowBytes)
{
    const std::int32_t w = src.width, h = src.height;
    const std::int32_t bands = (h + 7) / 8;
    const std::int32_t srcBytes = (w + 7) / 8;
    // Bands of 8 source rows become one byte column of the new rows; taken
    // from the band holding the picture's top row downwards.
    for (std::int32_t k = bands - 1; k >= 0; --k) {
        for (std::int32_t s = std::min(h - 1, 8 * k + 7); s >= 8 * k; --s)
            ProgressAt(h - 1 - s, h);
        const std::uint8_t* in[8];
        for (int i = 0; i < 8; ++i)
            in[i] = 8 * k + i < h ? src.row(8 * k + i) : nullptr;
        for (std::int32_t j = 0; j < srcBytes; ++j) {
            std::uint64_t m = 0;
            for (int i = 0; i < 8; ++i)
                m |= std::uint64_t{in[i] ? in[i][j] : std::uint8_t{0}} << (8 * (7 - i));
            const std::uint64_t t = Transpose8(m);
            for (int b = 0; b < 8; ++b) {
                const std::int32_t x = 8 * j + b;
                if (x >= w)
                    break;
                dst[static_cast<std::uint64_t>(w - 1 - x) * dstRowBytes + k] = static_cast<std::uint8_t>(t >> (8 * (7 - b)));
            }
        }
    }
}

// Round(numerator / c), a tie to the even neighbour, clamped to 0..255. The
// quotient is formed in double, which is exact enough: a true tie is exactly
// representable and any other quotient lies at least 1 / (2c) from one. The
// constant rounds half to even in the default rounding mode, as NearestInt32
// does, without a library call in the innermost loop.
inline std::uint8_t RoundedChannel(std::int64_t numerator, double c)
{
    double q = static_cast<double>(numerator) / c;
    q = q < -1.0 ? -1.0 : q > 256.0 ? 256.0 : q;
    constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52
    volatile double sum = q + kRound;  // volatile: the addition must not be folded away
    const auto v = static_cast<std::int32_t>(sum - kRound);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

std::int32_t DibRowBytes(std::int32_t width, std::int32_t bitsPerPixel)
{
    const std::int64_t bits = std::int64_t{width} * bitsPerPixel;
    return static_cast<std::int32_t>(((bits + 31) & ~std::int64_t{31}) / 8);
}

bool ReadDibHeader(TDibHandle h, BITMAPINFOHEADER& header)
{
    if (h == 0)
        return false;
    const std::size_t size = GlobalSize(h);
    const void* p = GlobalLock(h);
    if (!p)
        return false;
    const bool ok = size >= kInfoHeaderSize;
    if (ok)
        header = dib::GetInfoHeader(p);
    GlobalUnlock(h);
    return ok;
}

std::uint8_t FixedToByte(std::int64_t value)
{
    // Tables hold 32-bit values; sums of two or three stay far inside 64 bits.
    const std::int64_t v = (255 * value + 32768) >> 16;  // arithmetic shift: rounds down
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void MirrorDib(TDibHandle h)
{
    LockedDib d(h);
    if (!d.ok)
        return;
    std::array<std::uint8_t, 256> flip{};
    const int bits = d.info.biBitCount;
    for (unsigned b = 0; b < 256; ++b)
        flip[b] = bits == 1 ? ReverseBits(static_cast<std::uint8_t>(b)) : static_cast<std::uint8_t>(b >> 4 | (b & 15) << 4);
    const std::uint64_t used = (static_cast<std::uint64_t>(d.width) * bits + 7) / 8;
    const int shift = static_cast<int>(used * 8 - static_cast<std::uint64_t>(d.width) * bits);
    for (std::int32_t s = 0; s < d.height; ++s) {
        std::uint8_t* row = d.row(s);
        switch (bits) {
        case 1:
        case 4:
            MirrorPackedRow(row, used, shift, flip);
            break;
        case 8:
            std::reverse(row, row + d.width);
            break;
        case 16:
            MirrorBytes<2>(row, d.width);
            break;
        case 24:
            MirrorBytes<3>(row, d.width);
            break;
        case 32:
            MirrorBytes<4>(row, d.width);
            break;
        default:
            break;
        }
    }
}

bool RotateDib90(TDibHandle& h)
{
    BeginProgress();
    bool done = false;
    TDibHandle fresh = 0;
    {
        LockedDib src(h);
        if (src.ok) {
            BITMAPINFOHEADER info = src.info;
            std::swap(info.biWidth, info.biHeight);
            std::swap(info.biXPelsPerMeter, info.biYPelsPerMeter);
            const std::uint64_t newRowBytes = dib::RowBytes(info.biWidth, info.biBitCount);
            const std::uint64_t image = newRowBytes * static_cast<std::uint64_t>(info.biHeight);
            // Header, masks and colour table as they are, then the new rows.
            const std::uint64_t total = src.pixelOffset + image;
            if (image <= 0xFFFFFFFFu && total <= dib::kMaxBlockBytes)
                fresh = GlobalAlloc(GHND, static_cast<std::size_t>(total));
            if (fresh) {
                info.biSizeImage = static_cast<std::uint32_t>(image);
                auto* out = static_cast<std::uint8_t*>(GlobalLock(fresh));
                std::memcpy(out, src.base, static_cast<std::size_t>(src.pixelOffset));
                dib::PutInfoHeader(out, info);
                std::uint8_t* rows = out + src.pixelOffset;
                switch (info.biBitCount) {
                case 1:
                    RotateBits(src, rows, newRowBytes);
                    break;
                case 4:
                    RotateNibbles(src, rows, newRowBytes);
                    break;
                case 8:
                    RotateBytes<1>(src, rows, newRowBytes);
                    break;
                case 16:
                    RotateBytes<2>(src, rows, newRowBytes);
                    break;
                case 24:
                    RotateBytes<3>(src, rows, newRowBytes);
                    break;
                case 32:
                    RotateBytes<4>(src, rows, newRowBytes);
                    break;
                default:
                    break;
                }
                GlobalUnlock(fresh);
                done = true;
            }
        }
    }
    if (done) {
        GlobalFree(h);
        h = fresh;
    }
    EndProgress();
    return done;
}

void ApplyColorTables(TDibHandle h, const TColorTables& t)
{
    LockedDib d(h);
    if (!d.ok)
        return;
    auto map = [&](std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
        const std::int64_t s = std::int64_t{t.Red[r]} + t.Green[g] + t.Blue[b];
        const std::uint8_t nr = FixedToByte(t.Own[r] + s);
        const std::uint8_t ng = FixedToByte(t.Own[g] + s);
        const std::uint8_t nb = FixedToByte(t.Own[b] + s);
        r = nr;
        g = ng;
        b = nb;
    };
    if (d.info.biBitCount == 8) {
        const std::uint32_t count = dib::ColorCount(d.info);
        std::uint8_t* table = d.base + d.info.biSize;
        for (std::uint32_t i = 0; i < count; ++i, table += 4)
            map(table[0], table[1], table[2]);
    } else if (d.info.biBitCount == 24) {
        for (std::int32_t s = 0; s < d.height; ++s) {
            std::uint8_t* p = d.row(s);
            for (std::int32_t x = 0; x < d.width; ++x, p += 3)
                map(p[0], p[1], p[2]);
        }
    }
}

void BoxSumsInit(const std::uint8_t* row, std::int32_t off, std::int32_t step, std::int32_t width, std::int32_t r,
                 std::uint16_t* sums)
{
    auto at = [&](std::int64_t x) {
        x = x < 0 ? 0 : x >= width ? width - 1 : x;
        return static_cast<std::int32_t>(row[off + x * step]);
    };
    std::int32_t sum = at(0) * (r + 1);
    for (std::int32_t i = 1; i <= r; ++i)
        sum += at(i);
    sums[0] = static_cast<std::uint16_t>(sum);
    for (std::int32_t x = 1; x < width; ++x) {
        sum += at(std::int64_t{x} + r) - at(std::int64_t{x} - r - 1);
        sums[x] = static_cast<std::uint16_t>(sum);
    }
}

void BoxSumsSlide(std::uint32_t* window, const std::uint16_t* leavingSums, const std::uint8_t* enteringRow,
                  std::uint16_t* enteringSums, std::int32_t channelOffset, std::int32_t pixelStep, std::int32_t width,
                  std::int32_t radius)
{
    for (std::int32_t x = 0; x < width; ++x)
        window[x] -= leavingSums[x];
    BoxSumsInit(enteringRow, channelOffset, pixelStep, width, radius, enteringSums);
    for (std::int32_t x = 0; x < width; ++x)
        window[x] += enteringSums[x];
}

void SharpenChannel(std::int32_t radius, std::int32_t channelOffset, std::int32_t pixelStep, TDibHandle& h,
                    double strength, std::int32_t rowBytes)
{
    LockedDib d(h);
    if (!d.ok || channelOffset < 0 || pixelStep <= 0 || rowBytes <= 0)
        return;
    const std::int32_t w = d.width, height = d.height;
    // The caller's layout must stay inside the block's own rows.
    if (channelOffset + std::int64_t{pixelStep} * (w - 1) >= rowBytes ||
        static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height) > d.rowBytes * static_cast<std::uint64_t>(height))
        return;
    const std::int32_t r = std::clamp(radius, 0, kMaxSharpenRadius);
    const std::int64_t b = 2 * r + 1;
    const std::int64_t c = 256 * b * b;
    const std::optional<std::int32_t> k = win::NearestInt32(256.0 * strength + 0.5);
    const std::optional<std::int32_t> e = win::NearestInt32(static_cast<double>(c) * (1.0 + strength) + 0.5);
    if (!k || !e)
        return;  // strength not a number, or too large to mean anything
    const std::int64_t half = c / 2;
    const double divisor = static_cast<double>(c);

    auto row = [&](std::int64_t stored) { return d.pixels + static_cast<std::uint64_t>(stored) * static_cast<std::uint64_t>(rowBytes); };
    std::vector<std::uint16_t> ring(static_cast<std::size_t>(b) * static_cast<std::size_t>(w));
    std::vector<std::uint32_t> window(static_cast<std::size_t>(w));
    auto slot = [&](std::int64_t stored) { return ring.data() + static_cast<std::size_t>(stored % b) * static_cast<std::size_t>(w); };

    BoxSumsInit(row(0), channelOffset, pixelStep, w, r, slot(0));
    for (std::int32_t x = 0; x < w; ++x)
        window[x] = std::uint32_t{slot(0)[x]} * static_cast<std::uint32_t>(r + 1);
    for (std::int32_t i = 1; i <= r; ++i) {
        const std::int64_t n = std::min<std::int64_t>(i, height - 1);
        BoxSumsInit(row(n), channelOffset, pixelStep, w, r, slot(n));
        const std::uint16_t* sums = slot(n);
        for (std::int32_t x = 0; x < w; ++x)
            window[x] += sums[x];
    }
    for (std::int32_t y = 1; y < height; ++y) {
        ProgressAt(y, height);
        const std::int64_t leaving = std::max<std::int64_t>(std::int64_t{y} - r - 1, 0);
        const std::int64_t entering = std::min<std::int64_t>(std::int64_t{y} + r, height - 1);
        BoxSumsSlide(window.data(), slot(leaving), row(entering), slot(entering), channelOffset, pixelStep, w, r);
        std::uint8_t* p = row(y) + channelOffset;
        for (std::int32_t x = 0; x < w; ++x, p += pixelStep)
            *p = RoundedChannel(std::int64_t{*e} * *p + half - std::int64_t{*k} * window[x], divisor);
    }
}

void SharpenDib(TDibHandle& h, std::int32_t radius, double strength)
{
    BITMAPINFOHEADER info;
    if (!ReadDibHeader(h, info) || info.biBitCount != 24)
        return;
    BeginProgress();
    const std::int32_t rowBytes = DibRowBytes(info.biWidth, 24);
    for (std::int32_t channel = 0; channel < 3; ++channel) {
        ProgressPosition = 1;
        ProgressStep = 5;
        SharpenChannel(radius, channel, 3, h, strength, rowBytes);
    }
    EndProgress();
}

bool IsPaletteDevice(QPainter* dc)
{
    return dc && dc->device() && dc->device()->depth() < 9;
}

void AdvanceProgress()
{
    ProgressPosition += ProgressStep;
    if (ProgressPosition >= 100 || ProgressPosition < 0)
        ProgressStep = -ProgressStep;
    if (MainStatusBar)
        MainStatusBar->update();
}
