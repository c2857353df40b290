// Working folders held by a lock inside them, and the clean-up that removes
// only those nobody holds.
#include "platform/win/workfolder.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::ScopedFolders;
using testsupport::WriteFile;
using win::WorkFolder;

namespace {

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

}  // namespace

TEST(WorkFolder, APrivateFolderThatGoesWithItsOwner)
{
    ScopedFolders folders;
    QString path;
    {
        WorkFolder f;
        ASSERT_TRUE(f.create(folders.userFolder(), "mail-"));
        path = f.path();
        EXPECT_TRUE(path.startsWith(folders.userFolder() + "mail-"));
        EXPECT_TRUE(path.endsWith('/'));
        EXPECT_EQ(QFileInfo(path.chopped(1)).fileName().size(), 11);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(exists(path + WorkFolder::OwnerFileName()));
        ASSERT_TRUE(WriteFile(path + "1.BMP", "page"));
        EXPECT_EQ(win::RemoveAbandonedWorkFolders(folders.userFolder(), "mail-"), 0) << "held";
        EXPECT_TRUE(exists(path + "1.BMP"));
    }
    EXPECT_FALSE(exists(path));
}

// The clean-up at start: the folders of copies that ended abnormally go;
// a folder whose owner lives stays, whatever its name says (a copy in
// another PID namespace, or on another machine, has a pid that means
// nothing here). Links and loose files are nobody's working folders.
TEST(WorkFolder, TheCleanUpRemovesOnlyWhatNobodyHolds)
{
    ScopedFolders folders;
    const QString parent = folders.userFolder() + "VX2TEMP/";
    QDir().mkpath(parent);

    // A copy that runs elsewhere: its own lock on its own folder.
    WorkFolder living;
    ASSERT_TRUE(living.create(parent, "999999999-"));
    ASSERT_TRUE(WriteFile(living.path() + "0.BMP", "its picture"));

    // A copy that ended abnormally: the kernel dropped its lock.
    QProcess ended;
    ended.start(testsupport::BinDir() + "/workfolder_owner", {parent});
    ASSERT_TRUE(ended.waitForFinished(30000));
    ASSERT_EQ(ended.exitCode(), 0) << ended.readAllStandardError().toStdString();
    const QString abandoned = QString::fromUtf8(ended.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(abandoned.startsWith(parent)) << abandoned.toStdString();
    ASSERT_TRUE(exists(abandoned + "/0.BMP")) << "left behind by the abnormal end";

    // A folder of an older program, without a lock file.
    ASSERT_TRUE(QDir().mkpath(parent + "4711-abcdef"));
    ASSERT_TRUE(WriteFile(parent + "4711-abcdef/0.BMP", "old"));
    // What is not a folder of ours stays.
    ASSERT_TRUE(QDir().mkpath(folders.userFolder() + "elsewhere"));
    ASSERT_TRUE(WriteFile(folders.userFolder() + "elsewhere/keep.txt", "mine"));
    ASSERT_TRUE(QFile::link(folders.userFolder() + "elsewhere", parent + "link-XXXXXX"));
    ASSERT_TRUE(WriteFile(parent + "loose.DAT", "old"));

    EXPECT_EQ(win::RemoveAbandonedWorkFolders(parent, QString()), 2);
    EXPECT_FALSE(exists(abandoned));
    EXPECT_FALSE(exists(parent + "4711-abcdef"));
    EXPECT_EQ(ReadFile(living.path() + "0.BMP"), "its picture");
    EXPECT_TRUE(living.ensure()) << "still its owner's";
    EXPECT_EQ(ReadFile(folders.userFolder() + "elsewhere/keep.txt"), "mine");
    EXPECT_TRUE(QFileInfo(parent + "link-XXXXXX").isSymLink());
    EXPECT_TRUE(exists(parent + "loose.DAT"));

    // The prefix picks the folders in a shared parent.
    WorkFolder mail;
    ASSERT_TRUE(mail.create(folders.userFolder(), "mail-"));
    ASSERT_TRUE(QDir().mkpath(folders.userFolder() + "mail-old123"));
    ASSERT_TRUE(QDir().mkpath(folders.userFolder() + "Profiles"));
    EXPECT_EQ(win::RemoveAbandonedWorkFolders(folders.userFolder(), "mail-"), 1);
    EXPECT_FALSE(exists(folders.userFolder() + "mail-old123"));
    EXPECT_TRUE(exists(mail.path()));
    EXPECT_TRUE(exists(folders.userFolder() + "Profiles"));
    EXPECT_TRUE(exists(parent));
}

// An owner whose folder was taken away (or swapped for a link) makes it
// again under its name, and never works through the link.
TEST(WorkFolder, AnOwnerMakesItsFolderAgainAndNeverFollowsALink)
{
    ScopedFolders folders;
    WorkFolder f;
    ASSERT_TRUE(f.create(folders.userFolder(), "w-"));
    const QString path = f.path();
    EXPECT_TRUE(f.ensure());

    ASSERT_TRUE(QDir(path).removeRecursively());
    QDir().mkpath(folders.userFolder() + "elsewhere");
    ASSERT_TRUE(WriteFile(folders.userFolder() + "elsewhere/keep.txt", "mine"));
    ASSERT_TRUE(QFile::link(folders.userFolder() + "elsewhere", path.chopped(1)));
    ASSERT_TRUE(f.ensure());
    EXPECT_EQ(f.path(), path);
    EXPECT_FALSE(QFileInfo(path.chopped(1)).isSymLink());
    EXPECT_TRUE(exists(path + WorkFolder::OwnerFileName()));
    EXPECT_EQ(win::RemoveAbandonedWorkFolders(folders.userFolder(), "w-"), 0) << "held again";

    // Removing a folder that a link replaced leaves what the link shows.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::link(folders.userFolder() + "elsewhere", path.chopped(1)));
    f.remove();
    EXPECT_EQ(ReadFile(folders.userFolder() + "elsewhere/keep.txt"), "mine");
}
