// The options, picture-settings, overlay and tile records against Python's
// struct reading of the documented layouts.
#include "engine/copyoptions.h"
#include "engine/jobrecords.h"
#include "tests/engine/pyrecords.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Holds the binary copy-option, picture-setting, overlay and tile records to a byte layout that
// pyrecords packs and unpacks independently. For the first three, one helper gives the sample as
// JSON and another gives the same values as a C++ struct, so the two must be changed together. The
// layout tests compare our bytes with the packed JSON, then read each side's bytes with the other
// side's reader. The range tests spoil one JSON field at a time, pack it and decode it, to show
// whether a stored value is kept, replaced by a default, cut, or makes the whole record fail. The
// record sizes 274, 58, 320 and 16 are written into the span types, so a change of layout has to
// be made here as well.
QJsonObject formatJson(const QString& name, int w, int h, int g)
{
    return {{"Name", name}, {"Width", w}, {"Height", h}, {"AspectGroup", g}};
}

// Nearly all values differ from the defaults the decoder falls back to, for example 7 copies
// against 1 and sliders at 10 to 40 against 50. A field that was skipped or reset therefore shows
// up as a difference.
QJsonObject optionsJson()
{
    return {{"Mirror", 1},          {"Rotate", 1},          {"ColorDepth", 3},      {"Quality", 2},
            {"Reserved", "00000000"},
            {"OriginalFormat", formatJson("A4 (210 x 297 mm)", 21000, 29700, 1)},
            {"CopyFormat", formatJson("A5 (148 x 210 mm)", 14800, 21000, 1)},
            {"Copies", 7},          {"Collate", 1},         {"PrintableArea", 1},   {"Poster", 1},
            {"SheetsAcross", 3},    {"SheetsDown", 2},      {"OriginalFixed", 1},   {"OriginalLocked", 0},
            {"CopyFixed", 1},       {"CopyLocked", 1},      {"BrightnessValue", 10}, {"ContrastValue", 20},
            {"SaturationValue", 30}, {"GammaValue", 40},    {"SharpnessValue", 100}, {"PictureFormat", 3}};
}

// Must describe the same record as optionsJson(). OriginalLocked and the reserved bytes are not
// set here, so the comparison also relies on their defaults being the zeros that the JSON spells
// out.
TCopyOptions sampleCopyOptions()
{
    TCopyOptions o;
    o.Mirror = 1;
    o.Rotate = 1;
    o.ColorDepth = 3;
    o.Quality = 2;
    o.OriginalFormat.setName(QStringLiteral("A4 (210 x 297 mm)"));
    o.OriginalFormat.Width = 21000;
    o.OriginalFormat.Height = 29700;
    o.OriginalFormat.AspectGroup = 1;
    o.CopyFormat.setName(QStringLiteral("A5 (148 x 210 mm)"));
    o.CopyFormat.Width = 14800;
    o.CopyFormat.Height = 21000;
    o.CopyFormat.AspectGroup = 1;
    o.Copies = 7;
    o.Collate = 1;
    o.PrintableArea = 1;
    o.Poster = 1;
    o.SheetsAcross = 3;
    o.SheetsDown = 2;
    o.OriginalFixed = 1;
    o.CopyFixed = 1;
    o.CopyLocked = 1;
    o.BrightnessValue = 10;
    o.ContrastValue = 20;
    o.SaturationValue = 30;
    o.GammaValue = 40;
    o.SharpnessValue = 100;
    o.PictureFormat = 3;
    return o;
}

// Three directions are needed: equal bytes prove the encoder, unpacking our bytes names the field
// that differs, and decoding the other side's bytes proves the decoder without help from our
// encoder.
TEST(CopyOptionsRecord, EncoderMatchesPythonLayoutBothWays)
{
    const TCopyOptions o = sampleCopyOptions();
    const auto ours = o.encode();
    const auto theirs = pyrecords::Pack(QStringLiteral("options"), optionsJson());
    // Has to stop the test when it fails: the three-iterator std::equal below reads as many bytes
    // from theirs as ours has, and a span of fixed extent 274 may only be built over exactly 274
    // bytes.
    ASSERT_EQ(theirs.size(), TCopyOptions::kRecordSize);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
    EXPECT_EQ(pyrecords::Unpack(QStringLiteral("options"), ours).object(), optionsJson());
    EXPECT_EQ(TCopyOptions::decode(std::span<const std::uint8_t, 274>(theirs.data(), 274)), o);
}

// Each row overwrites one field of the valid sample and names the value that decoding must give.
// Rows just inside a limit stand beside rows just outside it: 999 copies are kept and 1000 become
// 1, 6 sheets are kept and 7 become 1.
TEST(CopyOptionsRecord, ValuesOutOfRangeTakeDefaults)
{
    struct Case {
        const char* field;
        QJsonValue stored;
        std::function<bool(const TCopyOptions&)> check;
    };
    // The fallback is not zero throughout: ColorDepth, Copies and the sheet counts go to 1, the
    // sliders to 50 and PictureFormat to 4. A paper format with one bad number is replaced as a
    // whole by PaperFormats[0], so the good height of 29700 beside a width of -1 is dropped too.
    const std::vector<Case> cases = {
        {"Mirror", 2, [](const TCopyOptions& o) { return o.Mirror == 0; }},
        {"Rotate", 255, [](const TCopyOptions& o) { return o.Rotate == 0; }},
        {"ColorDepth", 0, [](const TCopyOptions& o) { return o.ColorDepth == 1; }},
        {"ColorDepth", 5, [](const TCopyOptions& o) { return o.ColorDepth == 1; }},
        {"Quality", 4, [](const TCopyOptions& o) { return o.Quality == 0; }},
        {"Copies", 0, [](const TCopyOptions& o) { return o.Copies == 1; }},
        {"Copies", -5, [](const TCopyOptions& o) { return o.Copies == 1; }},
        {"Copies", 1000, [](const TCopyOptions& o) { return o.Copies == 1; }},
        {"Copies", 999, [](const TCopyOptions& o) { return o.Copies == 999; }},
        {"Collate", 7, [](const TCopyOptions& o) { return o.Collate == 0; }},
        {"SheetsAcross", 7, [](const TCopyOptions& o) { return o.SheetsAcross == 1; }},
        {"SheetsDown", 0, [](const TCopyOptions& o) { return o.SheetsDown == 1; }},
        {"SheetsDown", 6, [](const TCopyOptions& o) { return o.SheetsDown == 6; }},
        {"CopyLocked", 9, [](const TCopyOptions& o) { return o.CopyLocked == 0; }},
        {"BrightnessValue", 101, [](const TCopyOptions& o) { return o.BrightnessValue == 50; }},
        {"GammaValue", -1, [](const TCopyOptions& o) { return o.GammaValue == 50; }},
        {"SharpnessValue", std::numeric_limits<std::int32_t>::min(),
         [](const TCopyOptions& o) { return o.SharpnessValue == 50; }},
        {"PictureFormat", 5, [](const TCopyOptions& o) { return o.PictureFormat == 4; }},
        {"OriginalFormat", formatJson("Bad", -1, 29700, 1),
         [](const TCopyOptions& o) { return o.OriginalFormat == PaperFormats[0]; }},
        {"CopyFormat", formatJson("Huge", 21000, 2000000000, 1),
         [](const TCopyOptions& o) { return o.CopyFormat == PaperFormats[0]; }},
        {"CopyFormat", formatJson("Group", 21000, 29700, -3),
         [](const TCopyOptions& o) { return o.CopyFormat == PaperFormats[0]; }},
    };
    for (const Case& c : cases) {
        // Starts from a fresh sample for every row, so that one row's bad value cannot reach the
        // next.
        QJsonObject v = optionsJson();
        v[QString::fromLatin1(c.field)] = c.stored;
        const auto bytes = pyrecords::Pack(QStringLiteral("options"), v);
        ASSERT_EQ(bytes.size(), 274u);
        const TCopyOptions o = TCopyOptions::decode(std::span<const std::uint8_t, 274>(bytes.data(), 274));
        EXPECT_TRUE(c.check(o)) << c.field << " = " << c.stored.toVariant().toString().toStdString();
        // The other fields are untouched by one bad value.
        if (std::string(c.field) != "Copies") {
            // The sample's 7 copies serve as the witness that a bad field does not reset its
            // neighbours. The Copies rows are left out because they change this very field.
            EXPECT_EQ(o.Copies, 7) << c.field;
        }
    }
}

// Stores a length of 250 beside a two-letter name. The decoder has to limit the length to 100
// instead of refusing the format, and the width read afterwards shows that the rest of the format
// is still taken from the record.
TEST(CopyOptionsRecord, NameLengthBeyondHundredIsCut)
{
    QJsonObject v = optionsJson();
    QJsonObject f = formatJson("A4", 21000, 29700, 1);
    f["NameLength"] = 250;
    v["CopyFormat"] = f;
    const auto bytes = pyrecords::Pack(QStringLiteral("options"), v);
    const TCopyOptions o = TCopyOptions::decode(std::span<const std::uint8_t, 274>(bytes.data(), 274));
    EXPECT_EQ(o.CopyFormat.NameLength, 100);
    EXPECT_EQ(o.CopyFormat.Width, 21000);
}

QJsonObject dibJson()
{
    return {{"OriginX", 1200},         {"OriginY", -300},        {"FrameOnly", 1},
            {"ScanAdjusted", 1},       {"ScanBrightness", 0.25}, {"ScanContrast", 1.5},
            {"BrightnessFactor", -0.5}, {"ContrastFactor", 2.0}, {"SaturationFactor", 0.75},
            {"GammaExponent", 1.25},   {"SharpnessFactor", 3.0}, {"BrightnessValue", 0},
            {"ContrastValue", 100},    {"SaturationValue", 25},  {"GammaValue", 75},
            {"SharpnessValue", 60}};
}

// The struct side of dibJson(), field for field; a value changed in one has to be changed in the
// other.
TDIBSettings sampleSettings()
{
    TDIBSettings s;
    s.OriginX = 1200;
    s.OriginY = -300;
    s.FrameOnly = 1;
    s.ScanAdjusted = 1;
    s.ScanBrightness = 0.25f;
    s.ScanContrast = 1.5f;
    s.BrightnessFactor = -0.5f;
    s.ContrastFactor = 2.0f;
    s.SaturationFactor = 0.75f;
    s.GammaExponent = 1.25f;
    s.SharpnessFactor = 3.0f;
    s.BrightnessValue = 0;
    s.ContrastValue = 100;
    s.SaturationValue = 25;
    s.GammaValue = 75;
    s.SharpnessValue = 60;
    return s;
}

// Unpacking "dib" gives an array of records, unlike "options" and "overlay", so the single record
// is taken from index 0.
TEST(DibSettingsRecord, EncoderMatchesPythonLayoutBothWays)
{
    const auto ours = EncodeDibSettings(sampleSettings());
    const auto theirs = pyrecords::Pack(QStringLiteral("dib"), dibJson());
    ASSERT_EQ(theirs.size(), kDibSettingsSize);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
    EXPECT_EQ(pyrecords::Unpack(QStringLiteral("dib"), ours).array().at(0).toObject(), dibJson());
    EXPECT_EQ(DecodeDibSettings(std::span<const std::uint8_t, 58>(theirs.data(), 58)), sampleSettings());
}

TEST(DibSettingsRecord, ValuesOutOfRangeTakeDefaults)
{
    const TDIBSettings def;
    // Packs the valid sample with one field replaced and decodes it, so each check below sees a
    // single bad value in an otherwise good record.
    auto decodeWith = [](const char* field, QJsonValue v) {
        QJsonObject o = dibJson();
        o[QString::fromLatin1(field)] = v;
        auto bytes = pyrecords::Pack(QStringLiteral("dib"), o);
        return DecodeDibSettings(std::span<const std::uint8_t, 58>(bytes.data(), 58));
    };
    EXPECT_EQ(decodeWith("FrameOnly", 2).FrameOnly, 0);
    EXPECT_EQ(decodeWith("ScanAdjusted", 200).ScanAdjusted, 0);
    EXPECT_EQ(decodeWith("BrightnessValue", 101).BrightnessValue, 50);
    EXPECT_EQ(decodeWith("SharpnessValue", -1).SharpnessValue, 50);
    EXPECT_EQ(decodeWith("OriginX", 2000000000).OriginX, 0);
    // A control: 2.0 is in range and must come through unchanged, which shows that the factors are
    // not simply reset to their defaults.
    EXPECT_EQ(decodeWith("ContrastFactor", 2.0).ContrastFactor, 2.0f);

    // NaN and infinity cannot be spelt in JSON: patch their bytes into the record.
    auto bytes = pyrecords::Pack(QStringLiteral("dib"), dibJson());
    const std::uint8_t nan[4] = {0x00, 0x00, 0xC0, 0x7F};
    const std::uint8_t inf[4] = {0x00, 0x00, 0x80, 0xFF};
    // Offset 26 is SaturationFactor: two 4-byte origins, two flag bytes and four 4-byte floats
    // come before it, 8 + 2 + 16. GammaExponent follows at 30. A field inserted ahead of them
    // would move both offsets.
    std::copy(std::begin(nan), std::end(nan), bytes.begin() + 26);
    std::copy(std::begin(inf), std::end(inf), bytes.begin() + 30);
    const TDIBSettings s = DecodeDibSettings(std::span<const std::uint8_t, 58>(bytes.data(), 58));
    EXPECT_EQ(s.SaturationFactor, def.SaturationFactor);
    EXPECT_EQ(s.GammaExponent, def.GammaExponent);
    // The float right behind the two patched ones, at offset 34, keeps its stored 3.0: a value
    // that is not finite costs only its own field.
    EXPECT_EQ(s.SharpnessFactor, 3.0f);
}

// Kind 3 and FontStyle 5 are the stored numbers for okText and for bold with underline, which
// sampleOverlay() spells with the program's constants. The accented letter carries the font name
// beyond ASCII.
QJsonObject overlayJson()
{
    return {{"Rect", QJsonArray{100, 200, 5000, 3000}},
            {"Kind", 3},
            {"Color", 0x00FFEEDD},
            {"Border", 10},
            {"FontName", QStringLiteral("Times New Roman \u00e9")},
            {"FontSize", 36},
            {"FontStyle", 5},
            {"FontColor", 0x000000FF},
            {"Rotation", 270},
            {"Alignment", 2}};
}

// Written with the named constants on purpose of comparison: if okText or a font style bit changed
// its number, the bytes would no longer match overlayJson().
TOverlayRecord sampleOverlay()
{
    TOverlayRecord r;
    r.Rect = {100, 200, 5000, 3000};
    r.Kind = okText;
    r.Color = 0x00FFEEDD;
    r.Border = 10;
    r.FontName = QStringLiteral("Times New Roman \u00e9");
    r.FontSize = 36;
    r.FontStyle = fsBold | fsUnderline;
    r.FontColor = 0xFF;
    r.Rotation = 270;
    r.Alignment = 2;
    return r;
}

TEST(OverlayRecord, EncoderMatchesPythonLayoutBothWays)
{
    const auto ours = EncodeOverlayRecord(sampleOverlay());
    const auto theirs = pyrecords::Pack(QStringLiteral("overlay"), overlayJson());
    ASSERT_EQ(theirs.size(), kOverlayRecordSize);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
    EXPECT_EQ(pyrecords::Unpack(QStringLiteral("overlay"), ours).object(), overlayJson());
    const auto back = DecodeOverlayRecord(std::span<const std::uint8_t, 320>(theirs.data(), 320));
    // Decoding an overlay gives an optional, since a record can be refused, so it has to be
    // checked before it is dereferenced.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sampleOverlay());
}

TEST(OverlayRecord, RunTimeReferencesAreIgnoredAndLongNamesCut)
{
    QJsonObject v = overlayJson();
    // The cast picks one QJsonValue constructor, as a plain unsigned literal would be ambiguous,
    // and keeps the number positive.
    v["FontRef"] = static_cast<qint64>(0xDEADBEEF);
    auto bytes = pyrecords::Pack(QStringLiteral("overlay"), v);
    const auto back = DecodeOverlayRecord(std::span<const std::uint8_t, 320>(bytes.data(), 320));
    ASSERT_TRUE(back);
    // The sample leaves FontRef out, so equality here means that the stored reference had no
    // influence on the decoded overlay.
    EXPECT_EQ(*back, sampleOverlay());

    TOverlayRecord r = sampleOverlay();
    r.FontName = QString(300, QLatin1Char('x'));
    const auto enc = EncodeOverlayRecord(r);
    // Byte 28 holds the length of the font name. A single byte counts to 255 at most, so the 300
    // characters are cut to 255 and not wrapped round to 44.
    EXPECT_EQ(enc[28], 255);
    EXPECT_EQ(DecodeOverlayRecord(enc)->FontName, QString(255, QLatin1Char('x')));
}

// Two outcomes are told apart. A bad colour, border, font value, rotation or alignment falls back
// to a default and the overlay survives, while an unknown kind or an unusable rectangle makes
// decoding return nothing.
TEST(OverlayRecord, ValuesOutOfRangeTakeDefaultsOrFail)
{
    struct Case {
        const char* field;
        QJsonValue stored;
        int kind;
        std::function<bool(const std::optional<TOverlayRecord>&)> check;
    };
    // Wraps a check on the record so that an empty optional counts as a failed check and is never
    // dereferenced.
    auto is = [](auto pred) { return [pred](const std::optional<TOverlayRecord>& r) { return r && pred(*r); }; };
    // The fallback colour depends on the kind: kind 3 goes to -1, kind 1 to RGB(255, 255, 0). The
    // rectangles fail for two reasons, the first because its right edge 100 lies left of 500, the
    // second because a coordinate is too large.
    const std::vector<Case> cases = {
        {"Color", 0x01000000, 3, is([](const TOverlayRecord& r) { return r.Color == -1; })},
        {"Color", -2, 1, is([](const TOverlayRecord& r) { return r.Color == RGB(255, 255, 0); })},
        {"Color", -1, 2, is([](const TOverlayRecord& r) { return r.Color == -1; })},
        {"Border", 21, 3, is([](const TOverlayRecord& r) { return r.Border == 0; })},
        {"Border", -1, 3, is([](const TOverlayRecord& r) { return r.Border == 0; })},
        {"FontSize", 0, 3, is([](const TOverlayRecord& r) { return r.FontSize == 24; })},
        {"FontSize", 100000, 3, is([](const TOverlayRecord& r) { return r.FontSize == 24; })},
        {"FontStyle", 16, 3, is([](const TOverlayRecord& r) { return r.FontStyle == 0; })},
        {"FontColor", -1, 3, is([](const TOverlayRecord& r) { return r.FontColor == 0; })},
        {"Rotation", 45, 3, is([](const TOverlayRecord& r) { return r.Rotation == 0; })},
        {"Rotation", 180, 3, is([](const TOverlayRecord& r) { return r.Rotation == 180; })},
        {"Alignment", 3, 3, is([](const TOverlayRecord& r) { return r.Alignment == 0; })},
        {"Kind", 0, 0, [](const std::optional<TOverlayRecord>& r) { return !r; }},
        {"Kind", 4, 4, [](const std::optional<TOverlayRecord>& r) { return !r; }},
        {"Rect", QJsonArray{500, 0, 100, 100}, 3, [](const std::optional<TOverlayRecord>& r) { return !r; }},
        {"Rect", QJsonArray{0, 0, 2000000000, 100}, 3,
         [](const std::optional<TOverlayRecord>& r) { return !r; }},
    };
    for (const Case& c : cases) {
        QJsonObject v = overlayJson();
        // Kind is written before the tested field, so in the Kind rows the stored value has the
        // last word.
        v["Kind"] = c.kind;
        v[QString::fromLatin1(c.field)] = c.stored;
        auto bytes = pyrecords::Pack(QStringLiteral("overlay"), v);
        EXPECT_TRUE(c.check(DecodeOverlayRecord(std::span<const std::uint8_t, 320>(bytes.data(), 320))))
            << c.field << " kind " << c.kind;
    }
}

// Takes a live overlay through its record and the encoded bytes. The text lines and the screen
// bitmap have no place in the record, so the line set here must be gone at the end while the
// geometry and font return.
TEST(OverlayRecord, ObjectToRecordAndBack)
{
    TOverlayObject o;
    o.Rect = {1, 2, 3000, 4000};
    o.Kind = okText;
    o.Color = -1;
    o.Border = 5;
    o.Font.Name = QStringLiteral("Arial");
    o.Font.Size = 24;
    o.Font.Style = fsItalic;
    o.Font.Color = 0x123456;
    o.Rotation = 90;
    o.Alignment = 1;
    o.Lines = QStringList{QStringLiteral("kept apart")};
    const TOverlayRecord r = OverlayRecordFrom(o);
    const TOverlayObject back = OverlayObjectFrom(*DecodeOverlayRecord(EncodeOverlayRecord(r)));
    EXPECT_EQ(back.Rect, o.Rect);
    EXPECT_EQ(back.Font, o.Font);
    EXPECT_EQ(back.Rotation, 90);
    EXPECT_EQ(back.Alignment, 1);
    EXPECT_EQ(back.Border, 5);
    EXPECT_TRUE(back.Lines.isEmpty());
    EXPECT_TRUE(back.ScreenBitmap.isNull());
}

TEST(TileRecords, MatchPythonLayout)
{
    // The negative left edge shows that coordinates are stored with their sign.
    const std::vector<TRect> tiles = {{0, 0, 21000, 29700}, {-5, 7, 100, 200}};
    const auto ours = EncodeTiles(tiles);
    const QJsonArray expected{QJsonArray{0, 0, 21000, 29700}, QJsonArray{-5, 7, 100, 200}};
    EXPECT_EQ(pyrecords::Unpack(QStringLiteral("tiles"), ours).array(), expected);
    // Tiles are packed one after another without a header, four 4-byte coordinates each, so the
    // second starts at byte 16.
    EXPECT_EQ(DecodeTile(std::span<const std::uint8_t, 16>(ours.data() + 16, 16)), tiles[1]);
    EXPECT_TRUE(IsSaneRect(tiles[0]));
    // Refused because the right edge, 5, lies left of the left edge, 10. The next check goes one
    // past the largest coordinate allowed.
    EXPECT_FALSE(IsSaneRect({10, 0, 5, 5}));
    EXPECT_FALSE(IsSaneRect({0, 0, 5, kMaxCoordinate + 1}));
}

}  // namespace
