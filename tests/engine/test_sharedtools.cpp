/*
 * Pins down the results of the shared helpers: length and size conversion, registry values,
 * placeholder replacement, message texts, logical fonts, the program folder and file versions. The
 * settings that steer several of them, such as LanguageFlag, DateFormatIndex and the placeholder
 * words, are globals that outlive a test, so tests that rely on them run InitSharedTools first.
 * Message boxes are recorded instead of answered by hand: the answers are given in advance, and
 * the texts are compared afterwards.
 */
#include "engine/sharedtools.h"
#include "platform/win/fileversion.h"
#include "platform/win/localetime.h"
#include "platform/win/registry.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using testsupport::ScopedFolders;
using testsupport::ScopedMessageBoxes;

// Unit 2 is hundredths of a millimetre, pixels * 2540 / dpi, with exact halves going to the even
// neighbour: 1 pixel at 5080 dpi is 0.5 and gives 0, 3 pixels are 1.5 and give 2. Units 4 and 0, a
// dpi of zero or less and a result beyond 32 bits give -1. At 1 dpi, 845466 pixels still fit and
// one more does not.
TEST(PixelsToLength, Table)
{
    const struct {
        std::int32_t pixels, dpi, unit, expect;
    } cases[] = {
        {300, 300, 2, 2540}, {1, 3, 2, 847},     {1, 5080, 2, 0},   {3, 5080, 2, 2},  {-300, 300, 2, -2540},
        {300, 300, 4, -1},   {300, 300, 0, -1},  {300, 0, 2, -1},   {300, -300, 2, -1},
        {2147483647, 1, 2, -1},  // 5.4e12 does not fit
        {845466, 1, 2, 2147483640}, {845467, 1, 2, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PixelsToLength(c.pixels, c.dpi, c.unit), c.expect) << c.pixels << "/" << c.dpi << "/" << c.unit;
}

// From 4 to 2 the value is multiplied by 2.54, from 2 to 4 divided by it, then rounded: 21000 /
// 2.54 = 8267.7 gives 8268. Equal units return the value unchanged.
TEST(ConvertLength, Table)
{
    ScopedMessageBoxes none;
    const struct {
        std::int32_t value, from, to, expect;
    } cases[] = {
        {8500, 4, 2, 21590}, {21000, 2, 4, 8268}, {1, 4, 2, 3}, {500, 2, 2, 500}, {500, 4, 4, 500},
        {127, 2, 4, 50}, {381, 2, 4, 150},  // 150.0 exactly; 50.0 exactly
        {2147483647, 4, 2, -1}, {-2147483647 - 1, 4, 2, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertLength(c.value, c.from, c.to), c.expect) << c.value << " " << c.from << "->" << c.to;
    // Overflow reports -1 silently; a message box is kept for unsupported units.
    EXPECT_TRUE(none.shown().empty());
}

TEST(ConvertLength, UnsupportedUnitShowsItsMessage)
{
    // The pair 0, 0 shows that equal units do not excuse an unsupported one.
    for (auto [from, to] : {std::pair{3, 2}, std::pair{2, 3}, std::pair{0, 0}}) {
        // A fresh recorder for each pair, so the count of one below covers this call alone.
        ScopedMessageBoxes boxes({win::IDOK});
        EXPECT_EQ(ConvertLength(500, from, to), -1);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, QString::fromUtf8("Einheit nicht unterstützt!"));
        EXPECT_EQ(boxes.shown()[0].caption, "");
        EXPECT_EQ(boxes.shown()[0].flags, win::MB_OK);
    }
}

TEST(SizeToText, Table)
{
    const struct {
        std::int32_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 KByte"},          {1536, "1.50 KByte"},        {1048576, "1024.00 KByte"},
        {1572864, "1.50 MByte"},    {1048577, "1.00 MByte"},     {1023, "1.00 KByte"},
        {2147483647, "2048.00 MByte"}, {123456789, "117.74 MByte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeToText(c.bytes), c.text) << c.bytes;
}

TEST(Registry, IntegersAndRectangles)
{
    ScopedFolders folders;
    EXPECT_EQ(ReadRegInteger("Missing"), -1);
    WriteRegInteger("ZielFarbtiefe", 3);
    EXPECT_EQ(ReadRegInteger("zielfarbtiefe"), 3);

    // A rectangle is stored as separate integers, the given name plus -Left, -Top and so on. Left
    // == -1 tells the caller that there is no complete rectangle.
    EXPECT_EQ(ReadRegRect("TessolanF").Left, -1);
    WriteRegRect(TRect{10, 20, 300, 400}, "TessolanF");
    EXPECT_EQ(ReadRegRect("TessolanF"), (TRect{10, 20, 300, 400}));

    // Only -Left and -Right stored: no rectangle.
    WriteRegInteger("Half-Left", 1);
    WriteRegInteger("Half-Right", 2);
    EXPECT_EQ(ReadRegRect("Half").Left, -1);
    // A string where an integer belongs counts as missing.
    win::RegistryKey(win::kProgramKey).writeString("TessolanF-Top", "x");
    EXPECT_EQ(ReadRegRect("TessolanF").Left, -1);
}

class InitSharedToolsTest : public ::testing::Test {
protected:
    ScopedFolders folders;
    void store(const char* name, std::optional<std::int32_t> v)
    {
        // An empty optional must leave no entry behind, so the one written by the previous row is
        // deleted.
        if (v)
            WriteRegInteger(name, *v);
        else
            win::RegistryKey(win::kProgramKey).deleteValue(name);
    }
};

TEST_F(InitSharedToolsTest, UnitsAndDateFormatFromTheStore)
{
    const struct {
        // Absent and -1 are different cases: for the unit, absent gives 1 but a stored -1 gives 0.
        std::optional<std::int32_t> stored;
        std::int32_t unit;       // MeasurementUnit for that "Masseinheit"
        // Taken over unchecked, even 7 or -5; only absent and -1 become 0.
        std::int32_t dateIndex;  // DateFormatIndex for that "Datumformat"
    } cases[] = {
        {std::nullopt, 1, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {7, 1, 7}, {-5, 1, -5},
    };
    for (const auto& c : cases) {
        store("Masseinheit", c.stored);
        store("Datumformat", c.stored);
        InitSharedTools();
        // 999 merely labels the absent entry in a failure message.
        EXPECT_EQ(MeasurementUnit, c.unit) << (c.stored ? *c.stored : 999);
        EXPECT_EQ(DateFormatIndex, c.dateIndex) << (c.stored ? *c.stored : 999);
    }
    EXPECT_EQ(LanguageFlag, 1);
    EXPECT_EQ(DefaultPictureName, "DEFAULT.JPG");
    EXPECT_EQ(LiveDatePlaceholder, "<ADATE>");
    EXPECT_EQ(LiveTimePlaceholder, "<ATIME>");
    EXPECT_EQ(DatePlaceholder, "<DATE>");
    EXPECT_EQ(TimePlaceholder, "<TIME>");
}

TEST_F(InitSharedToolsTest, BadDateFormatDoesNotKeepTheUnitFromBeingRead)
{
    win::RegistryKey(win::kProgramKey).writeString("Datumformat", "garbage");
    // Zero differs from the 1 an absent entry would give, so the last check proves that this value
    // was read.
    WriteRegInteger("Masseinheit", 0);
    InitSharedTools();
    EXPECT_EQ(DateFormatIndex, 0);
    EXPECT_EQ(MeasurementUnit, 0);
}

class PlaceholderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedTools();
        // Day and month differ, so a swapped order shows up, and the seconds must vanish from the
        // time text 17:08.
        win::SetClockForTests(QDateTime(QDate(2026, 3, 5), QTime(17, 8, 9)));
    }
    void TearDown() override
    {
        win::SetClockForTests(QDateTime());
        LanguageFlag = 1;
    }
    ScopedFolders folders;
};

// LanguageFlag changes the order of day and month, not the month names, which stay English here
// for both values. An index outside 0 to 2 has no format and turns the word into empty text,
// leaving "[]".
TEST_F(PlaceholderTest, DateFormatsByIndexAndLanguage)
{
    const struct {
        int index;
        std::uint8_t language;
        const char* date;
    } cases[] = {
        {0, 1, "03/05/26"},      {1, 1, "Mar. 5, 2026"}, {2, 1, "March 5, 2026"},
        {1, 0, "5. Mar. 2026"},  {2, 0, "5. March 2026"}, {3, 1, ""}, {7, 1, ""}, {-1, 0, ""},
    };
    for (const auto& c : cases) {
        DateFormatIndex = c.index;
        LanguageFlag = c.language;
        EXPECT_EQ(ReplacePlaceholders("[" + DatePlaceholder + "]", false), QString("[%1]").arg(c.date))
            << c.index << "/" << int(c.language);
    }
}

// The last argument decides about <ADATE> and <ATIME>: with false they stay in the text as they
// are, with true they are replaced like the other two.
TEST_F(PlaceholderTest, WordsAnyCaseLiveOnlyWhenAsked)
{
    DateFormatIndex = 1;
    EXPECT_EQ(ReplacePlaceholders("Am <date> um <Time>, <ADATE>", false), "Am Mar. 5, 2026 um 17:08, <ADATE>");
    EXPECT_EQ(ReplacePlaceholders("Am <date> um <Time>, <ADATE> <atime>", true),
              "Am Mar. 5, 2026 um 17:08, Mar. 5, 2026 17:08");
}

// Only a full \r\n pair counts as the line break to cut; a lone \n stays.
TEST_F(PlaceholderTest, ExactlyOneTrailingLineBreakIsCut)
{
    EXPECT_EQ(ReplacePlaceholders("a\r\n", false), "a");
    EXPECT_EQ(ReplacePlaceholders("a\r\n\r\n", false), "a\r\n");
    EXPECT_EQ(ReplacePlaceholders("a\n", false), "a\n");
}

TEST_F(PlaceholderTest, RemovedWordsAndWordsInsideTheDateEnd)
{
    DateFormatIndex = 7;
    // Index 7 gives empty text. Taking out the inner <DATE> joins "<DA" and "TE>" into a new word,
    // which must go as well.
    EXPECT_EQ(ReplacePlaceholders("x<DATE>y<DA<DATE>TE>z", false), "xyz");
    // A date text holding the word itself must not loop for ever.
    DateFormatIndex = 0;
    LanguageFlag = 1;
    TimePlaceholder = "17";  // the time text "17:08" holds the word
    EXPECT_EQ(ReplacePlaceholders("at 17", false), "at 17:08");
    // Puts back the time word changed above, which is a global.
    InitSharedTools();
}

TEST(LoadText, LanguageHalvesAndMissingEntries)
{
    ScopedFolders folders;
    InitSharedTools();
    EXPECT_EQ(LoadText(107), "You have already scanned pages! Do you really want to delete existing pages?");
    EXPECT_EQ(LoadText(115), "Printing picture:");
    // Ids without an entry give empty text, not an error.
    EXPECT_EQ(LoadText(110), "");
    EXPECT_EQ(LoadText(9999), "");
    LanguageFlag = 0;
    EXPECT_EQ(LoadText(115), "Drucke Bild: ");  // trailing blank kept
    EXPECT_EQ(LoadText(136), QString::fromUtf8("Wußten Sie schon?"));
    LanguageFlag = 1;
    EXPECT_EQ(LoadText(123).right(2), "!\"");  // the stray quote is part of the text
}

TEST(ShowTextMessage, TitleTextAndFlags)
{
    ScopedFolders folders;
    InitSharedTools();
    // The answers are used up in order: IDYES for the first call, IDOK for the second.
    ScopedMessageBoxes boxes({win::IDYES, win::IDOK});
    EXPECT_EQ(ShowTextMessage(107, win::MB_YESNO | win::MB_ICONQUESTION), win::IDYES);
    // An unknown id still shows its box, with empty text, and returns the answer.
    EXPECT_EQ(ShowTextMessage(4242, win::MB_OK), win::IDOK);
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].caption, "Tessolan 2000");
    EXPECT_EQ(boxes.shown()[0].text, LoadText(107));
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_YESNO | win::MB_ICONQUESTION);
    EXPECT_EQ(boxes.shown()[1].text, "");
}

TEST(CreateRotatedFont, LogicalFontFields)
{
    QFont f("DejaVu Sans");
    f.setPixelSize(24);
    f.setBold(true);
    f.setUnderline(true);
    const TLogFont lf = CreateRotatedFont(f, TFontPitch::Variable, 90);
    // Negative because a LOGFONT height below zero means the character height, without internal
    // leading.
    EXPECT_EQ(lf.lfHeight, -24);
    EXPECT_EQ(lf.lfWidth, 0);
    // Tenths of a degree: 90 * 10.
    EXPECT_EQ(lf.lfEscapement, 900);
    EXPECT_EQ(lf.lfOrientation, 0);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(lf.lfStrikeOut, 0);
    EXPECT_EQ(lf.lfCharSet, 1);
    EXPECT_EQ(lf.lfPitchAndFamily, 2);
    EXPECT_EQ(lf.lfFaceName, "DejaVu Sans");
    EXPECT_EQ(CreateRotatedFont(f, TFontPitch::Fixed, 0).lfPitchAndFamily, 1);
    EXPECT_EQ(CreateRotatedFont(f, TFontPitch::Default, 0).lfPitchAndFamily, 0);
    QFont longName(QString(40, u'n'));
    // A LOGFONT face name holds 32 characters including the closing zero, so 40 letters are cut to
    // 31.
    EXPECT_EQ(CreateRotatedFont(longName, TFontPitch::Default, 0).lfFaceName.size(), 31);
    const QFont back = lf.toQFont();
    EXPECT_EQ(back.pixelSize(), 24);
    EXPECT_TRUE(back.bold());
    EXPECT_TRUE(back.underline());
}

TEST(ProgramFolder, EndsInASlashAndFollowsTheOverride)
{
    ScopedFolders folders;
    EXPECT_EQ(ProgramFolder(), folders.programFolder());
    // Without the override the folder comes from elsewhere, but callers still append file names
    // directly and need the slash.
    qunsetenv("TESSOLAN_PROGRAM_FOLDER");
    EXPECT_TRUE(ProgramFolder().endsWith('/'));
}

TEST(GetFileVersion, HighAndLowWords)
{
    ScopedFolders folders;
    const QString path = folders.windowsFolder() + "x.so";
    ASSERT_TRUE(testsupport::WriteFile(path, TESS_FILE_VERSION_TEXT(1, 6, 0, 3)));
    std::uint32_t ls = 77;
    // Major and minor share the returned value, (1 << 16) | 6; the last two numbers go to ls, (0
    // << 16) | 3.
    EXPECT_EQ(GetFileVersion(path, ls), 0x00010006u);
    EXPECT_EQ(ls, 3u);
    ls = 77;
    EXPECT_EQ(GetFileVersion(folders.windowsFolder() + "none", ls), 0u);
    // On a missing file the result is 0 and ls keeps what the caller had in it.
    EXPECT_EQ(ls, 77u);
}
