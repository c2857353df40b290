// The page the picture benchmarks work on: an A4 page at 600 dpi
// (4960 x 7016), photo-like, in 24, 8 (grey ramp) or 1 bit, the same bytes
// in every benchmark program.
#pragma once

#include "platform/win/dib.h"
#include "platform/win/globalmem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace benchpage {

// Computes a synthetic page from pixel coordinates and a fixed-seed generator, into a DIB held in
// global memory. MakePage works out every pixel in colour first and only then stores it in the
// requested depth, so the depths show the same picture. It unlocks the block before returning and
// leaves the handle for the caller to free.
inline constexpr int kWidth = 4960;
inline constexpr int kHeight = 7016;
// Pixels per metre, the unit of a DIB header's resolution fields: 600 / 0.0254 = 23622.05.
inline constexpr std::int32_t k600Dpi = 23622;

// Photo-like: smooth gradients, soft round shapes, fine noise and some hard
// edges of text-like bars.
inline TDibHandle MakePage(int bits)
{
    const TDibHandle h = dib::Allocate(kWidth, kHeight, static_cast<std::uint16_t>(bits), k600Dpi, k600Dpi);
    auto* base = static_cast<std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER info = dib::GetInfoHeader(base);
    if (bits == 8)
        for (std::uint32_t i = 0; i < 256; ++i)
            dib::PutColor(base, i, RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    if (bits == 1) {
        dib::PutColor(base, 0, RGBQUAD{0, 0, 0, 0});
        dib::PutColor(base, 1, RGBQUAD{255, 255, 255, 0});
    }
    std::uint8_t* rows = base + dib::PixelOffset(info);
    const std::uint64_t rowBytes = dib::RowBytes(kWidth, bits);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = rows + static_cast<std::uint64_t>(y) * rowBytes;
        for (int x = 0; x < kWidth; ++x) {
            // Stepped once per pixel at any depth, bars included, so the noise pattern does not
            // depend on bits. The unsigned product wraps, and the top four bits give n from -8 to
            // 7.
            noise = noise * 1664525u + 1013904223u;
            const double dx = x - 2480.0, dy = y - 3508.0;
            const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / 180.0);
            const bool bar = (y / 40) % 9 == 0 && (x / 23) % 7 != 0;
            const int n = static_cast<int>(noise >> 28) - 8;
            int r = static_cast<int>(255 * ring * x / kWidth) + n;
            int g = static_cast<int>(200 * (1 - ring) + 55.0 * y / kHeight) + n;
            int b = static_cast<int>(120 + 100 * ring * (1.0 - x / double(kWidth))) + n;
            // Set after the noise was added, so bars stay flat and their edges hard.
            if (bar)
                r = g = b = 20;
            r = std::clamp(r, 0, 255);
            g = std::clamp(g, 0, 255);
            b = std::clamp(b, 0, 255);
            if (bits == 24) {
                row[3 * x] = static_cast<std::uint8_t>(b);
                row[3 * x + 1] = static_cast<std::uint8_t>(g);
                row[3 * x + 2] = static_cast<std::uint8_t>(r);
            } else if (bits == 8) {
                row[x] = static_cast<std::uint8_t>((r * 30 + g * 52 + b * 18) / 100);
            } else if ((r * 30 + g * 52 + b * 18) / 100 >= 128) {
                row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
        }
    }
    GlobalUnlock(h);
    return h;
}

}  // namespace benchpage
