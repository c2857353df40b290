/*
 * Converts between the single-byte code page and QString in both directions, including text the
 * code page cannot hold.
 */
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

TEST(Codepage1252, RoundTripsEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(win::ToCp1252(win::FromCp1252(all)), all);
}

TEST(Codepage1252, MapsTheTypographicRowAndUmlauts)
{
    EXPECT_EQ(win::FromCp1252(QByteArray("\x80\x84\x93\xE4\xDF", 5)), QString::fromUtf8("€„“äß"));
    EXPECT_EQ(win::ToCp1252(QString::fromUtf8("Größe €")), QByteArray("Gr\xF6\xDF" "e \x80"));
    // Each character without a code becomes one question mark, not one per UTF-8 byte.
    EXPECT_EQ(win::ToCp1252(QString::fromUtf8("日本")), QByteArray("??"));
}
