// The files that ship beside the program are usable as they stand.
#include "platform/sandaro/sandaro.h"
#include "platform/win/dib.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

TEST(ShippedFiles, DefaultPictureIsAnA4PageWithItsResolution)
{
    // A default picture without resolution would ask the user for its size
    // at every new job.
    const TDibHandle h = ConvertJPGtoDIB(testsupport::SourceDir() + "/programfolder/DEFAULT.JPG");
    ASSERT_NE(h, 0u);
    const BITMAPINFOHEADER info = dib::GetInfoHeader(GlobalLock(h));
    GlobalUnlock(h);
    GlobalFree(h);
    EXPECT_EQ(info.biXPelsPerMeter, 3937);  // 100 dpi
    EXPECT_EQ(info.biYPelsPerMeter, 3937);
    // 210 x 297 mm at 100 dpi.
    EXPECT_EQ(info.biWidth, 827);
    EXPECT_EQ(info.biHeight, 1169);
}
