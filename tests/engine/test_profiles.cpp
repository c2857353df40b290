// The stamp and profile stores: keys, defaults, line marks, the current
// profile, tiles, refused names and values out of range.
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/win/inifile.h"
#include "platform/win/localetime.h"
#include "tests/engine/jobfixture.h"
#include "tests/support/testsupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace {

// Fixture shared by the store tests. GoogleTest builds a new object for each test, so the folders
// member is in place before SetUp and the INI files a test writes go into its own user folder. The
// stores also live in globals such as StampNames, ProfileNames and CurrentProfile, so tests that
// look at these first fill them through a save or a load.
class ProfileStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The refused-name test compares the English message text, so the language is chosen
        // before the tools and device tables are set up.
        LanguageFlag = 1;
        InitSharedTools();
        InitDeviceTables();
        // Pins the clock, because loading a stamp replaces the <DATE> mark in its text.
        win::SetClockForTests(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    }
    // A default QDateTime is invalid and takes the place of the pinned time, which would otherwise
    // stay in force for later tests in the same process.
    void TearDown() override { win::SetClockForTests(QDateTime()); }

    // The path is asked for on each call, after the fixture's folder is in place. The tests use
    // these two helpers to look at or prepare the raw keys without going through the store's own
    // save and load.
    win::IniFile stamps() { return win::IniFile(StampFilePath()); }
    win::IniFile profiles() { return win::IniFile(ProfileFilePath()); }

    testsupport::ScopedFolders folders;
};

TEST_F(ProfileStore, FilesLiveInThePerUserFolder)
{
    EXPECT_EQ(StampFilePath(), folders.userFolder() + "STEMPEL.INI");
    EXPECT_EQ(ProfileFilePath(), folders.userFolder() + "PROFILE.INI");
}

// Checks the raw file first and the way back second, so that a mistake made the same way in saving
// and loading still shows up in the key list.
TEST_F(ProfileStore, StampIsWrittenKeyByKeyInOrder)
{
    TOverlayObject o;
    o.Kind = okText;
    o.Lines = {QStringLiteral("A"), QStringLiteral("B")};
    o.Color = 0x00FF00;
    o.Border = 10;
    o.Font.Name = QStringLiteral("Courier New");
    o.Font.Size = 12;
    o.Font.Color = 0x0000FF;
    // Two of the four style bits are set. Each style has a key of its own, so the file must show 1
    // for bold and strikeout and 0 for italic and underline.
    o.Font.Style = fsBold | fsStrikeOut;
    o.Alignment = 2;
    o.Rect = {10, 20, 3000, 4000};
    ASSERT_TRUE(SaveStamp(QStringLiteral("Eingang"), o));
    EXPECT_EQ(StampNames, QStringList{QStringLiteral("Eingang")});

    // The order counts as well as the values. Colours are written in decimal (0x00FF00 is 65280,
    // 0x0000FF is 255), and each text line is followed by "|", the last one too. There is no key
    // for Kind or Rotation, which is why loading has to set both by itself.
    const QStringList expected = {
        "Text=A|B|",           "Background=65280", "Rahmen=10",       "FontName=Courier New",
        "FontSize=12",         "FontColor=255",    "FontfsBold=1",    "FontfsItalic=0",
        "FontfsUnderline=0",   "FontfsStrikeout=1", "Ausrichtung=2",  "Left=10",
        "Top=20",              "Right=3000",       "Bottom=4000"};
    EXPECT_EQ(stamps().readSectionValues(QStringLiteral("Eingang")), expected);
    // The text form puts CR LF after each line, including the last, just as the stored form does
    // with "|".
    EXPECT_EQ(ReadStampText(QStringLiteral("Eingang")), QStringLiteral("A\r\nB\r\n"));

    TOverlayObject back;
    // Starts as a cover to show that loading a stamp turns the object into a text.
    back.Kind = okCover;
    // Section names are matched without regard to case, so "eingang" finds the section saved as
    // "Eingang".
    LoadStamp(QStringLiteral("eingang"), back);
    EXPECT_EQ(back.Kind, okText);
    EXPECT_EQ(back.Lines, o.Lines);
    EXPECT_EQ(back.Color, o.Color);
    EXPECT_EQ(back.Border, 10);
    EXPECT_EQ(back.Font.Name, o.Font.Name);
    EXPECT_EQ(back.Font.Size, 12);
    EXPECT_EQ(back.Font.Color, 0xFF);
    EXPECT_EQ(back.Font.Style, fsBold | fsStrikeOut);
    EXPECT_EQ(back.Alignment, 2);
    EXPECT_EQ(back.Rotation, 0);
    EXPECT_EQ(back.Rect, o.Rect);
}

TEST_F(ProfileStore, StampTextsAndLineMarks)
{
    struct Case {
        const char* stored;
        QStringList lines;
    };
    // The mark ends a line instead of separating two: "A|B|" and "A|B" both give two lines, and an
    // empty text gives none. An empty line between two marks is kept, so "a||b|" has three lines.
    // <ATIME> is not replaced on loading and stays in the text as it is.
    const std::vector<Case> cases = {
        {"A|B|", {"A", "B"}},
        {"A|B", {"A", "B"}},
        {"", {}},
        {"one|", {"one"}},
        {"a||b|", {"a", "", "b"}},
        {"<DATE> <ATIME>|", {"04.03.2026 <ATIME>"}},
    };
    for (const Case& c : cases) {
        // Written straight into the file, because SaveStamp would add the closing mark and the
        // form without it could not be tried.
        stamps().writeString(QStringLiteral("S"), QStringLiteral("Text"), QString::fromUtf8(c.stored));
        TOverlayObject o;
        LoadStamp(QStringLiteral("S"), o);
        // The date row is checked by its shape: <DATE> must be gone and the rest of the line must
        // be unchanged. The text put in its place is not compared.
        if (std::string(c.stored).find("DATE") != std::string::npos) {
            ASSERT_EQ(o.Lines.size(), 1) << c.stored;
            EXPECT_FALSE(o.Lines[0].contains(QStringLiteral("<DATE>")));
            EXPECT_TRUE(o.Lines[0].endsWith(QStringLiteral(" <ATIME>")));
        } else {
            EXPECT_EQ(o.Lines, c.lines) << c.stored;
        }
    }

    // A "|" typed inside a line comes back as a line break.
    TOverlayObject typed;
    typed.Lines = {QStringLiteral("left|right")};
    ASSERT_TRUE(SaveStamp(QStringLiteral("T"), typed));
    TOverlayObject back;
    LoadStamp(QStringLiteral("T"), back);
    // The file holds "left|right|", the same text that two separate lines would give, so loading
    // cannot tell the two apart.
    EXPECT_EQ(back.Lines, (QStringList{QStringLiteral("left"), QStringLiteral("right")}));
}

TEST_F(ProfileStore, EmptyStampSectionGivesDefaults)
{
    // A key the store does not know makes the section exist while every stamp key is absent.
    stamps().writeString(QStringLiteral("Leer"), QStringLiteral("Other"), QStringLiteral("x"));
    TOverlayObject o;
    // A value that is neither the default nor in the file shows that loading overwrites the old
    // border instead of leaving it.
    o.Border = 99;
    LoadStamp(QStringLiteral("Leer"), o);
    EXPECT_EQ(o.Kind, okText);
    EXPECT_TRUE(o.Lines.isEmpty());
    EXPECT_EQ(o.Color, -1);
    EXPECT_EQ(o.Border, 0);
    EXPECT_EQ(o.Font.Name, QStringLiteral("Arial"));
    // A stamp without a FontSize gets 36, whereas a text newly added to an empty TRectList starts
    // with 24. The two defaults are separate.
    EXPECT_EQ(o.Font.Size, 36);
    EXPECT_EQ(o.Font.Color, 0);
    EXPECT_EQ(o.Font.Style, 0);
    EXPECT_EQ(o.Alignment, 0);
    EXPECT_EQ(o.Rect, (TRect{1, 1, 2000, 2000}));
}

TEST_F(ProfileStore, StampValuesOutOfRangeTakeDefaults)
{
    struct Case {
        const char* key;
        const char* value;
        std::function<bool(const TOverlayObject&)> check;
    };
    // 0x1000000 is one more than 0xFFFFFF, the largest three-byte colour, so the default -1 is
    // used. "$FF" is read as hexadecimal and gives 255. A style flag counts as set for a value
    // other than 0, so 5 means italic. A Right of -5 leaves the whole default rectangle in place.
    const std::vector<Case> cases = {
        {"Background", "-2", [](const TOverlayObject& o) { return o.Color == -1; }},
        {"Background", "0x1000000", [](const TOverlayObject& o) { return o.Color == -1; }},
        {"Background", "$FF", [](const TOverlayObject& o) { return o.Color == 255; }},
        {"Rahmen", "500", [](const TOverlayObject& o) { return o.Border == 0; }},
        {"FontSize", "0", [](const TOverlayObject& o) { return o.Font.Size == 36; }},
        {"FontSize", "abc", [](const TOverlayObject& o) { return o.Font.Size == 36; }},
        {"FontColor", "-1", [](const TOverlayObject& o) { return o.Font.Color == 0; }},
        {"Ausrichtung", "7", [](const TOverlayObject& o) { return o.Alignment == 0; }},
        {"FontfsItalic", "5", [](const TOverlayObject& o) { return o.Font.Style == fsItalic; }},
        {"Right", "-5", [](const TOverlayObject& o) { return o.Rect == TRect{1, 1, 2000, 2000}; }},
    };
    for (const Case& c : cases) {
        // Clears the key of the row before. Otherwise a left-over value could decide the result of
        // a row that tests a different key.
        stamps().eraseSection(QStringLiteral("S"));
        stamps().writeString(QStringLiteral("S"), QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        TOverlayObject o;
        LoadStamp(QStringLiteral("S"), o);
        EXPECT_TRUE(c.check(o)) << c.key << "=" << c.value;
    }
}

// In an INI file the section name stands between brackets on one line, so a "]" or a line break in
// it would damage the header. Stamps and profiles refuse the same names with the same message.
TEST_F(ProfileStore, NamesTheFileCannotHoldAreRefusedWithOneMessage)
{
    // Names outside the file's code page would turn into "?": "Ω" and "Σ"
    // would be one section.
    for (const QString& name : {QStringLiteral("a]b"), QStringLiteral("two\nlines"), QStringLiteral(""),
                                QStringLiteral("   "), QString::fromUtf8("Ω"), QString::fromUtf8("Σ"),
                                QString::fromUtf8("Profil 📄")}) {
        // Two answers are queued because each of the two refused saves shows one box. The count is
        // checked after each save, so a save that showed two boxes or none would be noticed.
        testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK});
        TOverlayObject o;
        EXPECT_FALSE(SaveStamp(name, o));
        EXPECT_EQ(boxes.shown().size(), 1u);
        EXPECT_FALSE(SaveProfile(TCopyOptions{}, name, TRectList(nullptr), TRectList(nullptr)));
        ASSERT_EQ(boxes.shown().size(), 2u);
        for (const win::MessageBoxCall& box : boxes.shown())
            EXPECT_EQ(box.text, QStringLiteral("The name \"%1\" cannot be used.").arg(name));
    }
    // Looked at after the whole list of names: a refusal must come before anything is written, not
    // even an empty section.
    EXPECT_TRUE(win::IniFile(StampFilePath()).readSections().isEmpty());
    EXPECT_TRUE(win::IniFile(ProfileFilePath()).readSections().isEmpty());
}

TEST_F(ProfileStore, SectionsAndCurrentProfile)
{
    // This object stays open while the store reads the same file, so its writes and erasures must
    // already be visible to InitProfileStore and LoadProfileNames.
    auto p = profiles();
    p.writeString(QStringLiteral("zeta"), QStringLiteral("Kopien"), QStringLiteral("2"));
    // The section that names the current profile lives among the profiles. It is recognised in
    // capitals too and must not appear in ProfileNames.
    p.writeString(QStringLiteral("ACTUAL"), QStringLiteral("Profile"), QStringLiteral("Alpha"));
    p.writeString(QStringLiteral("Alpha"), QStringLiteral("Kopien"), QStringLiteral("3"));
    p.writeString(QStringLiteral("beta"), QStringLiteral("Kopien"), QStringLiteral("3"));
    stamps().writeString(QStringLiteral("Zz"), QStringLiteral("Text"), QStringLiteral("x"));
    stamps().writeString(QStringLiteral("aa"), QStringLiteral("Text"), QStringLiteral("x"));
    InitProfileStore();
    EXPECT_EQ(ProfileNames, (QStringList{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(CurrentProfile, QStringLiteral("Alpha"));
    // Names are sorted without regard to case. By plain character codes "Zz" would come before
    // "aa".
    EXPECT_EQ(StampNames, (QStringList{"aa", "Zz"}));

    p.eraseSection(QStringLiteral("Actual"));
    // Reading the names also reads the current profile again, so with its section gone
    // CurrentProfile becomes empty instead of keeping "Alpha".
    LoadProfileNames();
    EXPECT_TRUE(CurrentProfile.isEmpty());
    // Deleting matches the name without regard to case and updates the list by itself, with no
    // further call to LoadProfileNames.
    DeleteProfile(QStringLiteral("BETA"));
    EXPECT_EQ(ProfileNames, (QStringList{"Alpha", "zeta"}));
    DeleteStamp(QStringLiteral("zz"));
    EXPECT_EQ(StampNames, QStringList{"aa"});
}

// Options that differ from what an empty profile gives, so that a key that is lost shows up as a
// default. The five slider values differ from one another and from their default 50, so two
// exchanged keys show up as well.
TCopyOptions sampleOptions()
{
    TCopyOptions o;
    o.CopyFormat = PaperFormats[9];
    o.OriginalFormat = PaperFormats[2];
    o.Mirror = 1;
    o.ColorDepth = 3;
    o.Quality = 2;
    o.Copies = 4;
    o.Collate = 1;
    o.PrintableArea = 1;
    o.Poster = 1;
    o.SheetsAcross = 2;
    o.SheetsDown = 3;
    o.CopyFixed = 1;
    o.OriginalFixed = 1;
    o.BrightnessValue = 10;
    o.ContrastValue = 20;
    o.SaturationValue = 30;
    o.GammaValue = 40;
    o.SharpnessValue = 60;
    return o;
}

TEST_F(ProfileStore, ProfileIsWrittenKeyByKeyInOrder)
{
    jobtest::TestDevice bed(21000, 29700), page(21000, 29700);
    TRectList original(&bed), copy(&page);
    // Tiles of one side share their size, which is why the file needs just one width and height
    // per side but a position for each tile.
    original.Tiles = {{0, 0, 10000, 14000}, {10500, 0, 20500, 14000}};
    copy.Tiles = {{100, 200, 5100, 7200}};
    ASSERT_TRUE(SaveProfile(sampleOptions(), QStringLiteral("Buch"), original, copy));
    EXPECT_EQ(ProfileNames, QStringList{"Buch"});
    // The copy tile (100, 200, 5100, 7200) is stored as KW 5100 - 100 = 5000, KH 7200 - 200 =
    // 7000, KL0 100 and KT0 200. The two original tiles give one OW and OH and the pairs OL0/OT0
    // and OL1/OT1. The options come first, then both counts, then the copy side before the
    // original side.
    const QStringList expected = {
        "KopiePapier=" + PaperFormats[9].name(), "OriginalPapier=" + PaperFormats[2].name(),
        "Mirror=1", "Rotate=0", "ColorDepth=3", "Qualitaet=2", "Kopien=4", "SeitenKopien=1",
        "Raenderkopieren=1", "Kacheln=1", "Kachelnx=2", "Kachelny=3", "KopieFixiert=1", "Helligkeit=10",
        "Kontrast=20", "Farben=30", "Gamma=40", "Schaerfe=60", "KRECT=1", "ORECT=2", "KW=5000", "KH=7000",
        "KL0=100", "KT0=200", "OW=10000", "OH=14000", "OL0=0", "OT0=0", "OL1=10500", "OT1=0"};
    EXPECT_EQ(profiles().readSectionValues(QStringLiteral("Buch")), expected);
    // The format is stored by this name and found again by exact comparison. Changing the text in
    // the table would make saved profiles fall back to entry 0.
    EXPECT_EQ(PaperFormats[9].name(), QStringLiteral("Legal (8 1/2 x 11)"));

    TCopyOptions back;
    back.OriginalLocked = 1;
    back.CopyLocked = 1;
    TRectList original2(&bed), copy2(&page);
    // Starts with one small tile, so loading has to bring the count up to ORECT=2 and to set size
    // and positions.
    original2.Tiles = {{0, 0, 1000, 1000}};
    copy2.Tiles = {{0, 0, 5000, 7000}};
    LoadProfile(QStringLiteral("buch"), back, original2, copy2);
    TCopyOptions want = sampleOptions();
    want.OriginalFixed = 0;  // not a key of a profile
    EXPECT_EQ(back, want);
    EXPECT_EQ(original2.Tiles, original.Tiles);
    EXPECT_EQ(copy2.Tiles, copy.Tiles);
}

TEST_F(ProfileStore, EmptyProfileGivesDefaults)
{
    jobtest::TestDevice bed(21000, 29700), page(21000, 29700);
    TRectList original(&bed), copy(&page);
    original.Tiles = {{5, 5, 1005, 1005}};
    copy.Tiles = {{7, 7, 1007, 1007}};
    // Starts from options that are not the defaults, because a field that loading skipped would
    // otherwise go unnoticed.
    TCopyOptions o = sampleOptions();
    // The section does not exist at all. Loading reports nothing and treats it like a section
    // without keys.
    LoadProfile(QStringLiteral("missing"), o, original, copy);
    TCopyOptions want;
    want.CopyFormat = PaperFormats[0];
    want.OriginalFormat = PaperFormats[0];
    // Taken from the loaded result itself, which leaves this field out of the comparison.
    want.PictureFormat = o.PictureFormat;
    EXPECT_EQ(o, want);
    // ORECT 0 and KRECT 0: both sides keep their tiles.
    EXPECT_EQ(original.Tiles, (std::vector<TRect>{{5, 5, 1005, 1005}}));
    EXPECT_EQ(copy.Tiles, (std::vector<TRect>{{7, 7, 1007, 1007}}));
}

TEST_F(ProfileStore, FormatsAreFoundByExactName)
{
    struct Case {
        const char* name;
        int entry;
    };
    // Unlike section names, format names are compared with regard to case, so "legal" in lower
    // case is not found. A name that is unknown or empty gives entry 0.
    const std::vector<Case> cases = {
        {"Legal (8 1/2 x 11)", 9}, {"A5 quer (210 x 148 mm)", 0}, {"legal (8 1/2 x 11)", 0}, {"", 0}};
    // Lists without a device or tiles are enough, since the section has no tile counts and loading
    // then leaves both lists alone.
    TRectList a(nullptr), b(nullptr);
    for (const Case& c : cases) {
        profiles().writeString(QStringLiteral("P"), QStringLiteral("KopiePapier"), QString::fromUtf8(c.name));
        profiles().writeString(QStringLiteral("P"), QStringLiteral("OriginalPapier"), QString::fromUtf8(c.name));
        TCopyOptions o;
        LoadProfile(QStringLiteral("P"), o, a, b);
        EXPECT_EQ(o.CopyFormat, PaperFormats[static_cast<std::size_t>(c.entry)]) << c.name;
        EXPECT_EQ(o.OriginalFormat, PaperFormats[static_cast<std::size_t>(c.entry)]) << c.name;
    }
}

TEST_F(ProfileStore, ProfileValuesOutOfRangeTakeDefaults)
{
    struct Case {
        const char* key;
        const char* value;
        std::function<bool(const TCopyOptions&)> check;
    };
    // Two of the values are cut down to a byte before their range is checked. Qualitaet 259
    // becomes 3 and is accepted, while 4 stays 4 and gives the default 0. "$10" is hexadecimal for
    // 16 copies. Sliders end at 100, so 101 gives 50, not the nearest limit, and a flag turns any
    // other number such as 2 into 1.
    const std::vector<Case> cases = {
        {"ColorDepth", "0", [](const TCopyOptions& o) { return o.ColorDepth == 1; }},
        {"ColorDepth", "260", [](const TCopyOptions& o) { return o.ColorDepth == 4; }},  // a byte: 260 mod 256
        {"ColorDepth", "9", [](const TCopyOptions& o) { return o.ColorDepth == 1; }},
        {"Qualitaet", "259", [](const TCopyOptions& o) { return o.Quality == 3; }},
        {"Qualitaet", "4", [](const TCopyOptions& o) { return o.Quality == 0; }},
        {"Kopien", "0", [](const TCopyOptions& o) { return o.Copies == 1; }},
        {"Kopien", "1000", [](const TCopyOptions& o) { return o.Copies == 1; }},
        {"Kopien", "$10", [](const TCopyOptions& o) { return o.Copies == 16; }},
        {"Kachelnx", "7", [](const TCopyOptions& o) { return o.SheetsAcross == 1; }},
        {"Kachelny", "-1", [](const TCopyOptions& o) { return o.SheetsDown == 1; }},
        {"Helligkeit", "101", [](const TCopyOptions& o) { return o.BrightnessValue == 50; }},
        {"Schaerfe", "-3", [](const TCopyOptions& o) { return o.SharpnessValue == 50; }},
        {"Gamma", "x", [](const TCopyOptions& o) { return o.GammaValue == 50; }},
        {"Mirror", "2", [](const TCopyOptions& o) { return o.Mirror == 1; }},
    };
    TRectList a(nullptr), b(nullptr);
    for (const Case& c : cases) {
        profiles().eraseSection(QStringLiteral("P"));
        profiles().writeString(QStringLiteral("P"), QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        TCopyOptions o;
        LoadProfile(QStringLiteral("P"), o, a, b);
        EXPECT_TRUE(c.check(o)) << c.key << "=" << c.value;
    }
}

TEST_F(ProfileStore, TileCountsAndSizesOutOfRangeTakeDefaults)
{
    jobtest::TestDevice bed(21000, 29700), page(21000, 29700);
    TRectList original(&bed), copy(&page);
    original.Tiles = {{5, 5, 1005, 1005}};
    copy.Tiles = {{7, 7, 1007, 1007}};
    auto p = profiles();
    // A count far too large and a negative one must both leave the tiles as they are, without an
    // attempt to make room for two thousand million of them.
    p.writeString(QStringLiteral("P"), QStringLiteral("ORECT"), QStringLiteral("2000000000"));
    p.writeString(QStringLiteral("P"), QStringLiteral("KRECT"), QStringLiteral("-4"));
    TCopyOptions o;
    LoadProfile(QStringLiteral("P"), o, original, copy);
    EXPECT_EQ(original.Tiles, (std::vector<TRect>{{5, 5, 1005, 1005}}));
    EXPECT_EQ(copy.Tiles, (std::vector<TRect>{{7, 7, 1007, 1007}}));

    p.writeString(QStringLiteral("P"), QStringLiteral("ORECT"), QStringLiteral("1"));
    p.writeString(QStringLiteral("P"), QStringLiteral("OW"), QStringLiteral("2147483647"));
    p.writeString(QStringLiteral("P"), QStringLiteral("OH"), QStringLiteral("-10"));
    p.writeString(QStringLiteral("P"), QStringLiteral("OL0"), QStringLiteral("2147483000"));
    p.writeString(QStringLiteral("P"), QStringLiteral("OT0"), QStringLiteral("300"));
    LoadProfile(QStringLiteral("P"), o, original, copy);
    // Each bad number is replaced alone by 1: the width, the negative height and the left edge,
    // which together with the width would not fit in 32 bits. The top of 300 is kept. That gives
    // Right 1 + 1 = 2 and Bottom 300 + 1 = 301.
    EXPECT_EQ(original.Tiles, (std::vector<TRect>{{1, 300, 2, 301}}));
}

TEST_F(ProfileStore, StaleTileKeysStayAndAreNotRead)
{
    jobtest::TestDevice bed(21000, 29700), page(21000, 29700);
    TRectList original(&bed), copy(&page);
    original.Tiles = {{0, 0, 5000, 5000}};
    copy.Tiles = {{0, 0, 5000, 5000}, {5000, 0, 10000, 5000}, {0, 5000, 5000, 10000}, {5000, 5000, 10000, 10000}};
    ASSERT_TRUE(SaveProfile(TCopyOptions{}, QStringLiteral("P"), original, copy));
    copy.Tiles.resize(2);
    // The second save writes over the keys it needs and does not erase the section first, so
    // positions 2 and 3 of the first save remain in the file.
    ASSERT_TRUE(SaveProfile(TCopyOptions{}, QStringLiteral("P"), original, copy));
    for (const char* key : {"KL2", "KT2", "KL3", "KT3"})
        EXPECT_TRUE(profiles().valueExists(QStringLiteral("P"), QString::fromLatin1(key))) << key;

    TRectList copy2(&page);
    copy2.Tiles = {{0, 0, 5000, 5000}};
    TCopyOptions o;
    LoadProfile(QStringLiteral("P"), o, original, copy2);
    // KRECT=2 decides how many positions are read. The second tile comes from KL1=5000 and KT1=0,
    // and the left-over keys have no effect.
    EXPECT_EQ(copy2.Tiles, (std::vector<TRect>{{0, 0, 5000, 5000}, {5000, 0, 10000, 5000}}));
}

TEST_F(ProfileStore, CopyCountBeyondCapacityOnlyMovesExistingTiles)
{
    jobtest::TestDevice bed(21000, 29700), page(21000, 29700);
    TRectList original(&bed), copy(&page);
    // Tiles of 10000 x 10000 fit four times on this page, far fewer than the 50 the profile asks
    // for.
    copy.Tiles = {{0, 0, 10000, 10000}, {11000, 0, 21000, 10000}};
    auto p = profiles();
    p.writeString(QStringLiteral("P"), QStringLiteral("KRECT"), QStringLiteral("50"));
    p.writeString(QStringLiteral("P"), QStringLiteral("KW"), QStringLiteral("8000"));
    p.writeString(QStringLiteral("P"), QStringLiteral("KH"), QStringLiteral("9000"));
    p.writeString(QStringLiteral("P"), QStringLiteral("KL1"), QStringLiteral("12000"));
    p.writeString(QStringLiteral("P"), QStringLiteral("KT1"), QStringLiteral("400"));
    TCopyOptions o;
    LoadProfile(QStringLiteral("P"), o, original, copy);
    // The count stays at two, but size and positions are still applied. Tile 0 has no position
    // keys and goes to (1, 1), ending at 1 + 8000 and 1 + 9000. Tile 1 runs from 12000 to 20000
    // and from 400 to 9400.
    EXPECT_EQ(copy.Tiles, (std::vector<TRect>{{1, 1, 8001, 9001}, {12000, 400, 20000, 9400}}));
}

// "Actual" is the section that holds the name of the current profile. As sections are found
// without regard to case, a profile of that name in any spelling would share the section with it.
TEST_F(ProfileStore, ReservedProfileNameIsRefusedInAnyCase)
{
    for (const QString& name : {QStringLiteral("Actual"), QStringLiteral("aCTUAL")}) {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        EXPECT_FALSE(SaveProfile(TCopyOptions{}, name, TRectList(nullptr), TRectList(nullptr)));
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(boxes.shown()[0].text.contains(name));
    }
    EXPECT_FALSE(profiles().sectionExists(QStringLiteral("Actual")));
}

TEST_F(ProfileStore, AFailedSaveLeavesTheFileAsItWas)
{
    TRectList original(nullptr), copy(nullptr);
    // Fifty tiles on each side give 200 position lines, well over 400 bytes, so a second profile
    // of this size cannot fit under the limit set below.
    for (int i = 0; i < 50; ++i) {
        original.Tiles.push_back({i, i, i + 500, i + 500});
        copy.Tiles.push_back({2 * i, 2 * i, 2 * i + 700, 2 * i + 700});
    }
    ASSERT_TRUE(SaveProfile(TCopyOptions{}, QStringLiteral("Alt"), original, copy));
    const QByteArray before = testsupport::ReadFile(ProfileFilePath());

    // A file-size limit a little above the file stands in for a full disk
    // (or a crash) in the middle of the save.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(before.size() + 400);
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = SaveProfile(TCopyOptions{}, QStringLiteral("Neu"), original, copy);
    // Put back before the first check, since the limit holds for every file this process writes,
    // including a log of the test results.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(saved);
    EXPECT_EQ(boxes.shown().size(), 1u);
    // Compared byte by byte: the old profile must survive a save that breaks off, so the file
    // cannot be cut short or rewritten in place before the new content is complete.
    EXPECT_EQ(testsupport::ReadFile(ProfileFilePath()), before);
    // The list in memory must match the file, so the name that failed to save is not added.
    EXPECT_EQ(ProfileNames, QStringList{QStringLiteral("Alt")});
}

TEST_F(ProfileStore, AFailedStampSaveLeavesTheFileAsItWas)
{
    TOverlayObject o;
    // A text of 300 characters makes a second stamp larger than the 100 bytes the limit leaves
    // free.
    o.Lines = {QString(300, u'x')};
    ASSERT_TRUE(SaveStamp(QStringLiteral("Alt"), o));
    const QByteArray before = testsupport::ReadFile(StampFilePath());
    // Going over the file-size limit raises this signal, which ends the process by default. When
    // it is ignored, the write fails with an error that SaveStamp can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(before.size() + 100);
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = SaveStamp(QStringLiteral("Neu"), o);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::ReadFile(StampFilePath()), before);
    EXPECT_EQ(StampNames, QStringList{QStringLiteral("Alt")});
}

}  // namespace
