/*
 * Checks the size arithmetic and the memory layout of bitmaps: a header of 40 bytes, then the
 * colour table, then rows padded to four bytes. Allocate returns a global memory handle, so the
 * block is locked for reading, then unlocked and freed.
 */
#include "platform/win/dib.h"

#include <gtest/gtest.h>

TEST(Dib, RowBytesArePaddedToFour)
{
    // A row takes whole 32-bit words: 33 pixels of 1 bit need two, so 8 bytes. A negative width
    // counts by its size, and the widest case needs a 64-bit result.
    const struct {
        std::int64_t width;
        std::uint32_t bits;
        std::uint64_t bytes;
    } cases[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {1, 4, 4}, {9, 4, 8}, {3, 8, 4}, {5, 8, 8},
                 {1, 24, 4}, {3, 24, 12}, {5, 24, 16}, {7, 16, 16}, {3, 32, 12}, {-3, 24, 12},
                 {2147483647, 32, 8589934588ull}};
    for (const auto& c : cases)
        EXPECT_EQ(dib::RowBytes(c.width, c.bits), c.bytes) << c.width << "x" << c.bits;
}

TEST(Dib, AllocateFillsTheHeaderAndLayout)
{
    const TDibHandle h = dib::Allocate(5, 3, 8, 11811, 11811);
    ASSERT_NE(h, 0u);
    const void* p = GlobalLock(h);
    const BITMAPINFOHEADER info = dib::GetInfoHeader(p);
    EXPECT_EQ(info.biSize, 40u);
    EXPECT_EQ(info.biWidth, 5);
    EXPECT_EQ(info.biHeight, 3);
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, 8);
    // 5 pixels of 8 bits pad to 8 bytes a row, times 3 rows.
    EXPECT_EQ(info.biSizeImage, 24u);
    EXPECT_EQ(info.biXPelsPerMeter, 11811);
    EXPECT_EQ(dib::ColorCount(info), 256u);
    EXPECT_EQ(dib::PixelOffset(info), 40u + 1024u);
    EXPECT_EQ(GlobalSize(h), 40u + 1024u + 24u);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(Dib, AllocateRefusesInsaneSizes)
{
    EXPECT_EQ(dib::Allocate(0, 10, 24), 0u);
    EXPECT_EQ(dib::Allocate(10, -1, 24), 0u);
    EXPECT_EQ(dib::Allocate(10, 10, 3), 0u);
    EXPECT_EQ(dib::Allocate(100000, 100000, 24), 0u);  // 30 GB
}

TEST(Dib, HeaderRoundTripsAndColoursSitBehindIt)
{
    std::uint8_t block[40 + 8] = {};
    BITMAPINFOHEADER h;
    h.biWidth = -7;
    h.biHeight = -9;
    h.biBitCount = 1;
    h.biClrUsed = 2;
    h.biXPelsPerMeter = 3937;
    dib::PutInfoHeader(block, h);
    EXPECT_EQ(dib::GetInfoHeader(block), h);
    EXPECT_EQ(block[0], 40);
    EXPECT_EQ(block[4], 0xF9);  // -7 little-endian
    // Entry 1 starts at 40 + 4 = 44, so its third byte is at 46.
    dib::PutColor(block, 1, RGBQUAD{1, 2, 3, 0});
    EXPECT_EQ(block[44], 1);
    EXPECT_EQ(block[46], 3);
    EXPECT_EQ(dib::GetColor(block, 1), (RGBQUAD{1, 2, 3, 0}));
    // Signs do not count: 7 pixels of 1 bit pad to 4 bytes, times 9 rows.
    EXPECT_EQ(dib::ImageBytes(h), 36u);
}
