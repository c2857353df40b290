// Median-cut quantiser. See quantize.h.
#include "platform/corvanel/quantize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvanel {
namespace {

// Reduces a 24-bit picture to 256 colours or fewer and returns it as a new 8-bit DIB. QuantizeTo8
// first counts the pixels into a Histogram of 32 x 32 x 32 bins, then keeps splitting the fullest
// Box with Split until there are 256 or none can be split. Each box's pixels are averaged into one
// palette entry, and a table from bin to nearest entry maps the pixels in a second pass. The bin
// index built by Key, red in the high bits and blue in the low, is the same in every step.
constexpr int kBins = 32;  // 5 bits per channel
constexpr int kColors = 256;

// Drops the low three bits of each channel: (255, 128, 0) becomes 31, 16, 0 and index 31744 + 512
// = 32256, always below 32768.
inline unsigned Key(unsigned r, unsigned g, unsigned b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }

struct Histogram {
    // The sums keep the full 8-bit values, so a palette entry is the true mean of its pixels and
    // not a bin centre. They are 64 bits wide because one bin may take the whole picture.
    std::vector<std::uint32_t> count = std::vector<std::uint32_t>(kBins * kBins * kBins);
    std::vector<std::uint64_t> sumR = std::vector<std::uint64_t>(kBins * kBins * kBins);
    std::vector<std::uint64_t> sumG = std::vector<std::uint64_t>(kBins * kBins * kBins);
    std::vector<std::uint64_t> sumB = std::vector<std::uint64_t>(kBins * kBins * kBins);
};

struct Box {
    int lo[3];
    int hi[3];  // inclusive
    std::uint64_t pixels = 0;
};

std::uint64_t CountIn(const Histogram& h, const Box& box)
{
    std::uint64_t n = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b)
                n += h.count[(r << 10) | (g << 5) | b];
    return n;
}

// Shrinks a box to the bins that hold pixels.
void Shrink(const Histogram& h, Box& box)
{
    int lo[3] = {kBins, kBins, kBins};
    int hi[3] = {-1, -1, -1};
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b)
                if (h.count[(r << 10) | (g << 5) | b]) {
                    const int c[3] = {r, g, b};
                    for (int i = 0; i < 3; ++i) {
                        lo[i] = std::min(lo[i], c[i]);
                        hi[i] = std::max(hi[i], c[i]);
                    }
                }
    // No pixels inside, as for a picture without rows: the box stays as it was, since the start
    // values would leave it inside out.
    if (hi[0] < 0)
        return;
    for (int i = 0; i < 3; ++i) {
        box.lo[i] = lo[i];
        box.hi[i] = hi[i];
    }
}

// Splits box at the median of its longest side; false when it is one bin.
bool Split(const Histogram& h, Box& box, Box& other)
{
    // On equal sides the first axis wins, red before green before blue, which keeps the result
    // repeatable.
    int axis = 0;
    int longest = -1;
    for (int i = 0; i < 3; ++i)
        if (box.hi[i] - box.lo[i] > longest) {
            longest = box.hi[i] - box.lo[i];
            axis = i;
        }
    if (longest <= 0)
        return false;
    // Pixels per position along the chosen axis, summed over the other two.
    std::vector<std::uint64_t> slice(kBins, 0);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                const int c[3] = {r, g, b};
                slice[c[axis]] += h.count[(r << 10) | (g << 5) | b];
            }
    std::uint64_t run = 0;
    int cut = box.lo[axis];
    // The loop stops before the last slice, so the upper half keeps at least one. With slices 10,
    // 30 and 60 of 100 pixels, the run reaches only 40 and the cut falls after the second slice,
    // leaving 60 above.
    for (int v = box.lo[axis]; v < box.hi[axis]; ++v) {
        run += slice[v];
        cut = v;
        if (run * 2 >= box.pixels)
            break;
    }
    other = box;
    box.hi[axis] = cut;
    other.lo[axis] = cut + 1;
    box.pixels = CountIn(h, box);
    other.pixels = CountIn(h, other);
    // Shrinking moves the sides onto occupied bins, so the end slices of a box hold pixels and a
    // later split leaves neither half empty.
    Shrink(h, box);
    Shrink(h, other);
    return true;
}

}  // namespace

// The source must have 24-bit rows, three bytes per pixel in the order blue, green, red; the depth
// is not checked here.
TDibHandle QuantizeTo8(const DibView& v)
{
    const std::int32_t w = v.width();
    Histogram hist;
    for (std::int32_t y = 0; y < v.height(); ++y) {
        const std::uint8_t* p = v.row(y);
        for (std::int32_t x = 0; x < w; ++x, p += 3) {
            const unsigned k = Key(p[2], p[1], p[0]);
            ++hist.count[k];
            hist.sumR[k] += p[2];
            hist.sumG[k] += p[1];
            hist.sumB[k] += p[0];
        }
    }

    std::vector<Box> boxes;
    Box all{{0, 0, 0}, {kBins - 1, kBins - 1, kBins - 1}, 0};
    all.pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(v.height());
    Shrink(hist, all);
    boxes.push_back(all);
    while (boxes.size() < kColors) {
        // The most populated box that can still be split; first one on ties.
        int pick = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            // A box of a single bin cannot be divided however full it is, so a picture with few
            // colours ends with fewer than 256 boxes.
            const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
            if (splittable && b.pixels > 0 && (pick < 0 || b.pixels > boxes[pick].pixels))
                pick = static_cast<int>(i);
        }
        if (pick < 0)
            break;
        Box other;
        if (!Split(hist, boxes[pick], other))
            break;
        boxes.push_back(other);
    }

    std::vector<RGBQUAD> palette;
    for (const Box& box : boxes) {
        std::uint64_t n = 0, r = 0, g = 0, b = 0;
        for (int ri = box.lo[0]; ri <= box.hi[0]; ++ri)
            for (int gi = box.lo[1]; gi <= box.hi[1]; ++gi)
                for (int bi = box.lo[2]; bi <= box.hi[2]; ++bi) {
                    const unsigned k = (ri << 10) | (gi << 5) | bi;
                    n += hist.count[k];
                    r += hist.sumR[k];
                    g += hist.sumG[k];
                    b += hist.sumB[k];
                }
        if (n == 0)
            continue;
        // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2 = 4. RGBQUAD
        // starts with blue.
        palette.push_back(RGBQUAD{static_cast<std::uint8_t>((b + n / 2) / n), static_cast<std::uint8_t>((g + n / 2) / n),
                                  static_cast<std::uint8_t>((r + n / 2) / n), 0});
    }
    if (palette.empty())
        palette.push_back(RGBQUAD{});

    // Nearest entry for the centre of every bin; first entry wins a tie.
    std::vector<std::uint8_t> lookup(kBins * kBins * kBins);
    for (unsigned k = 0; k < lookup.size(); ++k) {
        // Bin 31 stands for 248 to 255 and is measured from 31 * 8 + 4 = 252.
        const int r = static_cast<int>(((k >> 10) & 31) << 3) + 4;
        const int g = static_cast<int>(((k >> 5) & 31) << 3) + 4;
        const int b = static_cast<int>((k & 31) << 3) + 4;
        int best = 0;
        int bestDistance = INT32_MAX;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const int dr = r - palette[i].rgbRed, dg = g - palette[i].rgbGreen, db = b - palette[i].rgbBlue;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(i);
            }
        }
        lookup[k] = static_cast<std::uint8_t>(best);
    }

    NewDib out(w, v.height(), 8, v.info().biXPelsPerMeter, v.info().biYPelsPerMeter);
    if (!out.ok())
        return 0;
    for (std::size_t i = 0; i < palette.size(); ++i)
        out.SetColor(static_cast<std::uint32_t>(i), palette[i]);
    // Both pictures use the same row number, so the row order is kept. Key must be the one used
    // for the histogram, as it indexes the table.
    for (std::int32_t y = 0; y < v.height(); ++y) {
        const std::uint8_t* p = v.row(y);
        std::uint8_t* d = out.row(y);
        for (std::int32_t x = 0; x < w; ++x, p += 3)
            d[x] = lookup[Key(p[2], p[1], p[0])];
    }
    return out.Release();
}

}  // namespace corvanel
