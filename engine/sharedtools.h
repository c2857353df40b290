// Shared tools and process-wide values of the copier: language and units,
// length conversion, registry helpers, rotated fonts, the program folder,
// file versions, byte counts as text, date and time placeholders in stamp
// texts, and the numbered messages.
#pragma once

#include "platform/win/wintypes.h"

#include <QFont>
#include <QString>

#include <cstdint>

// 0 German, 1 English. Set to 1 at start; nothing sets it to 0.
extern std::uint8_t LanguageFlag;
// Date style of the placeholders, 0..2 (any other value removes date words).
extern std::int32_t DateFormatIndex;
// Unit of rulers and size displays: 0 centimetres, 1 inches.
extern std::int32_t MeasurementUnit;
extern QString DefaultPictureName;
extern QString LiveDatePlaceholder;
extern QString LiveTimePlaceholder;
extern QString DatePlaceholder;
extern QString TimePlaceholder;

// Unit kinds of lengths.
inline constexpr std::int32_t kUnitHundredthMM = 2;
inline constexpr std::int32_t kUnitThousandthInch = 4;

// Runs once at start, before any window exists.
void InitSharedTools();

// pixels / dpi x 2540 for unit kind 2; -1 for any other unit kind, a
// resolution of 0 or less, or a result outside the 32-bit range.
std::int32_t PixelsToLength(std::int32_t pixels, std::int32_t dpi, std::int32_t unitKind);
// Between unit kinds 2 and 4; -1 (after "Einheit nicht unterstützt!") for
// other kinds, -1 for a result outside the 32-bit range.
std::int32_t ConvertLength(std::int32_t value, std::int32_t fromKind, std::int32_t toKind);

// Integers and rectangles under the program's registry key. -1 (or Left -1)
// when missing or unreadable; write errors are ignored.
std::int32_t ReadRegInteger(const QString& name);
void WriteRegInteger(const QString& name, std::int32_t value);
TRect ReadRegRect(const QString& prefix);
void WriteRegRect(const TRect& r, const QString& prefix);

// The font description a text object is drawn with: the fields of the
// original's logical font record.
struct TLogFont {
    std::int32_t lfHeight = 0;      // negative: character height in pixels
    std::int32_t lfWidth = 0;
    std::int32_t lfEscapement = 0;  // tenths of a degree, counter-clockwise
    std::int32_t lfOrientation = 0;
    std::int32_t lfWeight = 400;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 1;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    QString lfFaceName;             // at most 31 characters

    // The Qt font for drawing; the caller rotates the painter by
    // -lfEscapement / 10 degrees.
    QFont toQFont() const;
    double angleDegrees() const { return lfEscapement / 10.0; }
};

enum class TFontPitch { Default, Variable, Fixed };

// font: family, height (negative = pixel height, as pixelSize() gives it
// negated), bold/italic/underline/strike-out; pitch as the font declares it.
TLogFont CreateRotatedFont(const QFont& font, TFontPitch pitch, std::int32_t angleDegrees);

// Folder of the program file with a trailing "/".
QString ProgramFolder();

// High 32 bits of the file version; the low ones into ls. 0 (ls untouched)
// for a file without version.
std::uint32_t GetFileVersion(const QString& fileName, std::uint32_t& ls);

// "1.50 KByte", "1.50 MByte".
QString SizeToText(std::int32_t bytes);

// Fills in the date and time placeholders; the live ones only when live is set.
QString ReplacePlaceholders(const QString& text, bool live);

// Numbered text in the language of LanguageFlag (cut at 500 characters; empty
// when there is no such text).
QString LoadText(int number);
// LoadText(number) in a box titled "Tessolan 2000"; returns the button id.
int ShowTextMessage(int number, unsigned flags);
