// Shared tools and process-wide values. See sharedtools.h.
#include "engine/sharedtools.h"

#include "platform/win/fileversion.h"
#include "platform/win/folders.h"
#include "platform/win/localetime.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"
#include "platform/win/registry.h"
#include "platform/win/stringtable.h"
#include "platform/win/uilanguage.h"

#include <QLocale>

#include <clocale>
#include <cmath>

// Process-wide values of the program and the small helpers that work from them. InitSharedTools
// fixes the language first, then derives the date style, the measurement unit and the placeholder
// words from it and from the registry. ReplacePlaceholders and LoadText read those globals on each
// call, so they depend on that initialisation: before it the placeholder words are empty and
// nothing in a text is replaced. The length, registry and font functions keep no state of their
// own. The numeric helpers report failure through -1 rather than through an exception.
std::uint8_t LanguageFlag = 0;
std::int32_t DateFormatIndex = 0;
std::int32_t MeasurementUnit = 0;
QString DefaultPictureName;
QString LiveDatePlaceholder;
QString LiveTimePlaceholder;
QString DatePlaceholder;
QString TimePlaceholder;

namespace {

std::int32_t nearestOrFail(double v)
{
    return win::NearestInt32(v).value_or(-1);
}

// Replaces every occurrence of word (any case) by replacement. Inserted text
// is never searched again, so a replacement that holds the word itself cannot
// loop; when the word is only removed, the search steps back far enough to
// find a word that the removal joined together.
QString replaceAll(QString text, const QString& word, const QString& replacement)
{
    // An empty word would be found at every position, so it counts as not present.
    if (word.isEmpty())
        return text;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive);
        if (at < 0)
            return text;
        text.replace(at, word.size(), replacement);
        // Removing "<DATE>" from "<DA<DATE>TE>" at position 3 leaves "<DATE>". The search resumes
        // at max(0, 3 - 6 + 1) = 0 and finds the joined word too.
        from = replacement.isEmpty() ? std::max<qsizetype>(0, at - word.size() + 1) : at + replacement.size();
    }
}

// Text for the date words in the style of DateFormatIndex: the platform's short date, abbreviated
// month or full month. English puts the month before the day, German the day first. An index
// outside 0..2 gives an empty text, which makes replaceAll remove the word.
QString dateText()
{
    const QDateTime now = win::Now();
    const QDate d = now.date();
    const QString day = QString::number(d.day());
    const QString year = QString::number(d.year()).rightJustified(4, u'0');
    switch (DateFormatIndex) {
    case 0:
        return win::ShortDateText(now);
    case 1:
        return LanguageFlag == 1 ? win::ShortMonthName(d.month()) + QStringLiteral(". ") + day + QStringLiteral(", ") + year
                                 : day + QStringLiteral(". ") + win::ShortMonthName(d.month()) + QStringLiteral(". ") + year;
    case 2:
        return LanguageFlag == 1 ? win::LongMonthName(d.month()) + u' ' + day + QStringLiteral(", ") + year
                                 : day + QStringLiteral(". ") + win::LongMonthName(d.month()) + u' ' + year;
    default:
        return {};
    }
}

}  // namespace

void InitSharedTools()
{
    // Must come first: the default unit and the placeholder words below depend on it. The query
    // installed next reads the flag at each call, so it follows a later change.
    LanguageFlag = 1;
    // What stands in for the platform's own texts speaks the program's language.
    win::SetUiLanguageQuery([] { return LanguageFlag == 1 ? win::UiLanguage::English : win::UiLanguage::German; });
    // Numbers: our formatting never uses the locale; keep the C library and
    // Qt's default locale on "." as well for anything else that formats.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

    const win::RegistryKey key(win::kProgramKey);

    const std::optional<std::int32_t> dateFormat = key.readInteger(QStringLiteral("Datumformat"));
    // Only a missing value or -1 falls back to 0. Other numbers are kept unchecked; dateText
    // answers those it does not know with an empty text.
    DateFormatIndex = (!dateFormat || *dateFormat == -1) ? 0 : *dateFormat;

    // A stored unit outside 0..1 takes the default of a missing one.
    const std::optional<std::int32_t> unit = key.readInteger(QStringLiteral("Masseinheit"));
    const std::int32_t missingUnit = LanguageFlag == 1 ? 1 : 0;
    // Missing and -1 differ: with English set, a missing unit gives 1 (inches), a stored -1 gives
    // 0 (centimetres), and a stored 7 is treated like a missing one.
    if (!unit)
        MeasurementUnit = missingUnit;
    else if (*unit == -1)
        MeasurementUnit = 0;
    else if (*unit == 0 || *unit == 1)
        MeasurementUnit = *unit;
    else
        MeasurementUnit = missingUnit;

    DefaultPictureName = QStringLiteral("DEFAULT.JPG");
    if (LanguageFlag == 1) {
        LiveDatePlaceholder = QStringLiteral("<ADATE>");
        LiveTimePlaceholder = QStringLiteral("<ATIME>");
        DatePlaceholder = QStringLiteral("<DATE>");
        TimePlaceholder = QStringLiteral("<TIME>");
    } else {
        LiveDatePlaceholder = QStringLiteral("<ADATUM>");
        LiveTimePlaceholder = QStringLiteral("<AUHRZEIT>");
        DatePlaceholder = QStringLiteral("<DATUM>");
        TimePlaceholder = QStringLiteral("<UHRZEIT>");
    }
}

std::int32_t PixelsToLength(std::int32_t pixels, std::int32_t dpi, std::int32_t unitKind)
{
    // The dpi test also keeps the division below from dividing by zero.
    if (unitKind != kUnitHundredthMM || dpi <= 0)
        return -1;
    // 150 pixels at 300 dpi are half an inch: 0.5 x 2540 = 1270 hundredths of a millimetre.
    return nearestOrFail(static_cast<double>(pixels) / dpi * 2540.0);
}

std::int32_t ConvertLength(std::int32_t value, std::int32_t fromKind, std::int32_t toKind)
{
    const bool known = (fromKind == kUnitHundredthMM || fromKind == kUnitThousandthInch) &&
                       (toKind == kUnitHundredthMM || toKind == kUnitThousandthInch);
    // Tested before the shortcut for equal kinds, so converting kind 7 to kind 7 also shows the
    // message and returns -1.
    if (!known) {
        win::MessageBox(nullptr, QStringLiteral("Einheit nicht unterstützt!"), QString(), win::MB_OK);
        return -1;
    }
    if (fromKind == toKind)
        return value;
    // A thousandth of an inch is 2.54 hundredths of a millimetre, so 2540 becomes 1000 here and
    // 1000 becomes 2540 below. Only the multiplication can leave the 32-bit range.
    if (fromKind == kUnitHundredthMM)
        return nearestOrFail(value / 2.54);
    return nearestOrFail(value * 2.54);
}

std::int32_t ReadRegInteger(const QString& name)
{
    return win::RegistryKey(win::kProgramKey).readInteger(name).value_or(-1);
}

void WriteRegInteger(const QString& name, std::int32_t value)
{
    win::RegistryKey(win::kProgramKey).writeInteger(name, value);
}

TRect ReadRegRect(const QString& prefix)
{
    const win::RegistryKey key(win::kProgramKey);
    TRect r;
    std::int32_t* fields[] = {&r.Left, &r.Right, &r.Top, &r.Bottom};
    const char* suffixes[] = {"-Left", "-Right", "-Top", "-Bottom"};
    // fields and suffixes run in parallel and must keep the same order. One missing value
    // invalidates the whole rectangle: if "-Top" is absent, Left is overwritten with -1 while
    // Right keeps what was read, so callers must test Left before using the rest.
    for (int i = 0; i < 4; ++i) {
        const std::optional<std::int32_t> v = key.readInteger(prefix + QLatin1String(suffixes[i]));
        if (!v) {
            r.Left = -1;
            return r;
        }
        *fields[i] = *v;
    }
    return r;
}

void WriteRegRect(const TRect& r, const QString& prefix)
{
    const win::RegistryKey key(win::kProgramKey);
    const std::pair<const char*, std::int32_t> values[] = {
        {"-Left", r.Left}, {"-Right", r.Right}, {"-Top", r.Top}, {"-Bottom", r.Bottom}};
    // The first failed write ends the loop; sides already written stay in the registry.
    for (const auto& [suffix, v] : values)
        if (!key.writeInteger(prefix + QLatin1String(suffix), v))
            return;
}

QFont TLogFont::toQFont() const
{
    QFont f(lfFaceName);
    // Height 0 means no size was given and leaves Qt's default, since setPixelSize needs a
    // positive number. The sign is dropped.
    if (lfHeight != 0)
        f.setPixelSize(std::abs(lfHeight));
    // Only two weights survive: 700 and above is bold, so 600 draws as normal.
    f.setWeight(lfWeight >= 700 ? QFont::Bold : QFont::Normal);
    f.setItalic(lfItalic != 0);
    f.setUnderline(lfUnderline != 0);
    f.setStrikeOut(lfStrikeOut != 0);
    f.setFixedPitch((lfPitchAndFamily & 3) == 1);
    return f;
}

TLogFont CreateRotatedFont(const QFont& font, TFontPitch pitch, std::int32_t angleDegrees)
{
    TLogFont lf;
    // pixelSize() is -1 for a font sized in points; such a font gets height 0, which toQFont reads
    // as no size.
    lf.lfHeight = font.pixelSize() > 0 ? -font.pixelSize() : 0;
    lf.lfWidth = 0;
    // 90 degrees are stored as 900; angleDegrees() divides by ten again.
    lf.lfEscapement = angleDegrees * 10;
    lf.lfOrientation = 0;
    lf.lfWeight = font.bold() ? 700 : 400;
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    lf.lfCharSet = 1;
    // toQFont reads these low two bits back: 1 is fixed pitch, while 2 and 0 are not.
    lf.lfPitchAndFamily = pitch == TFontPitch::Variable ? 2 : pitch == TFontPitch::Fixed ? 1 : 0;
    lf.lfFaceName = font.family().left(31);
    return lf;
}

QString ProgramFolder()
{
    return win::ProgramFolderPath();
}

std::uint32_t GetFileVersion(const QString& fileName, std::uint32_t& ls)
{
    const std::optional<win::FileVersion> v = win::ReadFileVersion(fileName);
    if (!v)
        return 0;
    ls = v->ls;
    return v->ms;
}

QString SizeToText(std::int32_t bytes)
{
    double k = bytes / 1024.0;
    QString unit = QStringLiteral(" KByte");
    // Strictly greater, so exactly 1048576 bytes still reads as 1024 KByte.
    if (k > 1024.0) {
        k /= 1024.0;
        unit = QStringLiteral(" MByte");
    }
    // Five significant digits first, then two decimals.
    if (k != 0.0) {
        // digits counts the places before the decimal point. For 1040000 bytes k is 1015.625,
        // digits 4 and scale 10, so k becomes 10156 / 10 = 1015.6 and ends as "1015.60 KByte".
        // Zero is kept out because it has no logarithm.
        const int digits = static_cast<int>(std::floor(std::log10(std::fabs(k)))) + 1;
        const double scale = std::pow(10.0, 5 - digits);
        k = std::nearbyint(k * scale) / scale;
    }
    return win::FormatFixed(win::RoundTo2(k), 2) + unit;
}

QString ReplacePlaceholders(const QString& text, bool live)
{
    QString s = text;
    // Only one trailing line break goes; a text ending in two keeps the first.
    if (s.endsWith(QStringLiteral("\r\n")))
        s.chop(2);
    const QString date = dateText();
    const QString time = win::ShortTimeText(win::Now());
    // Without live, "<ADATE>" stays in the text for a later call: the plain word "<DATE>" does not
    // occur inside it because of its leading "<".
    if (live) {
        s = replaceAll(s, LiveDatePlaceholder, date);
        s = replaceAll(s, LiveTimePlaceholder, time);
    }
    s = replaceAll(s, DatePlaceholder, date);
    s = replaceAll(s, TimePlaceholder, time);
    return s;
}

QString LoadText(int number)
{
    // English texts sit 1000 above the German ones: number 12 is looked up as 1012.
    const int id = LanguageFlag == 1 ? number + 1000 : number;
    return win::StringTableText(id).value_or(QString()).left(500);
}

int ShowTextMessage(int number, unsigned flags)
{
    return win::MessageBox(nullptr, LoadText(number), QStringLiteral("Tessolan 2000"), flags);
}
