// Small DIB blocks made by the tests, and ways to look into them.
#pragma once

#include "platform/win/dib.h"
#include "platform/win/globalmem.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace fixtures {

struct DibSpec {
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: top-down rows
    std::uint16_t bits = 24;
    std::uint32_t compression = BI_RGB;
    std::vector<RGBQUAD> palette;  // written as biClrUsed entries when not empty
    std::vector<std::uint32_t> masks;  // written behind the header (bit fields)
    std::int32_t xPels = 0;
    std::int32_t yPels = 0;
};

// A block with the header, colour table and masks of shape and the given bytes
// as pixel data (compressed or rows as they are stored).
TDibHandle MakeRaw(const DibSpec& shape, const std::vector<std::uint8_t>& pixelBytes);
// A block whose pixel (x, y from the top) is pixel(x, y): an index for 1, 4 and
// 8 bits, 0xRRGGBB for 24 bits, the raw value for 16 and 32 bits. Rows are
// bottom-up unless shape.height is negative; padding bits are set to 1 so that
// a routine that reads them shows.
TDibHandle Make(const DibSpec& shape, const std::function<std::uint32_t(int, int)>& pixel);

BITMAPINFOHEADER Header(TDibHandle h);
// Pixel (x, y from the top) of a bottom-up or top-down uncompressed DIB:
// index for up to 8 bits, 0xRRGGBB for 24 bits, raw for 16 and 32.
std::uint32_t Pixel(TDibHandle h, int x, int y);
// Colour of a pixel, through the colour table where there is one (0xRRGGBB).
std::uint32_t Rgb(TDibHandle h, int x, int y);
RGBQUAD Color(TDibHandle h, std::uint32_t index);
std::vector<std::uint8_t> Bytes(TDibHandle h);

// Frees a block at the end of a scope.
class Owned {
public:
    explicit Owned(TDibHandle h = 0) : h_(h) {}
    ~Owned()
    {
        if (h_)
            GlobalFree(h_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    TDibHandle get() const { return h_; }
    operator TDibHandle() const { return h_; }

private:
    TDibHandle h_;
};

}  // namespace fixtures
