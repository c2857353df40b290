#include "platform/win/inifile.h"
#include "tests/support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::ScopedFolders;

namespace {
QString iniPath(const ScopedFolders& f) { return f.userFolder() + "TEST.INI"; }
}  // namespace

TEST(IniFile, MissingFileGivesDefaults)
{
    ScopedFolders folders;
    const win::IniFile ini(iniPath(folders));
    EXPECT_EQ(ini.readString("Actual", "Profile", "none"), "none");
    EXPECT_EQ(ini.readInteger("Actual", "X", 7), 7);
    EXPECT_TRUE(ini.readBool("Actual", "B", true));
    EXPECT_TRUE(ini.readSections().isEmpty());
    EXPECT_FALSE(ini.sectionExists("Actual"));
}

TEST(IniFile, EmptyFileGivesDefaultsAndTakesWrites)
{
    ScopedFolders folders;
    ASSERT_TRUE(testsupport::WriteFile(iniPath(folders), ""));
    win::IniFile ini(iniPath(folders));
    EXPECT_EQ(ini.readInteger("Actual", "X", 7), 7);
    EXPECT_TRUE(ini.readSections().isEmpty());
    ASSERT_TRUE(ini.writeString("Actual", "Profile", "P"));
    EXPECT_EQ(testsupport::ReadFile(iniPath(folders)), "[Actual]\r\nProfile=P\r\n");
}

TEST(IniFile, HandEditedFileReadsAsThePrivateProfileCalls)
{
    ScopedFolders folders;
    ASSERT_TRUE(testsupport::WriteFile(iniPath(folders),
                                       "; comment\r\n"
                                       "[Actual]\r\n"
                                       "Profile = Standard \r\n"
                                       "Hex=$1F\r\n"
                                       "Hex2=0x10\r\n"
                                       "Bad=12abc\r\n"
                                       "Empty=\r\n"
                                       "Dup=first\r\n"
                                       "dup=second\r\n"
                                       "no equals sign\r\n"
                                       "[actual]\r\n"
                                       "Late=1\r\n"
                                       "[Stempel \xC4]\n"
                                       "Text=Gr\xFC\xDF" "e\n"));
    const win::IniFile ini(iniPath(folders));
    const struct {
        const char* key;
        int value;
    } integers[] = {{"Hex", 31}, {"Hex2", 16}, {"Bad", -5}, {"Empty", -5}, {"Missing", -5}, {"Profile", -5}};
    for (const auto& c : integers)
        EXPECT_EQ(ini.readInteger("ACTUAL", c.key, -5), c.value) << c.key;
    EXPECT_EQ(ini.readString("Actual", "profile", ""), "Standard");
    EXPECT_EQ(ini.readString("Actual", "Dup", ""), "first");
    EXPECT_EQ(ini.readString("Actual", "Empty", "def"), "");
    // The second section of the same name is not searched.
    EXPECT_EQ(ini.readString("Actual", "Late", "def"), "def");
    EXPECT_EQ(ini.readSections(), QStringList({"Actual", QString::fromUtf8("Stempel Ä")}));
    EXPECT_EQ(ini.readString(QString::fromUtf8("Stempel Ä"), "Text", ""), QString::fromUtf8("Grüße"));
    EXPECT_EQ(ini.readSection("Actual"), QStringList({"Profile", "Hex", "Hex2", "Bad", "Empty", "Dup", "dup"}));
}

TEST(IniFile, ValuesAreReadWhole)
{
    ScopedFolders folders;
    win::IniFile ini(iniPath(folders));
    const QString longText(5000, u'x');
    ASSERT_TRUE(ini.writeString("Stamp", "Line1", longText));
    EXPECT_EQ(win::IniFile(iniPath(folders)).readString("Stamp", "Line1", "").size(), 5000);
}

TEST(IniFile, WritesKeepEverythingElse)
{
    ScopedFolders folders;
    ASSERT_TRUE(testsupport::WriteFile(iniPath(folders),
                                       "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"));
    win::IniFile ini(iniPath(folders));
    ASSERT_TRUE(ini.writeString("a", "X", "10"));
    ASSERT_TRUE(ini.writeString("A", "z", "3"));
    ASSERT_TRUE(ini.writeInteger("C", "n", -4));
    ASSERT_TRUE(ini.writeBool("C", "flag", true));
    EXPECT_EQ(testsupport::ReadFile(iniPath(folders)),
              "; keep me\r\n[A]\r\nx=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nn=-4\r\nflag=1\r\n");
    ASSERT_TRUE(ini.eraseSection("b"));
    ASSERT_TRUE(ini.deleteKey("A", "X"));
    EXPECT_EQ(ini.readSections(), QStringList({"A", "C"}));
    EXPECT_EQ(ini.readString("A", "x", "gone"), "gone");
    EXPECT_EQ(ini.readString("A", "z", ""), "3");
}

TEST(IniFile, SeesWritesOfAnotherProgram)
{
    ScopedFolders folders;
    const win::IniFile reader(iniPath(folders));
    EXPECT_EQ(reader.readString("Actual", "Profile", ""), "");
    win::IniFile writer(iniPath(folders));
    ASSERT_TRUE(writer.writeString("Actual", "Profile", "A"));
    EXPECT_EQ(reader.readString("Actual", "Profile", ""), "A");
    ASSERT_TRUE(writer.writeString("Actual", "Profile", "B"));  // same size, same second
    EXPECT_EQ(reader.readString("Actual", "Profile", ""), "B");
}

TEST(IniFile, RefusedNamesChangeNothingOnDisk)
{
    ScopedFolders folders;
    win::IniFile ini(iniPath(folders));
    ASSERT_TRUE(ini.writeString("Good", "k", "v"));
    const QByteArray before = testsupport::ReadFile(iniPath(folders));
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"Evil]\r\n[Actual", "k", "v"}, {"Two\nLines", "k", "v"}, {"Bracket]", "k", "v"}, {"", "k", "v"},
        {"Good", "a=b", "v"},           {"Good", "k\r\nx", "v"},  {"Good", "[x", "v"},     {"Good", ";c", "v"},
        {"Good", "", "v"},              {"Good", "k", "v\r\nProfile=x"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ini.writeString(QString::fromLatin1(c.section), QString::fromLatin1(c.key),
                                     QString::fromLatin1(c.value)))
            << c.section << " / " << c.key;
    EXPECT_EQ(testsupport::ReadFile(iniPath(folders)), before);
}

TEST(IniFile, DamagedFileNeverCrashes)
{
    ScopedFolders folders;
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk.append(static_cast<char>((i * 131 + 7) % 256));
    junk += "\n[\n]\n=\n[]\n==\n[x\n";
    ASSERT_TRUE(testsupport::WriteFile(iniPath(folders), junk));
    win::IniFile ini(iniPath(folders));
    (void)ini.readSections();
    EXPECT_EQ(ini.readInteger("x", "y", 3), 3);
    EXPECT_TRUE(ini.writeString("New", "k", "v"));
    EXPECT_EQ(ini.readString("New", "k", ""), "v");
}
