#include "platform/win/safefile.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>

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
        EXPECT_EQ(ReadFile(path), content == "first" ? QByteArray() : QByteArray("first"));  // not yet in place
        ASSERT_TRUE(w.write(content.constData(), static_cast<std::size_t>(content.size())));
        ASSERT_TRUE(w.commit());
        EXPECT_EQ(ReadFile(path), content);
    }
    EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files), QStringList({"pic.bmp"}));
}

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
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &small);
        win::SafeFileWriter w;
        const QByteArray big(5000, 'x');
        const bool opened = w.open(path);
        const bool wrote = w.write(big.constData(), static_cast<std::size_t>(big.size()));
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
