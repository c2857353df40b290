// Built-in paper formats and colour presets. See paperformats.h.
#include "engine/paperformats.h"

#include "engine/sharedtools.h"
#include "platform/win/bytes.h"
#include "platform/win/codepage.h"

#include <algorithm>

// Keeps the paper formats and colour presets as constant rows, each with an English and a German
// name, and fills the two working tables from them. Until InitDeviceTables has run with a language
// flag of 0 or 1, the tables hold empty names and the formats zero sizes. Each such run replaces
// the entries whole, so changes made to them in between are lost. A format carries its name as a
// length and fixed Windows-1252 bytes; setName and name convert it from and to text, encode and
// decode move it to and from the stored record.
std::array<TPaperFormat, kPaperFormatCount> PaperFormats{};
std::array<TColorPreset, kColorPresetCount> ColorPresets{};

namespace {

// The names are UTF-8 literals, so an umlaut takes two bytes here and one after setName. Sizes are
// in 1/100 mm: 14850 is 148.5 mm.
struct FormatRow {
    const char* english;
    const char* german;
    std::int32_t width;
    std::int32_t height;
    std::int32_t group;
};

// Group 9 holds the landscape formats and Folio; every other non-zero group
// holds one page ratio.
constexpr FormatRow kFormats[kPaperFormatCount] = {
    {"free", "frei", 21000, 29700, 0},
    {"A4 (210 x 297 mm)", "A4 (210 x 297 mm)", 21000, 29700, 1},
    {"A5 (148 x 210 mm)", "A5 (148 x 210 mm)", 14800, 21000, 1},
    {"A5 landscape (210 x 148 mm)", "A5 quer (210 x 148 mm)", 21000, 14800, 9},
    {"A6 (105 x 148,5 mm)", "A6 (105 x 148,5 mm)", 10500, 14850, 1},
    {"A6 landscape (148,5 x 105 mm)", "A6 quer (148,5 x 105 mm)", 14850, 10500, 9},
    {"B5 (182 x 257 mm)", "B5 (182 x 257 mm)", 18200, 25700, 1},
    {"Letter (8 1/2 x 11)", "Letter (215 x 279 mm)", 21590, 27940, 2},
    {"Letter landscape (11 x 8 1/2)", "Letter quer (279 x 215 mm)", 27940, 21590, 9},
    {"Legal (8 1/2 x 11)", "Legal (215 x 355 mm)", 21590, 35560, 3},
    {"Executive (7 1/4 x 10 1/2)", "Executive (184 x 266 mm)", 18420, 26670, 4},
    {"Folio (8 1/2 x 13)", "Folio (215 x 330 mm)", 21590, 33020, 9},
    {"Card 1 (101 x 152 mm)", "Karte 1 (101 x 152 mm)", 10160, 15240, 5},
    {"Card 2 (127 x 203 mm)", "Karte 2 (127 x 203 mm)", 12700, 20320, 6},
    {"CD-ROM Booklet (121 x 120 mm)", "CD-Hülle Booklet (121 x 120 mm)", 12100, 12000, 7},
    {"CD-ROM Inlaycard (138 x 118 mm)", "CD-Hülle Inlaycard (138 x 118 mm)", 13800, 11800, 8},
};

// The values follow the order of the fields in TColorPreset: brightness, contrast, colours, gamma,
// sharpness. Newspaper thus gets brightness 65, contrast 60 and sharpness 60 and leaves the other
// two at 50.
struct PresetRow {
    const char* english;
    const char* german;
    std::int32_t values[5];
};

constexpr PresetRow kPresets[kColorPresetCount] = {
    {"Standard", "Standard", {50, 50, 50, 50, 50}},
    {"Dark original", "Dunkle Vorlage", {70, 55, 50, 50, 50}},
    {"Bright original", "Helle Vorlage", {30, 55, 50, 50, 50}},
    {"Newspaper", "Tageszeitung", {65, 60, 50, 50, 60}},
    {"Recycling", "Recyclingpapier", {60, 45, 50, 70, 50}},
};

}  // namespace

QString TPaperFormat::name() const
{
    // NameLength can be set from outside and can hold up to 255, so it is limited here too, to
    // keep the read inside Name.
    const std::size_t n = std::min<std::size_t>(NameLength, kNameCapacity);
    return win::FromCp1252(reinterpret_cast<const char*>(Name.data()), static_cast<qsizetype>(n));
}

void TPaperFormat::setName(const QString& text)
{
    const QByteArray bytes = win::ToCp1252(text).left(kNameCapacity);
    // Without this, the tail of a longer old name would stay behind the new one, go into the
    // record and make operator== see a difference, as it compares the whole array.
    Name.fill(0);
    std::copy(bytes.begin(), bytes.end(), Name.begin());
    NameLength = static_cast<std::uint8_t>(bytes.size());
}

// 1 + 100 + 3 x 4 bytes give the 113 of the record. The order of the fields must stay the same as
// in decode.
std::array<std::uint8_t, TPaperFormat::kRecordSize> TPaperFormat::encode() const
{
    win::ByteWriter w;
    w.u8(NameLength);
    w.bytes(Name);
    w.i32(Width);
    w.i32(Height);
    w.i32(AspectGroup);
    std::array<std::uint8_t, kRecordSize> out{};
    std::copy(w.data().begin(), w.data().end(), out.begin());
    return out;
}

TPaperFormat TPaperFormat::decode(std::span<const std::uint8_t, kRecordSize> bytes)
{
    win::ByteReader r(bytes);
    TPaperFormat f;
    // A stored length of 200 becomes 100, so encoding the result again does not give back the same
    // first byte.
    f.NameLength = std::min<std::uint8_t>(r.u8(), kNameCapacity);
    const auto name = r.bytes(kNameCapacity);
    std::copy(name.begin(), name.end(), f.Name.begin());
    f.Width = r.i32();
    f.Height = r.i32();
    f.AspectGroup = r.i32();
    return f;
}

void InitDeviceTables()
{
    if (LanguageFlag != 0 && LanguageFlag != 1)
        return;
    const bool english = LanguageFlag == 1;
    for (int i = 0; i < kPaperFormatCount; ++i) {
        const FormatRow& row = kFormats[i];
        TPaperFormat f;
        f.setName(QString::fromUtf8(english ? row.english : row.german));
        f.Width = row.width;
        f.Height = row.height;
        f.AspectGroup = row.group;
        PaperFormats[i] = f;
    }
    for (int i = 0; i < kColorPresetCount; ++i) {
        const PresetRow& row = kPresets[i];
        ColorPresets[i] = TColorPreset{QString::fromUtf8(english ? row.english : row.german), row.values[0],
                                       row.values[1], row.values[2], row.values[3], row.values[4]};
    }
}
