/*
 * Stores typed values under registry-style keys in a text file below the config folder, and checks
 * what reads back as well as the file's modes and bytes. A line holds a type letter, a name and a
 * value: i for integers, s for strings, b for bytes in hex. Objects for the same key meet in the
 * file, and a subkey is a section of it. A read of the wrong type or of a malformed number gives
 * nothing, and a write that fails leaves the old file whole.
 */
#include "platform/win/registry.h"
#include "tests/support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using testsupport::ScopedFolders;

TEST(Registry, MissingStoreReadsNothing)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    // Reads return an optional, so a missing value can be told from a stored zero.
    EXPECT_FALSE(key.readInteger("Masseinheit"));
    EXPECT_FALSE(key.valueExists("Masseinheit"));
    EXPECT_TRUE(key.valueNames().isEmpty());
    EXPECT_FALSE(QFile::exists(key.filePath()));  // reading creates no file
}

TEST(Registry, TypedValuesRoundTripAndNamesIgnoreCase)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    ASSERT_TRUE(key.writeInteger("TessolanF-Left", -12));
    ASSERT_TRUE(key.writeString("MailServer", "smtp.example.org"));
    EXPECT_EQ(key.readInteger("tessolanf-left"), -12);
    EXPECT_EQ(key.readString("MAILSERVER"), "smtp.example.org");
    // A value of the other type reads as missing.
    EXPECT_FALSE(key.readInteger("MailServer"));
    EXPECT_FALSE(key.readString("TessolanF-Left"));
    // Overwriting keeps one value under the first spelling.
    ASSERT_TRUE(key.writeInteger("TESSOLANF-LEFT", 5));
    // Names are listed in the order in which they were first written.
    EXPECT_EQ(key.valueNames(), QStringList({"TessolanF-Left", "MailServer"}));
    EXPECT_EQ(key.readInteger("TessolanF-Left"), 5);
    EXPECT_TRUE(QFile::exists(key.filePath()));
    EXPECT_TRUE(key.filePath().startsWith(folders.configHome() + "/Quorvex/"));
}

TEST(Registry, ValueNamesAreOpaque)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    // These names contain the file's own syntax: the equals sign, the colon, brackets, a percent
    // sign that looks like an escape, and a line break. Stored as they are, they could split a
    // line, open a section or decode to another name.
    const QStringList names = {"HP Scanjet 5/7-RES", "C:\\x:y", "a=b", "[section]", "%41", "tab\there", "line\nbreak"};
    for (int i = 0; i < names.size(); ++i)
        ASSERT_TRUE(key.writeInteger(names[i], i)) << names[i].toStdString();
    // Stored as it is, this value would end its line, open a section and add an integer z. The
    // check on z below shows that it stays one string.
    ASSERT_TRUE(key.writeString("text", "x=y\n[evil]\ni:z=1"));
    const win::RegistryKey again(win::kProgramKey);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(again.readInteger(names[i]), i) << names[i].toStdString();
    EXPECT_EQ(again.readString("text"), "x=y\n[evil]\ni:z=1");
    EXPECT_FALSE(again.readInteger("z"));
    // The one extra name is the string value written after the loop.
    EXPECT_EQ(again.valueNames().size(), names.size() + 1);
}

TEST(Registry, SubkeysAreSectionsOfTheSameStore)
{
    ScopedFolders folders;
    const win::RegistryKey root(win::kProgramKey);
    const win::RegistryKey mail(win::kProgramKey + "\\MAILF");
    ASSERT_TRUE(root.writeInteger("x", 1));
    ASSERT_TRUE(mail.writeString("x", "a@b.c"));
    EXPECT_EQ(root.filePath(), mail.filePath());
    EXPECT_EQ(root.readInteger("x"), 1);
    EXPECT_EQ(mail.readString("x"), "a@b.c");
    // Deleting the subkey removes its own values; the value of the same name in the parent key
    // must survive.
    ASSERT_TRUE(mail.deleteKey());
    EXPECT_FALSE(mail.valueExists("x"));
    EXPECT_EQ(root.readInteger("x"), 1);
}

TEST(Registry, DamagedOrHandEditedStoreNeverCrashes)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    // Good lines stand among broken ones, so a bad line must be passed over without ending the
    // parse. The last line has no line feed and still counts: r1 is read from it below.
    const QByteArray damaged =
        "garbage line\n"
        "i:Good=17\n"
        "i:Good=99\n"                 // duplicate: the first counts
        "i:Huge=99999999999\n"        // out of range: ignored
        "i:NotNumber=12abc\n"
        "s:Text=ok%4\n"               // broken escape stays as it stands
        "[unterminated\n"
        "x:Other=1\n"
        "\xff\xfe\x01 binary\n"
        "[MAILF]\n"
        "s:r1=someone";
    ASSERT_TRUE(testsupport::WriteFile(key.filePath(), damaged));
    EXPECT_EQ(key.readInteger("Good"), 17);
    EXPECT_FALSE(key.readInteger("Huge"));
    EXPECT_FALSE(key.readInteger("NotNumber"));
    EXPECT_EQ(key.readString("Text"), "ok%4");
    EXPECT_EQ(win::RegistryKey(win::kProgramKey + "\\MAILF").readString("r1"), "someone");
    // A write keeps the good values.
    ASSERT_TRUE(key.writeInteger("New", 3));
    EXPECT_EQ(key.readInteger("Good"), 17);
    EXPECT_EQ(win::RegistryKey(win::kProgramKey + "\\MAILF").readString("r1"), "someone");
}

TEST(Registry, EmptyStoreReadsNothing)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    ASSERT_TRUE(testsupport::WriteFile(key.filePath(), ""));
    EXPECT_FALSE(key.readInteger("x"));
    // An existing file of no bytes takes a write just as a missing one does.
    EXPECT_TRUE(key.writeInteger("x", 1));
    EXPECT_EQ(key.readInteger("x"), 1);
}

TEST(Registry, WriteFailsQuietlyWhereTheFolderCannotBeMade)
{
    ScopedFolders folders;
    // A file where the vendor folder should be: nothing can be written.
    ASSERT_TRUE(testsupport::WriteFile(folders.configHome() + "/Quorvex", "x"));
    const win::RegistryKey key(win::kProgramKey);
    EXPECT_FALSE(key.writeInteger("x", 1));
    // The refused value must not linger in memory either, or this read would report something that
    // was never stored.
    EXPECT_FALSE(key.readInteger("x"));
}

TEST(Registry, BinaryValuesKeepEveryByteAndTheirType)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    // The loop fills in i * 37 modulo 256. As 37 is odd, the 113 bytes all differ, and they
    // include zero and values above 127, which text handling could damage.
    QByteArray bytes(113, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37);
    ASSERT_TRUE(key.writeBinary("Demo/Scanner-RES-Scannfeld", bytes));
    ASSERT_TRUE(key.writeBinary("Empty", QByteArray()));
    ASSERT_TRUE(key.writeInteger("Number", 4));
    const win::RegistryKey again(win::kProgramKey);
    EXPECT_EQ(again.readBinary("demo/scanner-res-scannfeld"), bytes);
    // An empty value is still present: it reads as an empty array, not as missing.
    EXPECT_EQ(again.readBinary("Empty"), QByteArray());
    // Values of other types do not read as bytes, nor bytes as them.
    EXPECT_FALSE(again.readBinary("Number"));
    EXPECT_FALSE(again.readInteger("Empty"));
    EXPECT_FALSE(again.readString("Empty"));

    // Hand-edited hex that is not whole bytes reads as missing.
    ASSERT_TRUE(testsupport::WriteFile(key.filePath(), "b:Odd=abc\nb:Bad=zz\nb:Good=0aFF\n"));
    // Odd has three digits, which is one and a half bytes; the digits of Bad are not hex at all.
    EXPECT_FALSE(key.readBinary("Odd"));
    EXPECT_FALSE(key.readBinary("Bad"));
    // Hex digits of either case are taken: 0aFF gives the bytes 0A and FF.
    EXPECT_EQ(key.readBinary("Good"), QByteArray("\x0a\xff", 2));
}

namespace {
// Returns -1 as a mode_t when stat fails, so a file that was never written fails the comparison
// instead of passing unnoticed.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}
}  // namespace

// The settings file holds the mail user name, the servers and the address.
TEST(Registry, SettingsFileAndItsFolderArePrivateAndNeverWidened)
{
    // Access for group and others is taken away and the owner's bits stay: 0640 becomes 0600,
    // while 0400 stays 0400 even though the write succeeds.
    const struct {
        mode_t before;  // 0: no file yet
        mode_t after;
    } cases[] = {{0, 0600}, {0644, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        ScopedFolders folders;
        const win::RegistryKey key(win::kProgramKey);
        if (c.before) {
            ASSERT_TRUE(testsupport::WriteFile(key.filePath(), "i:Old=1\n"));
            // Sets the starting mode exactly, whatever mode the file was created with.
            ASSERT_EQ(::chmod(QFile::encodeName(key.filePath()).constData(), c.before), 0);
        }
        ASSERT_TRUE(key.writeInteger("Masseinheit", 1));
        EXPECT_EQ(modeOf(key.filePath()), c.after) << std::oct << c.before;
        EXPECT_EQ(key.readInteger("Masseinheit"), 1);
        // With an earlier file the vendor folder was already there, so its mode says nothing about
        // the store. Without one, the write had to make the folder itself.
        if (!c.before) {
            EXPECT_EQ(modeOf(folders.configHome() + "/Quorvex"), 0700u);
        }
    }
    // A folder that exists keeps its mode.
    ScopedFolders folders;
    ASSERT_EQ(::mkdir(QFile::encodeName(folders.configHome() + "/Quorvex").constData(), 0750), 0);
    // The umask can cut the mode given to mkdir, so it is set again exactly.
    ASSERT_EQ(::chmod(QFile::encodeName(folders.configHome() + "/Quorvex").constData(), 0750), 0);
    ASSERT_TRUE(win::RegistryKey(win::kProgramKey).writeInteger("x", 1));
    EXPECT_EQ(modeOf(folders.configHome() + "/Quorvex"), 0750u);
}

// A file-size limit stands in for a full disk.
TEST(Registry, AFailedWriteKeepsTheWholeOldFile)
{
    ScopedFolders folders;
    const win::RegistryKey key(win::kProgramKey);
    QByteArray before;
    // Each line takes 50 to 52 bytes, 10290 in all, so that a file cut short by the failed write
    // would differ plainly from the old one.
    for (int i = 0; i < 200; ++i)
        before += "s:Value" + QByteArray::number(i) + "=" + QByteArray(40, 'x') + "\n";
    ASSERT_TRUE(testsupport::WriteFile(key.filePath(), before));
    // By default the signal for passing the limit ends the process; ignored, it lets the write
    // call return an error that the store can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Half the old size, 5145 bytes, cannot hold the old values plus a new one. The hard limit
    // stays as it was, so the soft one can be raised again.
    small.rlim_cur = static_cast<rlim_t>(before.size() / 2);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = key.writeInteger("New", 1);
    // Put back before the checks, so that the limit applies to the one write and not to whatever
    // the test program writes next.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_EQ(testsupport::ReadFile(key.filePath()), before);
}
