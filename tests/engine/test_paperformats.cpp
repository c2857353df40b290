/*
 * Checks the global tables of paper formats and colour presets, and the fixed-size record in which
 * a format is stored. InitDeviceTables fills both tables for the language in LanguageFlag, so the
 * flag has to be set before the call. The tables are shared by the whole program, and some tests
 * leave them German or empty; the fixture therefore loads the English ones again after each test.
 */
#include "engine/paperformats.h"
#include "engine/sharedtools.h"

#include <gtest/gtest.h>

class DeviceTables : public ::testing::Test {
protected:
    void TearDown() override
    {
        LanguageFlag = 1;
        InitDeviceTables();
    }
};

TEST_F(DeviceTables, EnglishTablesAfterStart)
{
    LanguageFlag = 1;
    InitDeviceTables();
    EXPECT_EQ(PaperFormats[0].name(), "free");
    EXPECT_EQ(PaperFormats[0].Width, 21000);
    EXPECT_EQ(PaperFormats[0].Height, 29700);
    EXPECT_EQ(PaperFormats[0].AspectGroup, 0);
    EXPECT_EQ(PaperFormats[9].name(), "Legal (8 1/2 x 11)");
    EXPECT_EQ(PaperFormats[9].Width, 21590);
    EXPECT_EQ(PaperFormats[9].Height, 35560);
    EXPECT_EQ(PaperFormats[9].AspectGroup, 3);
    EXPECT_EQ(PaperFormats[15].name(), "CD-ROM Inlaycard (138 x 118 mm)");
    EXPECT_EQ(ColorPresets[3].Name, "Newspaper");
    const TColorPreset& p = ColorPresets[3];
    EXPECT_EQ((std::array{p.Brightness, p.Contrast, p.Colors, p.Gamma, p.Sharpness}),
              (std::array{65, 60, 50, 50, 60}));
}

TEST_F(DeviceTables, GermanTablesShareSizesAndGroups)
{
    LanguageFlag = 1;
    InitDeviceTables();
    // A copy by value, since the next call overwrites the global table.
    const auto english = PaperFormats;
    LanguageFlag = 0;
    InitDeviceTables();
    EXPECT_EQ(PaperFormats[0].name(), "frei");
    EXPECT_EQ(PaperFormats[14].name(), QString::fromUtf8("CD-Hülle Booklet (121 x 120 mm)"));
    EXPECT_EQ(PaperFormats[14].Name[4], 0xFC);  // "ü" in Windows-1252
    EXPECT_EQ(ColorPresets[4].Name, "Recyclingpapier");
    for (int i = 0; i < kPaperFormatCount; ++i) {
        EXPECT_EQ(PaperFormats[i].Width, english[i].Width);
        EXPECT_EQ(PaperFormats[i].Height, english[i].Height);
        EXPECT_EQ(PaperFormats[i].AspectGroup, english[i].AspectGroup);
    }
}

TEST_F(DeviceTables, OtherLanguageValuesCopyNothing)
{
    // Emptied first, so that entries left alone can be told from entries filled again.
    PaperFormats = {};
    ColorPresets = {};
    LanguageFlag = 2;
    InitDeviceTables();
    EXPECT_EQ(PaperFormats[1].Width, 0);
    EXPECT_EQ(PaperFormats[1].NameLength, 0);
    EXPECT_TRUE(ColorPresets[0].Name.isEmpty());
}

TEST_F(DeviceTables, RecordRoundTripsByteForByte)
{
    LanguageFlag = 1;
    InitDeviceTables();
    for (const TPaperFormat& f : PaperFormats) {
        const auto bytes = f.encode();
        // One length byte, 100 name bytes and three 32-bit numbers: 1 + 100 + 12 = 113.
        ASSERT_EQ(bytes.size(), 113u);
        EXPECT_EQ(bytes[0], f.NameLength);
        // Width at offset 101, little-endian.
        EXPECT_EQ(bytes[101] | bytes[102] << 8 | bytes[103] << 16 | bytes[104] << 24, f.Width);
        const TPaperFormat back = TPaperFormat::decode(bytes);
        EXPECT_EQ(back, f);
        EXPECT_EQ(back.encode(), bytes);
    }
}

TEST_F(DeviceTables, StoredNameLengthOver100IsCut)
{
    std::array<std::uint8_t, 113> bytes{};
    bytes[0] = 250;
    bytes[1] = 'A';
    const TPaperFormat f = TPaperFormat::decode(bytes);
    EXPECT_EQ(f.NameLength, 100);
    // The length byte alone sets the size, so the zero bytes after the "A" count as characters.
    EXPECT_EQ(f.name().size(), 100);
}
