// Reading only regular files, within a size cap, and the report of a file
// that is there but not read.
#include "platform/win/inifile.h"
#include "platform/win/registry.h"
#include "platform/win/regularfile.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using testsupport::FifoGuard;
using testsupport::ReadFile;
using testsupport::ScopedFolders;
using testsupport::WriteFile;

namespace {

// A file that reports size bytes without taking them from the disk.
bool MakeSparse(const QString& path, qint64 size)
{
    // Opening for writing creates the file or empties an old one, and resize() then lengthens it
    // without writing data. A file one byte over kMaxSettingsFileBytes is thus made quickly.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// One call of the notifier, kept by value so that path and reason can be compared after the call
// has returned.
struct Reported {
    QString path;
    win::ReadRefusal why;
};

// Records the reports while it lives.
class ReportLog {
public:
    ReportLog()
    {
        // Reports that waited for a notifier arrive during this very call. That works because
        // seen, as a member, is already built when the constructor's body runs. The lambda holds
        // this, so the log must stay at its address for as long as it is installed.
        previous_ = win::SetUnreadFileNotifier(
            [this](const QString& path, win::ReadRefusal why) { seen.push_back({path, why}); });
    }
    // Putting the former notifier back also drops the lambda, which would otherwise point to a
    // dead object.
    ~ReportLog() { win::SetUnreadFileNotifier(previous_); }
    std::vector<Reported> seen;

private:
    win::UnreadFileNotifier previous_;
};

}  // namespace

// Each name is tried twice: with ReadBoundedFile, which knows a cap, and with OpenRegularFile,
// which looks only at the kind of file.
TEST(RegularFile, OnlyARegularFileWithinTheCapIsRead)
{
    ScopedFolders folders;
    const QString dir = folders.userFolder();
    ASSERT_TRUE(WriteFile(dir + "ten", "0123456789"));
    ASSERT_TRUE(WriteFile(dir + "eleven", "0123456789A"));
    ASSERT_TRUE(WriteFile(dir + "empty", ""));
    ASSERT_TRUE(QFile::link(dir + "ten", dir + "link-to-ten"));
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "zero"));
    ASSERT_TRUE(QDir().mkpath(dir + "folder"));
    // A plain open of a FIFO for reading waits until somebody opens it for writing, so a reader
    // that does not check first would hang here.
    FifoGuard fifo(dir + "fifo");
    ASSERT_TRUE(fifo.made());

    // A link counts as what it leads to: link-to-ten is read like ten, while zero leads to a
    // device and is refused. An empty file is a good read with no bytes, not a refusal.
    const struct {
        const char* name;
        win::ReadRefusal refusal;
        QByteArray bytes;
    } cases[] = {
        {"ten", win::ReadRefusal::None, "0123456789"},
        {"link-to-ten", win::ReadRefusal::None, "0123456789"},
        {"empty", win::ReadRefusal::None, ""},
        {"eleven", win::ReadRefusal::TooLarge, {}},
        {"fifo", win::ReadRefusal::NotAFile, {}},
        {"zero", win::ReadRefusal::NotAFile, {}},
        {"folder", win::ReadRefusal::NotAFile, {}},
        {"missing", win::ReadRefusal::Missing, {}},
    };
    for (const auto& c : cases) {
        // The cap itself is still allowed: ten has 10 bytes and is read, eleven has 11 and gives
        // TooLarge.
        const win::BoundedRead r = win::ReadBoundedFile(dir + c.name, 10);
        EXPECT_EQ(r.refusal, c.refusal) << c.name;
        // A refused file gives no bytes at all, not the first 10 of them.
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
        QFile file;
        // No cap applies here, so eleven opens although the bounded read refused it.
        EXPECT_EQ(win::OpenRegularFile(file, dir + c.name), c.refusal == win::ReadRefusal::None ||
                                                                 c.refusal == win::ReadRefusal::TooLarge)
            << c.name;
    }
    EXPECT_FALSE(fifo.releasedAReader());

    // The settings cap, on a file that only claims its size.
    ASSERT_TRUE(MakeSparse(dir + "huge", win::kMaxSettingsFileBytes + 1));
    // Without a second argument the cap is kMaxSettingsFileBytes, and the file is one byte above
    // it.
    EXPECT_EQ(win::ReadBoundedFile(dir + "huge").refusal, win::ReadRefusal::TooLarge);
}

// Reports made while no notifier is set are kept and handed over when one is installed. Repeats
// are dropped both before and after that moment.
TEST(RegularFile, EachFileIsReportedOnceAndReportsWaitForTheNotifier)
{
    ScopedFolders folders;
    const QString a = folders.userFolder() + "a";
    const QString b = folders.userFolder() + "b";
    win::ReportUnreadFile(a, win::ReadRefusal::NotAFile);
    win::ReportUnreadFile(a, win::ReadRefusal::NotAFile);
    win::ReportUnreadFile(b, win::ReadRefusal::Missing);  // nothing to tell
    {
        ReportLog log;
        ASSERT_EQ(log.seen.size(), 1u) << "what waited comes first";
        EXPECT_EQ(log.seen[0].path, a);
        // The earlier Missing report for b must not count as its one report, or this one would be
        // swallowed.
        win::ReportUnreadFile(b, win::ReadRefusal::TooLarge);
        win::ReportUnreadFile(b, win::ReadRefusal::TooLarge);
        // The report for a was delivered when the log was installed, so it is not news any more.
        // The total is 2: a once, b once.
        win::ReportUnreadFile(a, win::ReadRefusal::NotAFile);
        ASSERT_EQ(log.seen.size(), 2u);
        EXPECT_EQ(log.seen[1].path, b);
        EXPECT_EQ(log.seen[1].why, win::ReadRefusal::TooLarge);
    }
    // The last argument picks the language: true gives the English text, false the German one.
    EXPECT_EQ(win::UnreadFileText("/x/PROFILE.INI", win::ReadRefusal::TooLarge, true),
              "The file \"/x/PROFILE.INI\" is not read: it is larger than 64 MB. The program works without its "
              "contents and does not change it.");
    EXPECT_EQ(win::UnreadFileText("/x/PROFILE.INI", win::ReadRefusal::NotAFile, false),
              "Die Datei \"/x/PROFILE.INI\" wird nicht gelesen: sie ist keine gewöhnliche Datei. Das Programm "
              "arbeitet ohne ihren Inhalt und ändert sie nicht.");
}

// A profile file that is a FIFO, a link to /dev/zero or far too large: the
// reads give the defaults at once, the file is reported, and no write ever
// replaces it (a real file of that size would be lost).
TEST(RegularFile, AnIniFileThatCannotBeReadIsReportedAndNeverWritten)
{
    ScopedFolders folders;
    ReportLog log;
    const QString dir = folders.userFolder();
    FifoGuard fifo(dir + "FIFO.INI");
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "ZERO.INI"));
    ASSERT_TRUE(MakeSparse(dir + "HUGE.INI", win::kMaxSettingsFileBytes + 1));
    for (const char* name : {"FIFO.INI", "ZERO.INI", "HUGE.INI"}) {
        const QString path = dir + name;
        win::IniFile ini(path);
        // The fallback handed in comes back, just as it would for a key that is not there.
        EXPECT_EQ(ini.readString("Actual", "Profile", "none"), "none") << name;
        EXPECT_TRUE(ini.readSections().isEmpty()) << name;
        EXPECT_FALSE(ini.writeString("Actual", "Profile", "mine")) << name;
        {
            // Within an Update the result of the single write is not looked at; the refusal has to
            // show in commit().
            win::IniFile::Update update(ini);
            ini.writeInteger("P", "Kopien", 2);
            EXPECT_FALSE(update.commit()) << name;
        }
        ASSERT_FALSE(log.seen.empty()) << name;
        // The newest entry belongs to the file of this pass, as the files are handled one after
        // the other and each adds its entry on first use.
        EXPECT_EQ(log.seen.back().path, path);
        EXPECT_EQ(log.seen.back().why, std::string(name) == "HUGE.INI" ? win::ReadRefusal::TooLarge
                                                                         : win::ReadRefusal::NotAFile);
    }
    // lstat looks at the name itself. With stat, ZERO.INI would show the device behind it, and the
    // test could not tell whether the link is still there.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir + "FIFO.INI").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(QFile::encodeName(dir + "ZERO.INI").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(QFileInfo(dir + "HUGE.INI").size(), win::kMaxSettingsFileBytes + 1);
    EXPECT_EQ(log.seen.size(), 3u) << "once per file";
    EXPECT_FALSE(fifo.releasedAReader());

    // Once a usable file takes its place, it is read and written again.
    QFile::remove(dir + "HUGE.INI");
    // An earlier refusal must not stick to the path: the same name works as soon as the oversized
    // file is gone.
    win::IniFile ini(dir + "HUGE.INI");
    EXPECT_TRUE(ini.writeString("Actual", "Profile", "mine"));
    EXPECT_EQ(ini.readString("Actual", "Profile", ""), "mine");
}

TEST(RegularFile, ASettingsStoreThatCannotBeReadIsReportedAndNeverWritten)
{
    ScopedFolders folders;
    ReportLog log;
    const win::RegistryKey key(win::kProgramKey);
    // A first write proves that the key works with an ordinary store, so the failures below come
    // from what is put in its place.
    ASSERT_TRUE(key.writeInteger("Datumformat", 2));
    const QString file = key.filePath();
    // A FIFO cannot be made under a name that is taken.
    QFile::remove(file);
    {
        FifoGuard fifo(file);
        ASSERT_TRUE(fifo.made());
        EXPECT_FALSE(key.readInteger("Datumformat").has_value());
        EXPECT_FALSE(key.writeInteger("Datumformat", 1));
        EXPECT_FALSE(fifo.releasedAReader());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not replaced";
    }
    QFile::remove(file);
    ASSERT_TRUE(MakeSparse(file, win::kMaxSettingsFileBytes + 1));
    EXPECT_FALSE(key.readInteger("Datumformat").has_value());
    EXPECT_FALSE(key.writeInteger("Datumformat", 1));
    EXPECT_EQ(QFileInfo(file).size(), win::kMaxSettingsFileBytes + 1);
    // One path, two reports: another reason counts as news, while the failed write after each
    // failed read adds nothing.
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0].why, win::ReadRefusal::NotAFile);
    EXPECT_EQ(log.seen[1].why, win::ReadRefusal::TooLarge);
}
