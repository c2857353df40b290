// The user's date and time conventions, from the C library's locale data
// (LC_TIME of the environment), and a clock that tests can set.
#pragma once

#include <QDateTime>
#include <QString>

namespace win {

QDateTime Now();
// Tests: a fixed moment for Now(); an invalid QDateTime goes back to the real clock.
void SetClockForTests(const QDateTime& fixed);

// Month 1..12 in the user's language.
QString ShortMonthName(int month);
QString LongMonthName(int month);

// The date and the time in the user's short formats.
QString ShortDateText(const QDateTime& when);
QString ShortTimeText(const QDateTime& when);

}  // namespace win
