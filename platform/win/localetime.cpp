// Locale dates from the C library. Qt's CLDR names are not used: they add
// a dot to some abbreviated month names, and the program writes its own dots.
#include "platform/win/localetime.h"

#include <clocale>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

#include <string>

namespace win {
namespace {

// Invalid until a test sets it, which Now() takes as a sign to use the real clock.
QDateTime fixedClock;

locale_t userTimeLocale()
{
    // Made once and kept for the life of the program, so a later change of the environment has no
    // effect. An environment naming an unknown locale falls back to "C".
    static locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

QString info(nl_item item)
{
    return QString::fromLocal8Bit(nl_langinfo_l(item, userTimeLocale()));
}

QString format(const std::string& pattern, const QDateTime& when)
{
    std::tm tm{};
    const QDate d = when.date();
    const QTime t = when.time();
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    // Qt counts Monday 1 to Sunday 7, struct tm Sunday 0 to Saturday 6; 7 % 7 turns Sunday into 0.
    tm.tm_wday = d.dayOfWeek() % 7;
    // Counted from 0 here and from 1 in Qt: 1 February is day 32 there and 31 here.
    tm.tm_yday = d.dayOfYear() - 1;
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    tm.tm_isdst = -1;
    char buf[256];
    const std::size_t n = strftime_l(buf, sizeof buf, pattern.c_str(), &tm, userTimeLocale());
    // strftime_l returns 0 when the text does not fit, and the length n then gives an empty string
    // instead of the undefined buffer.
    return QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
}

// The short time shows hours and minutes: the locale's time format without
// its seconds.
std::string shortTimePattern()
{
    std::string p = nl_langinfo_l(T_FMT, userTimeLocale());
    auto replace = [&p](const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text, so a replacement is never searched again.
        for (std::size_t at = p.find(from); at != std::string::npos; at = p.find(from, at + to.size()))
            p.replace(at, from.size(), to);
    };
    // The combined forms are spelled out first, already without seconds. "%H.%M.%S" becomes
    // "%H.%M", and "%I:%M:%S %p" keeps its "%p".
    replace("%T", "%H:%M");
    replace("%r", "%I:%M %p");
    replace(":%S", "");
    replace(".%S", "");
    return p.empty() ? std::string("%H:%M") : p;
}

}  // namespace

QDateTime Now()
{
    return fixedClock.isValid() ? fixedClock : QDateTime::currentDateTime();
}

void SetClockForTests(const QDateTime& fixed)
{
    fixedClock = fixed;
}

QString ShortMonthName(int month)
{
    // Outside 1..12 the sum below would name some other locale item. Month 3 gives ABMON_1 + 2,
    // which is ABMON_3.
    if (month < 1 || month > 12)
        return {};
    return info(static_cast<nl_item>(ABMON_1 + month - 1));
}

QString LongMonthName(int month)
{
    if (month < 1 || month > 12)
        return {};
    return info(static_cast<nl_item>(MON_1 + month - 1));
}

QString ShortDateText(const QDateTime& when)
{
    return format(nl_langinfo_l(D_FMT, userTimeLocale()), when);
}

QString ShortTimeText(const QDateTime& when)
{
    return format(shortTimePattern(), when);
}

}  // namespace win
