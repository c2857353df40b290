/*
 * Takes win::SafeFileWriter through open, write and then commit, cancel or plain destruction, and
 * looks at the target folder after each. New content may show under the target's name only after
 * commit; until then, and after a failure, the old file must be there unchanged. Listings of the
 * folder check that no helper file stays behind. Long names and file modes are covered as well,
 * since the replacement must fit beside the target and take over its mode.
 */
#include "platform/win/safefile.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using testsupport::ReadFile;
using testsupport::ScopedFolders;
using testsupport::WriteFile;

TEST(SafeFile, NewAndReplacedFilesAppearWhole)
{
    ScopedFolders folders;
    const QString path = folders.userFolder() + "pic.bmp";
    for (const QByteArray& content : {QByteArray("first"), QByteArray("second, longer")}) {
        win::SafeFileWriter w;
        ASSERT_TRUE(w.open(path));
        // In the first pass there is no file yet and the read gives nothing; in the second the old
        // "first" must still be there.
        EXPECT_EQ(ReadFile(path), content == "first" ? QByteArray() : QByteArray("first"));  // not yet in place
        ASSERT_TRUE(w.write(content.constData(), static_cast<std::size_t>(content.size())));
        ASSERT_TRUE(w.commit());
        EXPECT_EQ(ReadFile(path), content);
    }
    EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files), QStringList({"pic.bmp"}));
}

// Three ways of not finishing run on the same file: cancel, destruction without commit, and a
// write that fails. The old content is checked once after all of them.
TEST(SafeFile, CancelAndFailuresKeepTheOldFile)
{
    ScopedFolders folders;
    const QString path = folders.userFolder() + "pic.bmp";
    ASSERT_TRUE(WriteFile(path, "old"));
    {
        win::SafeFileWriter w;
        ASSERT_TRUE(w.open(path));
        w.write("new", 3);
        w.cancel();
    }
    {
        win::SafeFileWriter w;  // destroyed without commit
        ASSERT_TRUE(w.open(path));
        w.write("new", 3);
    }
    {
        // A file-size limit stands in for a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ would end the process by default. Ignored, it lets the write past the limit
        // return an error instead.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered, to 1000 bytes against the 5000 written. The hard limit
        // stays, so the old value can be set again.
        small.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &small);
        win::SafeFileWriter w;
        const QByteArray big(5000, 'x');
        // Results are stored and tested only after the limit is lifted, so that it cannot hit the
        // test's own output.
        const bool opened = w.open(path);
        const bool wrote = w.write(big.constData(), static_cast<std::size_t>(big.size()));
        // Commit must remember the failed write, or a cut-off file would replace the old one.
        const bool committed = w.commit();
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(opened);
        EXPECT_FALSE(wrote);
        EXPECT_FALSE(committed);
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files), QStringList({"pic.bmp"}));
    win::SafeFileWriter w;
    EXPECT_FALSE(w.open(folders.userFolder() + "no/such/folder/x.bmp"));
}

// Whatever name a plain create can make, the writer can make too.
TEST(SafeFile, NamesUpToTheLongestTheFolderTakes)
{
    ScopedFolders folders;
    for (const int bytes : {200, 240, 241, 248, 249, 254, 255}) {
        for (const QString& unit : {QStringLiteral("a"), QString::fromUtf8("ä")}) {
            // For 241 bytes, "ä" with its two bytes fits 120 times, which makes 240, and the x
            // below fills the last byte.
            const int units = bytes / static_cast<int>(unit.toUtf8().size());
            QString name = unit.repeated(units);
            if (name.toUtf8().size() < bytes)
                name += u'x';
            const QString path = folders.userFolder() + name;
            QFile plain(path);
            ASSERT_TRUE(plain.open(QIODevice::WriteOnly)) << bytes;  // the folder takes the name
            plain.close();
            ASSERT_TRUE(QFile::remove(path));
            for (const QByteArray& content : {QByteArray("new"), QByteArray("replaced")}) {
                win::SafeFileWriter w;
                ASSERT_TRUE(w.open(path)) << bytes << " bytes";
                ASSERT_TRUE(w.write(content.constData(), static_cast<std::size_t>(content.size())));
                ASSERT_TRUE(w.commit()) << bytes << " bytes";
                EXPECT_EQ(ReadFile(path), content);
            }
            // Hidden files are listed too, as a leftover with a leading dot would not show
            // otherwise.
            EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files | QDir::Hidden), QStringList({name}));
            ASSERT_TRUE(QFile::remove(path));
        }
    }
}

TEST(SafeFile, AReplacedFileKeepsItsMode)
{
    ScopedFolders folders;
    const QString path = folders.userFolder() + "pic.bmp";
    // 0400 forbids writing to the old file, yet it can be replaced.
    for (const mode_t mode : {0600, 0640, 0644, 0400}) {
        ASSERT_TRUE(WriteFile(path, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        win::SafeFileWriter w;
        ASSERT_TRUE(w.open(path));
        ASSERT_TRUE(w.write("new", 3));
        ASSERT_TRUE(w.commit());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(ReadFile(path), "new");
        ASSERT_TRUE(QFile::remove(path));
    }
}
