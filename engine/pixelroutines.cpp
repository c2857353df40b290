// Pixel routines and the progress indicator. See pixelroutines.h.
#include "engine/pixelroutines.h"

#include "platform/ui/statusbar.h"
#include "platform/win/numtext.h"

#include <QCoreApplication>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// 4-bit rows: the first `used` bytes reversed nibble by nibble, then the row
// moved left by `shift` bits so that the padding lands at the right end again.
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

std::uint64_t LoadBigEndian(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

bool HasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

constexpr std::array<std::uint8_t, 256> kBitReversed = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (int i = 0; i < 8; ++i)
            r |= (b >> i & 1u) << (7 - i);
        t[b] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

#if defined(__x86_64__) || defined(__i386__)
// 32 bytes in reverse order, each byte's bits reversed.
__attribute__((target("avx2"))) inline __m256i ReverseBits256(__m256i v)
{
    // Bit-reversed nibbles, one table already moved to the high half.
    const __m256i toHigh = _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                            0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                            0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
    const __m256i toLow = _mm256_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15, 0, 8, 4, 12, 2, 10, 6,
                                           14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                           9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    v = _mm256_or_si256(_mm256_shuffle_epi8(toHigh, lo), _mm256_shuffle_epi8(toLow, hi));
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0x4E);
}

// Reverses bytes a .. b - 1 bit by bit, 32 bytes from each end at a time,
// and moves a and b inwards over what it did.
__attribute__((target("avx2"))) void ReverseBitBytesAvx2(std::uint8_t*& a, std::uint8_t*& b)
{
    while (b - a >= 64) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b - 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), ReverseBits256(y));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b - 32), ReverseBits256(x));
        a += 32;
        b -= 32;
    }
}
#endif

// 1-bit rows: the first `used` bytes reversed bit by bit, then the row moved
// left by `shift` bits, which drops the old padding bits and leaves zeros at
// the right end.
void MirrorBitRow(std::uint8_t* row, std::size_t used, int shift)
{
    std::uint8_t* a = row;
    std::uint8_t* b = row + used;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2())
        ReverseBitBytesAvx2(a, b);
#endif
    for (; b - a >= 2; ++a, --b) {
        const std::uint8_t x = *a;
        *a = kBitReversed[b[-1]];
        b[-1] = kBitReversed[x];
    }
    if (a < b)
        *a = kBitReversed[*a];
    if (shift == 0)
        return;
    std::size_t i = 0;
    for (; i + 9 <= used; i += 8) {
        const std::uint64_t v = __builtin_bswap64(LoadBigEndian(row + i) << shift | row[i + 8] >> (8 - shift));
        std::memcpy(row + i, &v, 8);
    }
    for (; i + 1 < used; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] << shift | row[i + 1] >> (8 - shift));
    row[used - 1] = static_cast<std::uint8_t>(row[used - 1] << shift);
}

// 8-bit rows: whole words swapped from both ends.
void MirrorByteRow(std::uint8_t* row, std::int32_t width)
{
    std::uint8_t* a = row;
    std::uint8_t* b = row + width;
    while (b - a >= 16) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b - 8, 8);
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
        std::memcpy(a, &y, 8);
        std::memcpy(b - 8, &x, 8);
        a += 8;
        b -= 8;
    }
    std::reverse(a, b);
}

// 24-bit rows through a copy: one 4-byte load and store per pixel, each
// store's fourth byte overwritten by the next pixel; the last pixel takes a
// 3-byte copy so that nothing past the row is touched. Its one-cycle loop
// runs at half speed wherever the code around it happens to push it across
// a 64-byte fetch boundary, hence the loop alignment.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("align-loops=32")]]
#endif
void MirrorTripleRow(std::uint8_t* row, std::int32_t width, std::vector<std::uint8_t>& copy)
{
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    copy.resize(bytes + 1);
    std::memcpy(copy.data(), row, bytes);
    const std::uint8_t* from = copy.data() + bytes - 3;
    for (std::int32_t x = 0; x + 1 < width; ++x, from -= 3) {
        std::uint32_t v;
        std::memcpy(&v, from, 4);
        std::memcpy(row + 3 * static_cast<std::size_t>(x), &v, 4);
    }
    std::memcpy(row + bytes - 3, copy.data(), 3);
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

#ifdef __SSE2__
// 8-bit turn by 8 x 8 blocks: eight source rows are loaded, transposed in
// registers, and each column written as 8 bytes of one new row.
void RotateBytes8(const LockedDib& src, std::uint8_t* dst, std::uint64_t dstRowBytes)
{
    const std::int32_t w = src.width, h = src.height;
    const std::int32_t fullX = w / 8 * 8;
    for (std::int32_t y0 = 0; y0 < h; y0 += kTile) {
        const std::int32_t y1 = std::min(h, y0 + kTile);
        for (std::int32_t y = y0; y < y1; ++y)
            ProgressAt(y, h);
        // Blocks of 8 picture rows inside the band; the stored rows of a
        // block run s0 .. s0 + 7 from the bottom.
        std::int32_t y = y0;
        for (; y + 8 <= y1; y += 8) {
            const std::int32_t s0 = h - 8 - y;
            const std::uint8_t* r[8];
            for (int i = 0; i < 8; ++i)
                r[i] = src.row(s0 + i);
            for (std::int32_t x = 0; x < fullX; x += 8) {
                auto load = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[i] + x)); };
                const __m128i t0 = _mm_unpacklo_epi8(load(0), load(1));
                const __m128i t1 = _mm_unpacklo_epi8(load(2), load(3));
                const __m128i t2 = _mm_unpacklo_epi8(load(4), load(5));
                const __m128i t3 = _mm_unpacklo_epi8(load(6), load(7));
                const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
                const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
                const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
                const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
                const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                      _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
                for (int j = 0; j < 8; ++j) {
                    std::uint8_t* out = dst + static_cast<std::uint64_t>(w - 1 - (x + j)) * dstRowBytes + s0;
                    const __m128i col = (j & 1) ? _mm_unpackhi_epi64(v[j / 2], v[j / 2]) : v[j / 2];
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), col);
                }
            }
            for (std::int32_t x = fullX; x < w; ++x)
                for (int i = 0; i < 8; ++i)
                    dst[static_cast<std::uint64_t>(w - 1 - x) * dstRowBytes + s0 + i] = r[i][x];
        }
        for (; y < y1; ++y) {
            const std::int32_t s = h - 1 - y;
            const std::uint8_t* in = src.row(s);
            for (std::int32_t x = 0; x < w; ++x)
                dst[static_cast<std::uint64_t>(w - 1 - x) * dstRowBytes + s] = in[x];
        }
    }
}
#endif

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

template <int J>
inline void TransposeStage(std::uint64_t a[64], std::uint64_t m)
{
    for (int k = 0; k < 64; k = ((k | J) + 1) & ~J) {
        const std::uint64_t t = (a[k] ^ (a[k | J] >> J)) & m;
        a[k] ^= t;
        a[k | J] ^= t << J;
    }
}

// 64 x 64 bit matrix transpose in place; row i is a[i], column j its bit
// 63 - j (the leftmost pixel in the highest bit, as in a 1-bit row).
__attribute__((target_clones("avx2", "default"))) void Transpose64(std::uint64_t a[64])
{
    TransposeStage<32>(a, 0x00000000FFFFFFFFull);
    TransposeStage<16>(a, 0x0000FFFF0000FFFFull);
    TransposeStage<8>(a, 0x00FF00FF00FF00FFull);
    TransposeStage<4>(a, 0x0F0F0F0F0F0F0F0Full);
    TransposeStage<2>(a, 0x3333333333333333ull);
    TransposeStage<1>(a, 0x5555555555555555ull);
}

#if defined(__x86_64__) || defined(__i386__)
template <int J>
__attribute__((target("avx2"))) inline void SwapAvx2(__m256i& x, __m256i& y, std::uint64_t mask)
{
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(y, J)),
                                       _mm256_set1_epi64x(static_cast<long long>(mask)));
    x = _mm256_xor_si256(x, t);
    y = _mm256_xor_si256(y, _mm256_slli_epi64(t, J));
}

// Transpose64 on the eight bytes at `offset` of each of the 64 rows, four
// rows to a register (v[g] holds rows 4g .. 4g + 3).
__attribute__((target("avx2"))) inline void LoadTransposed(const std::uint8_t* const rows[64], std::uint64_t offset,
                                                           __m256i v[16])
{
    for (int g = 0; g < 16; ++g) {
        std::uint64_t r[4];
        for (int l = 0; l < 4; ++l)
            std::memcpy(&r[l], rows[4 * g + l] + offset, 8);
        v[g] = _mm256_setr_epi64x(static_cast<long long>(r[0]), static_cast<long long>(r[1]),
                                  static_cast<long long>(r[2]), static_cast<long long>(r[3]));
    }
    for (int g = 0; g < 8; ++g)
        SwapAvx2<32>(v[g], v[g + 8], 0x00000000FFFFFFFFull);
    for (int g = 0; g < 16; g = ((g | 4) + 1) & ~4)
        SwapAvx2<16>(v[g], v[g + 4], 0x0000FFFF0000FFFFull);
    for (int g = 0; g < 16; g = ((g | 2) + 1) & ~2)
        SwapAvx2<8>(v[g], v[g + 2], 0x00FF00FF00FF00FFull);
    for (int g = 0; g < 16; g += 2)
        SwapAvx2<4>(v[g], v[g + 1], 0x0F0F0F0F0F0F0F0Full);
    // Rows 4g + l pair up inside a register for the last two stages: lanes
    // are regrouped so that partners stand in the same lane of two registers.
    for (int g = 0; g < 16; g += 2) {
        __m256i lo = _mm256_permute2x128_si256(v[g], v[g + 1], 0x20);  // x0 x1 y0 y1
        __m256i hi = _mm256_permute2x128_si256(v[g], v[g + 1], 0x31);  // x2 x3 y2 y3
        SwapAvx2<2>(lo, hi, 0x3333333333333333ull);
        __m256i even = _mm256_unpacklo_epi64(lo, hi);  // x0 x2 y0 y2
        __m256i odd = _mm256_unpackhi_epi64(lo, hi);   // x1 x3 y1 y3
        SwapAvx2<1>(even, odd, 0x5555555555555555ull);
        lo = _mm256_unpacklo_epi64(even, odd);
        hi = _mm256_unpackhi_epi64(even, odd);
        v[g] = _mm256_permute2x128_si256(lo, hi, 0x20);
        v[g + 1] = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
}

__attribute__((target("avx2"))) void Transpose64Avx2(const std::uint8_t* const rows[64], std::uint64_t offset,
                                                     std::uint64_t out[64])
{
    __m256i v[16];
    LoadTransposed(rows, offset, v);
    for (int g = 0; g < 16; ++g)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), v[g]);
}

// A whole block: word j straight from its register to *(first - (j ^ 56) x step).
__attribute__((target("avx2"))) void TurnBlockAvx2(const std::uint8_t* const rows[64], std::uint64_t offset,
                                                   std::uint8_t* first, std::uint64_t step)
{
    __m256i v[16];
    LoadTransposed(rows, offset, v);
    // New rows may lie only four bytes apart from alignment.
    auto put = [&](int j, long long word) {
        std::memcpy(first - static_cast<std::uint64_t>(j ^ 56) * step, &word, 8);
    };
    for (int g = 0; g < 16; ++g) {
        const __m128i lo = _mm256_castsi256_si128(v[g]);
        const __m128i hi = _mm256_extracti128_si256(v[g], 1);
        put(4 * g, _mm_cvtsi128_si64(lo));
        put(4 * g + 1, _mm_extract_epi64(lo, 1));
        put(4 * g + 2, _mm_cvtsi128_si64(hi));
        put(4 * g + 3, _mm_extract_epi64(hi, 1));
    }
}
#endif

// 1-bit turn by 64 x 64 blocks: 64 stored rows s0 .. s0 + 63 by 64 columns
// x0 .. x0 + 63 become, transposed, 64 bits at column s0 of the new rows
// W - 1 - x. Words are taken in memory order, so bit p of a word is pixel
// p ^ 7 of its eight bytes; row s0 + (i ^ 56) goes to word i, which puts each
// result word's bytes in the order they are stored, and pixel x0 + c comes
// out in word c ^ 56. Rows past the top read as zeros, which land in the new
// rows' padding; the source's padding bits fall on columns that are not
// written. Eight bands of 64 rows go together, so that each new row gets 64
// bytes at a time, a whole cache line, while the bands' rows stay in cache.
void RotateBits(const LockedDib& src, std::uint8_t* dst, std::uint64_t dstRowBytes)
{
    constexpr std::int32_t kBands = 8;
    const std::int32_t w = src.width, h = src.height;
    const std::int32_t blocks = (h + 63) / 64;
    const std::uint64_t srcRowBytes = src.rowBytes;
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(srcRowBytes), 0);
    [[maybe_unused]] const bool wide = HasAvx2();
    const std::uint8_t* rows[kBands][64];
    alignas(32) std::uint64_t a[64];
    for (std::int32_t top = blocks - 1; top >= 0; top -= kBands) {
        const std::int32_t bottom = std::max(0, top - kBands + 1);
        for (std::int32_t k = top; k >= bottom; --k)
            for (std::int32_t s = std::min(h - 1, 64 * k + 63); s >= 64 * k; --s)
                ProgressAt(h - 1 - s, h);
        for (std::int32_t k = bottom; k <= top; ++k)
            for (int i = 0; i < 64; ++i) {
                const std::int32_t s = 64 * k + (i ^ 56);
                rows[k - bottom][i] = s < h ? src.row(s) : zeros.data();
            }
        for (std::int32_t x0 = 0; x0 < w; x0 += 64) {
            const std::uint64_t inByte = static_cast<std::uint64_t>(x0) / 8;
            const std::size_t inBytes = static_cast<std::size_t>(std::min<std::uint64_t>(8, srcRowBytes - inByte));
            const int columns = std::min(64, w - x0);
            for (std::int32_t k = bottom; k <= top; ++k) {
                const std::uint64_t outByte = static_cast<std::uint64_t>(k) * 8;
                const std::size_t outBytes = static_cast<std::size_t>(std::min<std::uint64_t>(8, dstRowBytes - outByte));
                std::uint8_t* first = dst + static_cast<std::uint64_t>(w - 1 - x0) * dstRowBytes + outByte;
#if defined(__x86_64__) || defined(__i386__)
                if (wide && inBytes == 8 && outBytes == 8 && columns == 64) {
                    TurnBlockAvx2(rows[k - bottom], inByte, first, dstRowBytes);
                    continue;
                }
                if (wide && inBytes == 8) {
                    Transpose64Avx2(rows[k - bottom], inByte, a);
                } else
#endif
                {
                    for (int i = 0; i < 64; ++i) {
                        a[i] = 0;
                        std::memcpy(&a[i], rows[k - bottom][i] + inByte, inBytes);
                    }
                    Transpose64(a);
                }
                for (int c = 0; c < columns; ++c) {
                    std::uint8_t* out = first - static_cast<std::uint64_t>(c) * dstRowBytes;
                    if (outBytes == 8)
                        std::memcpy(out, &a[c ^ 56], 8);
                    else
                        std::memcpy(out, &a[c ^ 56], outBytes);
                }
            }
        }
    }
}

// Round((e x v + half - k x S) / c) to the nearest integer, a tie to the even
// one, clamped to 0..255; exactly, in integers. With n = numerator + c/2,
// floor(n / c) rounds half up, and n divisible by c marks a tie. c is 256 x d
// with d = b x b below 2^16, so floor(n / c) is floor((n >> 8) / d), and
// (n >> 8) < 2^24 lets a multiply by ceil(2^40 / d) stand for the division.
struct SharpenRounder {
    std::int64_t e = 0, k = 0, half = 0, c = 0;
    std::uint64_t d = 0, magic = 0;

    // False when the strength gives no usable constants (NaN, huge).
    bool Set(std::int32_t radius, double strength)
    {
        const std::int64_t b = 2 * std::int64_t{radius} + 1;
        d = static_cast<std::uint64_t>(b * b);
        c = 256 * b * b;
        half = c / 2;
        magic = ((std::uint64_t{1} << 40) + d - 1) / d;
        const std::optional<std::int32_t> kk = win::NearestInt32(256.0 * strength + 0.5);
        const std::optional<std::int32_t> ee = win::NearestInt32(static_cast<double>(c) * (1.0 + strength) + 0.5);
        if (!kk || !ee)
            return false;
        k = *kk;
        e = *ee;
        return true;
    }

    // For small windows and moderate strengths the same result comes from
    // single-precision arithmetic, which the compiler can vectorise: every
    // term is an integer below 2^24 (exact in a float), the quotient is
    // correctly rounded, a true tie is exact, and with c below 2^15 no other
    // quotient lies within half an ulp of a tie.
    bool FloatExact(std::int32_t radius) const
    {
        const std::int64_t b = 2 * std::int64_t{radius} + 1;
        const std::int64_t bound = std::abs(e) * 255 + half + std::abs(k) * 255 * b * b;
        return c < (1 << 15) && bound < (1 << 24);
    }

    std::uint8_t operator()(std::int64_t v, std::int64_t windowSum) const
    {
        const std::int64_t n = e * v + half - k * windowSum + half;
        if (n < 0)
            return 0;
        if (n >= 256 * c)
            return 255;
        const std::uint64_t x = static_cast<std::uint64_t>(n) >> 8;
        std::uint64_t q = (x * magic) >> 40;
        if ((n & 255) == 0 && x == q * d && (q & 1))
            --q;
        return static_cast<std::uint8_t>(q > 255 ? 255 : q);
    }
};

// Small windows: each sum straight from its 2r+1 values, which has no chain
// from one column to the next and so vectorises. Only where no value needs
// clamping.
template <int L, int R>
void DirectSums(const std::uint8_t* row, std::size_t begin, std::size_t end, std::uint16_t* sums)
{
    for (std::size_t i = begin; i < end; ++i) {
        std::uint16_t v = 0;
        for (int j = -R; j <= R; ++j)
            v = static_cast<std::uint16_t>(v + row[static_cast<std::ptrdiff_t>(i) + j * L]);
        sums[i] = v;
    }
}

// Row sums of 2r+1 values for L interleaved lanes (value of lane l at
// column x: row[x * step + l]), edge values repeated.
template <int L>
void LaneSums(const std::uint8_t* row, std::int32_t step, std::int32_t width, std::int32_t r, std::uint16_t* sums)
{
    auto at = [&](std::int64_t x, int l) {
        x = x < 0 ? 0 : x >= width ? width - 1 : x;
        return static_cast<std::int32_t>(row[x * step + l]);
    };
    std::int32_t sum[L];
    for (int l = 0; l < L; ++l) {
        sum[l] = at(0, l) * (r + 1);
        for (std::int32_t i = 1; i <= r; ++i)
            sum[l] += at(i, l);
        sums[l] = static_cast<std::uint16_t>(sum[l]);
    }
    // Columns whose window lies inside the row need no clamping.
    const std::int64_t innerEnd = std::int64_t{width} - r;
    std::int64_t x = 1;
    for (; x < width && (x - r - 1 < 0 || x + r >= width); ++x)
        for (int l = 0; l < L; ++l) {
            sum[l] += at(x + r, l) - at(x - r - 1, l);
            sums[x * L + l] = static_cast<std::uint16_t>(sum[l]);
        }
    if (step == L && r <= 4 && x < innerEnd) {
        const std::size_t begin = static_cast<std::size_t>(x) * L, end = static_cast<std::size_t>(innerEnd) * L;
        switch (r) {
        case 0: DirectSums<L, 0>(row, begin, end, sums); break;
        case 1: DirectSums<L, 1>(row, begin, end, sums); break;
        case 2: DirectSums<L, 2>(row, begin, end, sums); break;
        case 3: DirectSums<L, 3>(row, begin, end, sums); break;
        default: DirectSums<L, 4>(row, begin, end, sums); break;
        }
        for (int l = 0; l < L; ++l)
            sum[l] = sums[(innerEnd - 1) * L + l];
        x = innerEnd;
    }
    for (; x < innerEnd; ++x) {
        const std::uint8_t* add = row + (x + r) * step;
        const std::uint8_t* sub = row + (x - r - 1) * step;
        for (int l = 0; l < L; ++l) {
            sum[l] += add[l] - sub[l];
            sums[x * L + l] = static_cast<std::uint16_t>(sum[l]);
        }
    }
    for (; x < width; ++x)
        for (int l = 0; l < L; ++l) {
            sum[l] += at(x + r, l) - at(x - r - 1, l);
            sums[x * L + l] = static_cast<std::uint16_t>(sum[l]);
        }
}

// One row of the float path (see SharpenRounder::FloatExact). Built also for
// AVX2, chosen at load time where the processor has it: the same operations
// on wider vectors, so the same bytes.
__attribute__((target_clones("avx2", "default"))) void SharpenRowFloat(std::uint8_t* p, std::uint32_t* win,
                                                                     const std::uint16_t* out,
                                                                     const std::uint16_t* in, std::size_t n, float fe,
                                                                     float fk, float fhalf, float fc)
{
    constexpr float kMagic = 12582912.0f;  // 1.5 x 2^23: adding and taking it off rounds half to even
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t w = win[i] - out[i] + in[i];
        win[i] = w;
        float q = (fe * static_cast<float>(p[i]) + fhalf - fk * static_cast<float>(static_cast<std::int32_t>(w))) / fc;
        q = (q + kMagic) - kMagic;
        q = q < 0.0f ? 0.0f : q > 255.0f ? 255.0f : q;
        p[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(q));
    }
}

// How many bands of rows a picture of that many rows and pixels is worked in
// (see RunInRowBands), and the running of band(index) for every band: index
// 0 on this thread, the others on worker threads, all joined at the end.
std::int64_t RowBandCount(std::int64_t rows, std::uint64_t pixels);
void RunBands(std::int64_t count, const std::function<void(std::int64_t index)>& band);

// The unsharp mask over L interleaved lanes of every pixel. Lanes do not
// mix, so three lanes in one sweep give the bytes of three one-lane sweeps
// while reading and writing the picture once.
//
// What a row becomes depends only on the picture as it was: row 0 stays, and
// row y (from 1) takes the sums of the rows y - r .. y + r (edge rows
// repeated) of the unchanged picture. So the rows are worked in bands on
// worker threads, each band with its own window: before any band writes, each
// takes the sums it needs of rows that a neighbouring band will change (the
// rows around its start and the r rows after its end). The result is the
// same bytes as one sweep.
template <int L>
void SharpenLanes(std::uint8_t* rows, std::uint64_t rowBytes, std::int32_t width, std::int32_t height,
                  std::int32_t step, std::int32_t radius, const SharpenRounder& round)
{
    if (height < 2 || width < 1)
        return;
    const std::int32_t r = radius;
    const std::int64_t b = 2 * std::int64_t{r} + 1;
    const std::size_t n = static_cast<std::size_t>(width) * L;
    auto row = [&](std::int64_t stored) { return rows + static_cast<std::uint64_t>(stored) * rowBytes; };
    auto clampRow = [&](std::int64_t y) { return std::clamp<std::int64_t>(y, 0, height - 1); };
    const bool flat = step == L && round.FloatExact(r);
    const float fe = static_cast<float>(round.e), fk = static_cast<float>(round.k);
    const float fhalf = static_cast<float>(round.half), fc = static_cast<float>(round.c);

    // Rows 1 .. height-1 change; each band is [first, last).
    const std::int64_t changing = height - 1;
    const std::int64_t bands =
        RowBandCount(changing, static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    struct Band {
        std::int64_t first = 0, last = 0;
        std::vector<std::uint16_t> ring;  // b slots, slot of row y: y mod b
        std::vector<std::uint32_t> window;
        std::vector<std::uint16_t> after;  // sums of rows last .. last + r - 1
    };
    std::vector<Band> work(static_cast<std::size_t>(bands));
    for (std::int64_t i = 0; i < bands; ++i) {
        work[static_cast<std::size_t>(i)].first = 1 + i * changing / bands;
        work[static_cast<std::size_t>(i)].last = 1 + (i + 1) * changing / bands;
    }

    // Before anything changes: the window of the row before each band's
    // first, the sums it keeps of those rows, and the sums of the rows after
    // its end.
    RunBands(bands, [&](std::int64_t i) {
        Band& w = work[static_cast<std::size_t>(i)];
        w.ring.assign(static_cast<std::size_t>(b) * n, 0);
        w.window.assign(n, 0);
        auto slot = [&](std::int64_t y) { return w.ring.data() + static_cast<std::size_t>(y % b) * n; };
        for (std::int64_t y = w.first - 1 - r; y <= w.first - 1 + r; ++y) {
            const std::int64_t stored = clampRow(y);
            std::uint16_t* sums = slot(stored);
            LaneSums<L>(row(stored), step, width, r, sums);
            for (std::size_t j = 0; j < n; ++j)
                w.window[j] += sums[j];
        }
        const std::int64_t afterRows = std::max<std::int64_t>(0, std::min<std::int64_t>(r, height - w.last));
        w.after.assign(static_cast<std::size_t>(afterRows) * n, 0);
        for (std::int64_t k = 0; k < afterRows; ++k)
            LaneSums<L>(row(w.last + k), step, width, r, w.after.data() + static_cast<std::size_t>(k) * n);
    });

    RunBands(bands, [&](std::int64_t i) {
        Band& w = work[static_cast<std::size_t>(i)];
        auto slot = [&](std::int64_t y) { return w.ring.data() + static_cast<std::size_t>(y % b) * n; };
        std::vector<std::uint16_t> leavingCopy(n);
        const std::int64_t span = w.last - w.first;
        for (std::int64_t y = w.first; y < w.last; ++y) {
            // Only the band on this thread moves the progress bar and lets
            // the message loop run.
            if (i == 0)
                ProgressAt(y - w.first, span);
            const std::int64_t leaving = clampRow(y - r - 1);
            const std::int64_t entering = clampRow(y + r);
            const std::uint16_t* out = slot(leaving);
            std::uint16_t* in = slot(entering);
            if (out == in) {
                // The entering row takes the leaving row's slot: keep a copy.
                std::copy(out, out + n, leavingCopy.begin());
                out = leavingCopy.data();
            }
            if (entering >= w.last)
                std::copy_n(w.after.data() + static_cast<std::size_t>(entering - w.last) * n, n, in);
            else
                LaneSums<L>(row(entering), step, width, r, in);
            std::uint8_t* p = row(y);
            std::uint32_t* win = w.window.data();
            if (flat) {
                SharpenRowFloat(p, win, out, in, n, fe, fk, fhalf, fc);
                continue;
            }
            for (std::int32_t x = 0; x < width; ++x, p += step)
                for (int l = 0; l < L; ++l) {
                    const std::size_t j = static_cast<std::size_t>(x) * L + l;
                    win[j] = win[j] - out[j] + in[j];
                    p[l] = round(p[l], win[j]);
                }
        }
    });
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
        flip[b] = static_cast<std::uint8_t>(b >> 4 | (b & 15) << 4);  // nibbles of 4-bit rows
    const std::uint64_t used = (static_cast<std::uint64_t>(d.width) * bits + 7) / 8;
    const int shift = static_cast<int>(used * 8 - static_cast<std::uint64_t>(d.width) * bits);
    std::vector<std::uint8_t> scratchIn, scratchOut;
    for (std::int32_t s = 0; s < d.height; ++s) {
        std::uint8_t* row = d.row(s);
        switch (bits) {
        case 1:
            MirrorBitRow(row, used, shift);
            break;
        case 4:
            MirrorPackedRow(row, used, shift, flip);
            break;
        case 8:
            MirrorByteRow(row, d.width);
            break;
        case 16:
            MirrorBytes<2>(row, d.width);
            break;
        case 24:
            MirrorTripleRow(row, d.width, scratchIn);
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
#ifdef __SSE2__
                    RotateBytes8(src, rows, newRowBytes);
#else
                    RotateBytes<1>(src, rows, newRowBytes);
#endif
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

namespace {

// One 24-bit row through tables that already hold 255 x value (+ 32768 in
// own). Built also for AVX2, whose gathers serve the table look-ups.
__attribute__((target_clones("avx2", "default"))) void MapRow24(std::uint8_t* p, std::int32_t width,
                                                              const std::int32_t* own, const std::int32_t* red,
                                                              const std::int32_t* green, const std::int32_t* blue)
{
    for (std::int32_t x = 0; x < width; ++x, p += 3) {
        const std::uint8_t b = p[0], g = p[1], r = p[2];
        const std::int32_t sum = red[r] + green[g] + blue[b];
        const std::int32_t vb = (own[b] + sum) >> 16, vg = (own[g] + sum) >> 16, vr = (own[r] + sum) >> 16;
        p[0] = static_cast<std::uint8_t>(vb < 0 ? 0 : vb > 255 ? 255 : vb);
        p[1] = static_cast<std::uint8_t>(vg < 0 ? 0 : vg > 255 ? 255 : vg);
        p[2] = static_cast<std::uint8_t>(vr < 0 ? 0 : vr > 255 ? 255 : vr);
    }
}

// The same from one row into another.
__attribute__((target_clones("avx2", "default"))) void MapRow24From(std::uint8_t* out, const std::uint8_t* p,
                                                                  std::int32_t width, const std::int32_t* own,
                                                                  const std::int32_t* red, const std::int32_t* green,
                                                                  const std::int32_t* blue)
{
    for (std::int32_t x = 0; x < width; ++x, p += 3, out += 3) {
        const std::uint8_t b = p[0], g = p[1], r = p[2];
        const std::int32_t sum = red[r] + green[g] + blue[b];
        const std::int32_t vb = (own[b] + sum) >> 16, vg = (own[g] + sum) >> 16, vr = (own[r] + sum) >> 16;
        out[0] = static_cast<std::uint8_t>(vb < 0 ? 0 : vb > 255 ? 255 : vb);
        out[1] = static_cast<std::uint8_t>(vg < 0 ? 0 : vg > 255 ? 255 : vg);
        out[2] = static_cast<std::uint8_t>(vr < 0 ? 0 : vr > 255 ? 255 : vr);
    }
}

// Tables within 16 times full intensity (all that sliders make) run in 32
// bits with 255 x value + 32768 taken into the tables beforehand: the same
// sums, so the same bytes. Empty for larger tables, which take the 64-bit way.
struct SmallTables {
    std::array<std::int32_t, 256> own, red, green, blue;
};

std::optional<SmallTables> SmallTablesOf(const TColorTables& t)
{
    constexpr std::int32_t kSmall = 1 << 20;
    for (const auto* table : {&t.Own, &t.Red, &t.Green, &t.Blue})
        for (int i = 0; i < 256; ++i)
            if ((*table)[i] <= -kSmall || (*table)[i] >= kSmall)
                return std::nullopt;
    SmallTables s;
    for (int i = 0; i < 256; ++i) {
        s.own[i] = 255 * t.Own[i] + 32768;
        s.red[i] = 255 * t.Red[i];
        s.green[i] = 255 * t.Green[i];
        s.blue[i] = 255 * t.Blue[i];
    }
    return s;
}

}  // namespace

bool SamePixelLayout(TDibHandle a, TDibHandle b)
{
    if (!a || !b || GlobalSize(a) != GlobalSize(b))
        return false;
    LockedDib da(a);
    LockedDib db(b);
    if (!da.ok || !db.ok || da.pixelOffset != db.pixelOffset || da.info.biSize != db.info.biSize)
        return false;
    const BITMAPINFOHEADER& x = da.info;
    const BITMAPINFOHEADER& y = db.info;
    if (x.biWidth != y.biWidth || x.biHeight != y.biHeight || x.biBitCount != y.biBitCount ||
        x.biCompression != y.biCompression)
        return false;
    // Masks and colour table, behind the 40-byte header.
    return std::memcmp(da.base + kInfoHeaderSize, db.base + kInfoHeaderSize,
                       static_cast<std::size_t>(da.pixelOffset - kInfoHeaderSize)) == 0;
}

bool CopyDibInto(TDibHandle to, TDibHandle from)
{
    if (to == from)
        return to != 0;
    if (!SamePixelLayout(to, from))
        return false;
    auto* out = static_cast<std::uint8_t*>(GlobalLock(to));
    const auto* in = static_cast<const std::uint8_t*>(GlobalLock(from));
    // The header beyond its first 40 bytes is a V4/V5 header's rest.
    const std::size_t headerSize = dib::GetInfoHeader(in).biSize;
    std::memcpy(out + headerSize, in + headerSize, GlobalSize(from) - headerSize);
    GlobalUnlock(from);
    GlobalUnlock(to);
    return true;
}

bool ApplyColorTables(TDibHandle h, const TColorTables& t, TDibHandle from)
{
    if (!from || from == h) {
        ApplyColorTables(h, t);
        return true;
    }
    if (!SamePixelLayout(h, from))
        return false;
    {
        LockedDib out(h);
        LockedDib in(from);
        const std::optional<SmallTables> small = SmallTablesOf(t);
        if (in.info.biBitCount == 24 && small) {
            // Row padding and whatever follows the rows come over as they are.
            const std::uint64_t used = static_cast<std::uint64_t>(in.width) * 3;
            RunInRowBands(in.height, static_cast<std::uint64_t>(in.width) * static_cast<std::uint64_t>(in.height),
                          [&](std::int64_t first, std::int64_t last) {
                              for (std::int64_t s = first; s < last; ++s) {
                                  MapRow24From(out.row(s), in.row(s), in.width, small->own.data(), small->red.data(),
                                               small->green.data(), small->blue.data());
                                  std::memcpy(out.row(s) + used, in.row(s) + used,
                                              static_cast<std::size_t>(in.rowBytes - used));
                              }
                          });
            const std::uint64_t end = in.pixelOffset + in.rowBytes * static_cast<std::uint64_t>(in.height);
            std::memcpy(out.base + end, in.base + end, static_cast<std::size_t>(GlobalSize(from) - end));
            return true;
        }
    }
    // Anything else: the copy, then the mapping in place.
    CopyDibInto(h, from);
    ApplyColorTables(h, t);
    return true;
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
        return;
    }
    if (d.info.biBitCount != 24)
        return;
    const std::optional<SmallTables> small = SmallTablesOf(t);
    if (!small) {
        for (std::int32_t s = 0; s < d.height; ++s) {
            std::uint8_t* p = d.row(s);
            for (std::int32_t x = 0; x < d.width; ++x, p += 3)
                map(p[0], p[1], p[2]);
        }
        return;
    }
    RunInRowBands(d.height, static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height),
                  [&](std::int64_t first, std::int64_t last) {
                      for (std::int64_t s = first; s < last; ++s)
                          MapRow24(d.row(static_cast<std::int32_t>(s)), d.width, small->own.data(), small->red.data(),
                                   small->green.data(), small->blue.data());
                  });
}

namespace {
std::atomic<unsigned> rowBandThreads{0};
}  // namespace

void SetRowBandThreads(unsigned maxThreads)
{
    rowBandThreads = maxThreads;
}

namespace {

std::int64_t RowBandCount(std::int64_t rows, std::uint64_t pixels)
{
    // Below about two million pixels a thread costs more than it saves.
    constexpr std::uint64_t kPixelsPerThread = 2'000'000;
    constexpr std::uint64_t kMaxThreads = 8;
    if (rows <= 0)
        return 0;
    const unsigned limit = rowBandThreads;
    const std::uint64_t hardware = limit ? limit : std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        {hardware, kMaxThreads, pixels / kPixelsPerThread + 1, static_cast<std::uint64_t>(rows)}));
}

void RunBands(std::int64_t count, const std::function<void(std::int64_t index)>& band)
{
    if (count <= 0)
        return;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(count) - 1);
    for (std::int64_t t = 1; t < count; ++t)
        workers.emplace_back(band, t);
    band(0);
    for (std::thread& w : workers)
        w.join();
}

}  // namespace

void RunInRowBands(std::int64_t rows, std::uint64_t pixels,
                   const std::function<void(std::int64_t first, std::int64_t last)>& band)
{
    const std::int64_t threads = RowBandCount(rows, pixels);
    if (threads <= 0)
        return;
    RunBands(threads, [&](std::int64_t t) { band(t * rows / threads, (t + 1) * rows / threads); });
}

void BoxSumsInit(const std::uint8_t* row, std::int32_t off, std::int32_t step, std::int32_t width, std::int32_t r,
                 std::uint16_t* sums)
{
    LaneSums<1>(row + off, step, width, std::clamp(r, 0, kMaxSharpenRadius), sums);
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
    // The caller's layout must stay inside the block's own rows.
    if (channelOffset + std::int64_t{pixelStep} * (d.width - 1) >= rowBytes ||
        static_cast<std::uint64_t>(rowBytes) > d.rowBytes)
        return;
    const std::int32_t r = std::clamp(radius, 0, kMaxSharpenRadius);
    SharpenRounder round;
    if (!round.Set(r, strength))
        return;  // strength not a number, or too large to mean anything
    SharpenLanes<1>(d.pixels + channelOffset, static_cast<std::uint64_t>(rowBytes), d.width, d.height, pixelStep, r,
                    round);
}

void SharpenDib(TDibHandle& h, std::int32_t radius, double strength)
{
    BITMAPINFOHEADER info;
    if (!ReadDibHeader(h, info) || info.biBitCount != 24)
        return;
    BeginProgress();
    {
        LockedDib d(h);
        const std::int32_t r = std::clamp(radius, 0, kMaxSharpenRadius);
        SharpenRounder round;
        // Blue, green and red in one sweep: the same bytes as three channel
        // runs, with the block read and written once.
        if (d.ok && round.Set(r, strength))
            SharpenLanes<3>(d.pixels, d.rowBytes, d.width, d.height, 3, r, round);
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
