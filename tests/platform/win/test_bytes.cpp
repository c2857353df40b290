/*
 * Checks that bytes are read in either order and written little-endian, and that the reader gives
 * back what the writer stored.
 */
#include "platform/win/bytes.h"

#include <gtest/gtest.h>

TEST(ByteReader, ReadsBothByteOrdersAndFailsAtTheEnd)
{
    const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    win::ByteReader le(data);
    EXPECT_EQ(le.u16(), 0x0201);
    EXPECT_EQ(le.u16(), 0x0403);
    EXPECT_TRUE(le.ok());
    EXPECT_EQ(le.u16(), 0);  // only one byte left
    EXPECT_FALSE(le.ok());
    EXPECT_EQ(le.u8(), 0);   // stays failed
    win::ByteReader be(data, true);
    EXPECT_EQ(be.u32(), 0x01020304u);
    // The data holds five bytes, so offset 6 lies past the end and the seek alone fails the
    // reader.
    be.seek(6);
    EXPECT_FALSE(be.ok());
}

TEST(ByteWriter, WritesLittleEndianFieldByField)
{
    win::ByteWriter w;
    w.i32(-2);
    w.u16(0x1234);
    w.u8(7);
    const std::vector<std::uint8_t> expect = {0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 7};
    EXPECT_EQ(w.data(), expect);
    win::ByteReader r(w.data());
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.u16(), 0x1234);
}
