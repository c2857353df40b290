// The per-user folder: where it is, and that nobody else can look into it.
#include "platform/win/folders.h"
#include "tests/support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns the mode bits without the file type, or -1 as a mode_t when stat fails, which equals no
// mode the tests expect.
mode_t folderModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The default place: below $XDG_DATA_HOME, which the test points at a folder
// that does not exist yet.
class DefaultUserFolder {
public:
    // The old override is saved in the initialiser, before the body clears it. The environment
    // belongs to the whole process, so the change lasts until the destructor runs.
    explicit DefaultUserFolder(const QString& dataHome)
        : saved_(qgetenv("TESSOLAN_USER_FOLDER"))
    {
        qunsetenv("TESSOLAN_USER_FOLDER");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    }
    // Both tests declare this object after ScopedFolders, so it ends first and the override is
    // back when that object is destroyed.
    ~DefaultUserFolder()
    {
        qputenv("TESSOLAN_USER_FOLDER", saved_);
        qunsetenv("XDG_DATA_HOME");
    }

private:
    QByteArray saved_;
};

}  // namespace

TEST(Folders, TheUserFolderAndEveryFolderMadeForItArePrivate)
{
    testsupport::ScopedFolders folders;
    const QString data = folders.userFolder() + "home/data";
    DefaultUserFolder scoped(data);
    EXPECT_EQ(win::UserFolderPath(), data + "/Quorvex/Tessolan 2.0/");
    for (const QString& made : {folders.userFolder() + "home", data, data + "/Quorvex", data + "/Quorvex/Tessolan 2.0"})
        EXPECT_EQ(folderModeOf(made), 0700u) << made.toStdString();
}

TEST(Folders, AnExistingUserFolderKeepsItsMode)
{
    testsupport::ScopedFolders folders;
    const QString data = folders.userFolder() + "data";
    for (const QString& f : {data, data + "/Quorvex", data + "/Quorvex/Tessolan 2.0"}) {
        ASSERT_EQ(::mkdir(QFile::encodeName(f).constData(), 0700), 0);
        // The umask can cut the mode given to mkdir, so chmod sets it exactly. 0750 differs from
        // the 0700 of newly made folders, so a reset would show.
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0750), 0);
    }
    DefaultUserFolder scoped(data);
    EXPECT_EQ(win::UserFolderPath(), data + "/Quorvex/Tessolan 2.0/");
    EXPECT_EQ(folderModeOf(data + "/Quorvex"), 0750u);
    EXPECT_EQ(folderModeOf(data + "/Quorvex/Tessolan 2.0"), 0750u);
}
