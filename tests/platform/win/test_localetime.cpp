/*
 * Checks the replaceable clock and the month names and short formats of the C locale.
 */
#include "platform/win/localetime.h"

#include <gtest/gtest.h>

TEST(LocaleTime, ClockCanBeSetForTests)
{
    const QDateTime fixed(QDate(2026, 3, 5), QTime(7, 8, 9));
    win::SetClockForTests(fixed);
    EXPECT_EQ(win::Now(), fixed);
    // An invalid time brings the running clock back.
    win::SetClockForTests(QDateTime());
    EXPECT_NE(win::Now(), fixed);
}

TEST(LocaleTime, CLocaleNamesAndFormats)
{
    // CTest runs every test program with LC_ALL=C.UTF-8.
    EXPECT_EQ(win::ShortMonthName(12), "Dec");
    EXPECT_EQ(win::LongMonthName(3), "March");
    // Months count from 1, so 0 and 13 lie just outside and give empty text.
    EXPECT_EQ(win::ShortMonthName(0), "");
    EXPECT_EQ(win::ShortMonthName(13), "");
    const QDateTime when(QDate(2026, 3, 5), QTime(17, 8, 9));
    EXPECT_EQ(win::ShortDateText(when), "03/05/26");
    EXPECT_EQ(win::ShortTimeText(when), "17:08");
}
