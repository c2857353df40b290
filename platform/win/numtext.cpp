// Number text with "." whatever the locale. See numtext.h.
#include "platform/win/numtext.h"

#include <cmath>
#include <limits>

namespace win {

// Converts between doubles, integers and text without consulting the locale. Input that cannot be
// represented gives an empty optional, so callers have to test the result before using it. The
// parsers check the text character by character and convert only what has passed.
// FormatFixedPrecision() builds on NearestInt64() for its rounding and on FormatFixed() for the
// text.
std::optional<std::int32_t> NearestInt32(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    // Rounding comes before the range check, so 2147483647.4 is accepted as 2147483647, while
    // 2147483647.5 goes to the even 2147483648 and is refused.
    const double r = std::nearbyint(v);  // default rounding mode: halves to even
    if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(r);
}

// The largest int64 has no exact double and would turn into 2^63 when converted, so the upper
// bound here is a literal compared with >=, unlike the 32-bit case.
std::optional<std::int64_t> NearestInt64(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double r = std::nearbyint(v);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

double RoundTo2(double v)
{
    if (!std::isfinite(v))
        return v;
    // A half-way case needs an exact product: 0.125 gives 12.5, then 12, so 0.12.
    return std::nearbyint(v * 100.0) / 100.0;
}

QString FormatFixed(double v, int decimals)
{
    // QString::number never uses the locale.
    return QString::number(v, 'f', decimals);
}

std::optional<double> ParseDecimal(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digit = [&](qsizetype k) { return k < n && text[k] >= u'0' && text[k] <= u'9'; };
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Counts digits on both sides of the point, so "5." and ".5" pass but "." and "+" do not.
    qsizetype digits = 0;
    while (digit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (digit(i)) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (!digit(i))
            return std::nullopt;
        while (digit(i))
            ++i;
    }
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double v = text.toString().toDouble(&ok);  // QString::toDouble is locale-free
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::int32_t> ParseInteger(QStringView text)
{
    QStringView t = text.trimmed();
    bool negative = false;
    if (!t.isEmpty() && (t[0] == u'-' || t[0] == u'+')) {
        negative = t[0] == u'-';
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t = t.mid(1);
    } else if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (QChar c : t) {
        int d;
        if (c >= u'0' && c <= u'9')
            d = c.unicode() - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c.unicode() - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c.unicode() - u'A' + 10;
        else
            return std::nullopt;
        value = value * base + d;
        // Checking after each digit keeps value far from overflowing 64 bits, however long the
        // text is.
        if (value > 0xFFFFFFFFll)
            return std::nullopt;
    }
    // Only unsigned hex wraps: $FFFFFFFF is 4294967295 - 4294967296 = -1, while decimal 4294967295
    // fails the range check below.
    if (base == 16 && !negative && value > std::numeric_limits<std::int32_t>::max())
        value -= 0x100000000ll;  // "$FFFFFFFF" is -1, as the original reads it
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

QString FormatFixedPrecision(double v, int precision, int decimals)
{
    if (std::isfinite(v) && v != 0.0 && precision > 0) {
        // Scales v so that its wanted digits stand before the point. For 21.59 at precision 3 the
        // exponent is 1 and the factor 10: 215.9 becomes 216, then 21.6. If the scaled value does
        // not fit 64 bits, v stays unrounded.
        const double factor = std::pow(10.0, (precision - 1) - std::floor(std::log10(std::fabs(v))));
        if (const std::optional<std::int64_t> digits = NearestInt64(v * factor))
            v = static_cast<double>(*digits) / factor;
    }
    return FormatFixed(v, decimals);
}

}  // namespace win
