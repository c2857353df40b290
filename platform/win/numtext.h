// Numbers as the program shows and reads them: "." as the decimal separator
// whatever the user's locale, and the one rounding rule of the system.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace win {

// Nearest integer, a value exactly half-way going to the even neighbour
// (2.5 -> 2, 3.5 -> 4). Empty for NaN, infinity or a value outside the range,
// so that no caller ever converts such a value.
std::optional<std::int32_t> NearestInt32(double v);
std::optional<std::int64_t> NearestInt64(double v);

// v rounded to two decimals: NearestInt(v * 100) / 100.
double RoundTo2(double v);

// Fixed-point text with the given number of decimals and ".".
QString FormatFixed(double v, int decimals);

// Fixed-point text of v rounded first to `precision` significant digits,
// then shown with `decimals` decimals ("29.70" for 29.7, "8.27" for 8.2677,
// "21.60" for 21.59 at precision 3 and 2 decimals).
QString FormatFixedPrecision(double v, int precision, int decimals);

// Strict decimal number: optional sign, digits with an optional "." part,
// optional exponent. No blanks, no "inf"/"nan", no hex, no ",".
std::optional<double> ParseDecimal(QStringView text);

// Integer in decimal, or hex with "$" or "0x" (as the INI files may hold);
// leading and trailing blanks allowed; empty outside the 32-bit range.
std::optional<std::int32_t> ParseInteger(QStringView text);

}  // namespace win
