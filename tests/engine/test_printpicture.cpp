// A page picture as printing sees it: picture parts mapped into the turned
// and mirrored processed picture, clipped with their destination, and cut
// out of the DIB as images of the right kind.
#include "engine/printpicture.h"
#include "platform/corvanel/dibview.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Turns the four edges into one string, so a single comparison covers the rectangle and a failure
// prints all of it.
std::string Text(const TRect& r)
{
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

// s and d go in, s2 and d2 are what they should have become. The latter two are compared only in
// rows where ok is true.
struct MapRow {
    const char* name;
    TRect s, d;
    bool rotate, mirror;
    bool ok;
    TRect s2, d2;
};

TEST(MapPrintPart, TurnMirrorAndClipAsTheProcessedPictureLies)
{
    // The unturned picture is 400 x 300.
    const MapRow rows[] = {
        {"as it is", {0, 0, 200, 150}, {0, 0, 200, 150}, false, false, true, {0, 0, 200, 150}, {0, 0, 200, 150}},
        {"mirrored: the left quarter is on the right", {0, 0, 100, 300}, {0, 0, 10, 10}, false, true, true,
         {300, 0, 400, 300}, {0, 0, 10, 10}},
        {"turned clockwise: the top half is on the right", {0, 0, 400, 150}, {0, 0, 10, 10}, true, false, true,
         {150, 0, 300, 400}, {0, 0, 10, 10}},
        {"mirrored, then turned: the left quarter is at the bottom", {0, 0, 100, 300}, {0, 0, 10, 10}, true, true,
         true, {0, 300, 300, 400}, {0, 0, 10, 10}},
        {"beyond the right edge: a narrower destination", {300, 0, 500, 100}, {0, 0, 400, 200}, false, false, true,
         {300, 0, 400, 100}, {0, 0, 200, 200}},
        {"before the left edge: the destination starts later", {-100, 0, 100, 100}, {0, 0, 200, 100}, false, false,
         true, {0, 0, 100, 100}, {100, 0, 200, 100}},
        {"wholly outside", {500, 0, 600, 100}, {0, 0, 100, 100}, false, false, false, {}, {}},
        {"empty destination", {0, 0, 100, 100}, {0, 0, 0, 100}, false, false, false, {}, {}},
    };
    // Mirroring sends x to 400 - x, so 0 to 100 becomes 300 to 400. Turning sends (x, y) to (300 -
    // y, x), so the top half, y from 0 to 150, becomes x from 150 to 300. Clipping cuts both sides
    // in proportion: 300 to 500 loses half beyond 400, and a 400 wide destination shrinks to 200.
    for (const MapRow& r : rows) {
        SCOPED_TRACE(r.name);
        // MapPrintPart changes both rectangles in place, so it works on copies and leaves the
        // table row as it was.
        TRect s = r.s, d = r.d;
        const bool rotate = r.rotate;
        // The limits are the size of the processed picture, so width and height swap when it is
        // turned.
        const std::int64_t limitW = rotate ? 300 : 400, limitH = rotate ? 400 : 300;
        ASSERT_EQ(MapPrintPart(s, d, 400, 300, rotate, r.mirror, limitW, limitH), r.ok);
        if (r.ok) {
            EXPECT_EQ(Text(s), Text(r.s2));
            EXPECT_EQ(Text(d), Text(r.d2));
        }
    }
}

// palette fills the colour table for the given depth, and format is the QImage format expected for
// it. QImage has no 4-bit format, so those pictures are expected with 8-bit indexes.
struct PartRow {
    const char* name;
    int bits;
    std::function<void(corvanel::NewDib&)> palette;
    QImage::Format format;
};

TEST(DibPartToImage, EveryPixelKeepsItsColourInTheRightKindOfImage)
{
    // 37 pixels are neither a multiple of 8 nor even, so rows at 1 and 4 bits end inside a byte.
    constexpr int w = 37, h = 5;
    const QRect region(3, 1, 29, 3);  // not on a byte boundary
    // Takes red, green, blue and stores them in RGBQUAD's order, where blue comes first.
    const auto set = [](corvanel::NewDib& d, std::uint32_t i, int r, int g, int b) {
        d.SetColor(i, RGBQUAD{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(r), 0});
    };
    const PartRow rows[] = {
        {"1 bit, 0 black", 1, [](corvanel::NewDib& d) { d.SetBlackWhite(); }, QImage::Format_Mono},
        {"1 bit, 0 white", 1,
         [&](corvanel::NewDib& d) {
             set(d, 0, 255, 255, 255);
             set(d, 1, 0, 0, 0);
         },
         QImage::Format_Mono},
        {"1 bit, two colours", 1,
         [&](corvanel::NewDib& d) {
             set(d, 0, 200, 0, 0);
             set(d, 1, 0, 0, 90);
         },
         QImage::Format_Mono},
        {"4 bits", 4,
         [&](corvanel::NewDib& d) {
             for (std::uint32_t i = 0; i < 16; ++i)
                 set(d, i, static_cast<int>(i * 16), 255 - static_cast<int>(i * 16), 7);
         },
         QImage::Format_Indexed8},
        {"8 bits grey", 8, [](corvanel::NewDib& d) { d.SetGreyRamp(); }, QImage::Format_Grayscale8},
        {"8 bits colour", 8,
         [&](corvanel::NewDib& d) {
             for (std::uint32_t i = 0; i < 256; ++i)
                 set(d, i, static_cast<int>(i), 0, 255 - static_cast<int>(i));
         },
         QImage::Format_Indexed8},
        {"24 bits", 24, [](corvanel::NewDib&) {}, QImage::Format_RGB32},
    };
    for (const PartRow& r : rows) {
        SCOPED_TRACE(r.name);
        corvanel::NewDib dib(w, h, r.bits, 3937, 3937);
        ASSERT_TRUE(dib.ok());
        r.palette(dib);
        for (int y = 0; y < h; ++y) {
            // Neighbouring bytes differ by 3 and neighbouring rows by 195, modulo 256: row 0
            // starts 91, 94, 97. Reading one byte or one row off therefore gives other values.
            std::uint8_t* row = dib.row(y);
            for (std::uint64_t b = 0; b < dib.rowBytes(); ++b)
                row[b] = static_cast<std::uint8_t>((b * 37 + static_cast<std::uint64_t>(y) * 101 + 13) * 7);
        }
        // Release hands the memory over to the test, which frees it at the end of the round.
        const TDibHandle handle = dib.Release();
        const QImage image = DibPartToImage(handle, region);
        {
            // The view lives in a block of its own, so it is gone before the handle is freed
            // below.
            corvanel::DibView v(handle);
            ASSERT_TRUE(v.ok());
            ASSERT_EQ(image.format(), r.format);
            ASSERT_EQ(image.size(), region.size());
            for (int y = 0; y < region.height(); ++y) {
                // The DIB stores its bottom row first while the region counts from the top. Image
                // row 0 is picture row 1 and thus DIB row 5 - 1 - 1 = 3.
                const std::uint8_t* src = v.row(h - 1 - (region.top() + y));
                for (int x = 0; x < region.width(); ++x) {
                    const int sx = region.left() + x;
                    QRgb expected;
                    if (r.bits == 24) {
                        expected = qRgb(src[sx * 3 + 2], src[sx * 3 + 1], src[sx * 3]);
                    } else {
                        int index = 0;
                        // The leftmost pixel sits in the highest bits. At 1 bit, column 3 is bit 4
                        // of byte 0. At 4 bits, column 3 is odd and takes the low half of byte 1.
                        if (r.bits == 1)
                            index = (src[sx / 8] >> (7 - sx % 8)) & 1;
                        else if (r.bits == 4)
                            index = (sx & 1) ? src[sx / 2] & 0x0F : src[sx / 2] >> 4;
                        else
                            index = src[sx];
                        const RGBQUAD c = v.palette()[static_cast<size_t>(index)];
                        expected = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
                    }
                    // The alpha byte is set on both sides, so only red, green and blue are
                    // compared.
                    ASSERT_EQ(image.pixel(x, y) | 0xFF000000u, expected | 0xFF000000u) << x << "," << y;
                }
            }
        }
        // The table must be black then white even for the DIB whose index 0 is white. As the pixel
        // colours were checked above, its bits have to be inverted on the way.
        if (r.bits == 1 && std::string(r.name) != "1 bit, two colours") {
            // Black and white goes out as black-then-white bits, the table a
            // PDF writer takes as 1 bit.
            EXPECT_EQ(image.colorTable(), (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
        }
        GlobalFree(handle);
    }
}

TEST(DibPartToImage, NothingForAnEmptyOrOutsidePart)
{
    corvanel::NewDib dib(8, 8, 24, 3937, 3937);
    const TDibHandle handle = dib.Release();
    EXPECT_TRUE(DibPartToImage(handle, QRect()).isNull());
    EXPECT_TRUE(DibPartToImage(handle, QRect(8, 0, 4, 4)).isNull());
    // The region asks for columns and rows 6 to 9, but the picture ends at 7, so a 2 x 2 part
    // remains.
    EXPECT_EQ(DibPartToImage(handle, QRect(6, 6, 4, 4)).size(), QSize(2, 2));
    GlobalFree(handle);
    // A zero handle must give a null image as well, not a crash.
    EXPECT_TRUE(DibPartToImage(0, QRect(0, 0, 2, 2)).isNull());
}

}  // namespace
