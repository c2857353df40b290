/*
 * Runs the INI store against real files in scratch folders and compares both the values read and
 * the exact bytes on disk. Lookups ignore case and fall back to the caller's default, while a
 * write changes one entry and keeps the rest. Separate objects on one path see one another's
 * finished writes through the file; an Update instead holds its writes back until commit, and
 * drops them if it ends without one or the commit fails.
 */
#include "platform/win/inifile.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using testsupport::ScopedFolders;

namespace {
// The folder path ends in a slash, so the name is just appended. The update test expects this name
// as the folder's only file.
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
    // The first section starts the file without a blank line before it, and lines end in CR LF.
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
    // A $ or 0x prefix marks hex: $1F is 31 and 0x10 is 16. Text that is not wholly a number, an
    // empty value and a missing key all give the default; -5 stands nowhere in the file, so it
    // cannot have been read from it.
    const struct {
        const char* key;
        int value;
    } integers[] = {{"Hex", 31}, {"Hex2", 16}, {"Bad", -5}, {"Empty", -5}, {"Missing", -5}, {"Profile", -5}};
    for (const auto& c : integers)
        EXPECT_EQ(ini.readInteger("ACTUAL", c.key, -5), c.value) << c.key;
    EXPECT_EQ(ini.readString("Actual", "profile", ""), "Standard");
    // Dup and dup are one key to a lookup and the first line wins, though readSection below lists
    // both.
    EXPECT_EQ(ini.readString("Actual", "Dup", ""), "first");
    // For strings a key that is present but empty counts as found, so the default is not used,
    // unlike with readInteger above.
    EXPECT_EQ(ini.readString("Actual", "Empty", "def"), "");
    // The second section of the same name is not searched.
    EXPECT_EQ(ini.readString("Actual", "Late", "def"), "def");
    // [actual] repeats an earlier name and is not listed again. The byte C4 reads as Ä, and that
    // section's bare LF line ends are accepted too.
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
    // A fresh object does the reading, so the full length must have come through the file.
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
    // The key z goes behind the last entry of its section, before the blank line that parts it
    // from [B]. Writing X changes the value but keeps the spelling x, and the new section follows
    // at the end after a blank line.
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
    // Made and read before the file exists, so a result kept from the first read would show up as
    // an empty string below.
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
    // These names and values would break the line structure or read back as something else: a line
    // break could start a new heading or entry, an equals sign would end the key early, and a
    // leading bracket or semicolon would turn the entry into a heading or a comment. The refusal
    // has to come before anything is written, since the file is compared byte for byte afterwards.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"Evil]\r\n[Actual", "k", "v"}, {"Two\nLines", "k", "v"}, {"Bracket]", "k", "v"}, {"", "k", "v"},
        {"Good", "a=b", "v"},           {"Good", "k\r\nx", "v"},  {"Good", "[x", "v"},     {"Good", ";c", "v"},
        {"Good", "", "v"},              {"Good", "k", "v\r\nProfile=x"},
        // Names the file's code page cannot hold would turn into "?" and two
        // of them into one section or key.
        {"Ω", "k", "v"},                {"Σ", "k", "v"},          {"Good", "Ω", "v"},  {"Good", "Σ", "v"},
        {"Profil 📄", "k", "v"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ini.writeString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                     QString::fromUtf8(c.value)))
            << c.section << " / " << c.key;
    EXPECT_EQ(testsupport::ReadFile(iniPath(folders)), before);
    // Every name the code page holds is taken.
    ASSERT_TRUE(ini.writeString(QString::fromUtf8("Größe €"), QString::fromUtf8("Breite‰"), "1"));
    EXPECT_EQ(ini.readString(QString::fromUtf8("größe €"), QString::fromUtf8("BREITE‰"), ""), "1");
}

TEST(IniFile, DamagedFileNeverCrashes)
{
    ScopedFolders folders;
    QByteArray junk;
    // 131 is odd and so shares no factor with 256: each run of 256 steps gives every byte value
    // once, zero, line breaks and brackets included.
    for (int i = 0; i < 4096; ++i)
        junk.append(static_cast<char>((i * 131 + 7) % 256));
    // Adds headings without a name or an end and entries without a key. The leading line feed ends
    // the last junk line, so these stand on lines of their own.
    junk += "\n[\n]\n=\n[]\n==\n[x\n";
    ASSERT_TRUE(testsupport::WriteFile(iniPath(folders), junk));
    win::IniFile ini(iniPath(folders));
    (void)ini.readSections();
    EXPECT_EQ(ini.readInteger("x", "y", 3), 3);
    EXPECT_TRUE(ini.writeString("New", "k", "v"));
    EXPECT_EQ(ini.readString("New", "k", ""), "v");
}

TEST(IniFile, FilesArePrivateAndNeverWidened)
{
    // The old mode is cut down to the owner's read and write bits: 0644 becomes 0600, while 0400
    // stays 0400 and gains no write bit although the write succeeds.
    const struct {
        mode_t before;  // 0: no file yet
        mode_t after;
    } cases[] = {{0, 0600}, {0644, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        ScopedFolders folders;
        const QByteArray path = QFile::encodeName(iniPath(folders));
        if (c.before) {
            ASSERT_TRUE(testsupport::WriteFile(iniPath(folders), "[Old]\r\nx=1\r\n"));
            ASSERT_EQ(::chmod(path.constData(), c.before), 0);
        }
        win::IniFile ini(iniPath(folders));
        ASSERT_TRUE(ini.writeString("Actual", "Profile", "P"));
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    }
}


TEST(IniFile, AnUpdateWritesTheFileOnceOrNotAtAll)
{
    ScopedFolders folders;
    ASSERT_TRUE(testsupport::WriteFile(iniPath(folders), "[Keep]\r\nx=1\r\n"));
    win::IniFile ini(iniPath(folders));
    // Gives the inode the path names at this moment. Putting a new file in place of the old one
    // changes it, so an equal number shows that no such replacement has happened.
    const auto inode = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(iniPath(folders)).constData(), &st);
        return st.st_ino;
    };
    {
        win::IniFile::Update update(ini);
        ASSERT_TRUE(update.locked());
        const auto before = inode();
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(ini.writeInteger("New", QStringLiteral("K%1").arg(i), i));
        ASSERT_TRUE(ini.deleteKey("New", "K0"));
        EXPECT_EQ(inode(), before);  // nothing written yet
        EXPECT_EQ(ini.readInteger("New", "K99", -1), 99);  // the update reads its own writes
        // A second object reads from the disk and must not see the writes still held back.
        EXPECT_EQ(win::IniFile(iniPath(folders)).readInteger("New", "K99", -1), -1);
        ASSERT_TRUE(update.commit());
    }
    const win::IniFile again(iniPath(folders));
    EXPECT_EQ(again.readInteger("Keep", "x", -1), 1);
    EXPECT_EQ(again.readInteger("New", "K0", -1), -1);
    EXPECT_EQ(again.readInteger("New", "K99", -1), 99);

    // An update that is not committed, or whose write fails, leaves the file as it was.
    const QByteArray before = testsupport::ReadFile(iniPath(folders));
    {
        // The scope ends without a commit, which must drop the write below although writeInteger
        // reported success.
        win::IniFile::Update update(ini);
        ASSERT_TRUE(ini.writeInteger("Dropped", "K", 1));
    }
    {
        // Going past a file-size limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write call returns an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Ten bytes above the old size is far too little for a hundred more keys, so the commit
        // must fail. Lowering just the soft limit allows it to be raised again.
        small.rlim_cur = static_cast<rlim_t>(before.size() + 10);
        win::IniFile::Update update(ini);
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(ini.writeInteger("Big", QStringLiteral("K%1").arg(i), i));
        // The limit covers the commit alone: the writes before it stay in memory, and the old
        // limit is back before anything is checked.
        setrlimit(RLIMIT_FSIZE, &small);
        const bool committed = update.commit();
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(committed);
    }
    EXPECT_EQ(testsupport::ReadFile(iniPath(folders)), before);
    // Hidden files are listed too, so a temporary file left behind by the failed commit would show
    // here.
    EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files | QDir::Hidden), QStringList({"TEST.INI"}));
    // The object that ran the failed update must forget its values as well, not just leave them
    // off the disk.
    EXPECT_EQ(ini.readInteger("Big", "K1", -1), -1);
}

