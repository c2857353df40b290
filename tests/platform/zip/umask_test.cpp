// The writers never set the process's umask, not even for a moment: another
// thread creating a file meanwhile would get a file everybody can write.
// A program of its own, because it counts the calls with an umask() of its
// own, which the libraries' calls reach instead of the C library's.
#include "platform/win/safefile.h"
#include "platform/zip/jobarchive.h"
#include "tests/support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> umaskCalls{0};
}  // namespace

extern "C" mode_t umask(mode_t mask)
{
    ++umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

// The mask as the kernel reports it, without setting it.
mode_t currentUmask()
{
    const QByteArray status = testsupport::ReadFile(QStringLiteral("/proc/self/status"));
    const qsizetype at = status.indexOf("\nUmask:");
    bool ok = false;
    const uint mask = at < 0 ? 0 : status.mid(at + 7, status.indexOf('\n', at + 1) - at - 7).trimmed().toUInt(&ok, 8);
    EXPECT_TRUE(ok) << "no Umask line in /proc/self/status";
    return static_cast<mode_t>(mask);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

}  // namespace

TEST(Umask, WritersNeverSetItAndTheirFilesGetTheUsualMode)
{
    testsupport::ScopedFolders folders;
    const mode_t mask = currentUmask();
    umaskCalls = 0;

    const QString picture = folders.userFolder() + "pic.bmp";
    win::SafeFileWriter w;
    ASSERT_TRUE(w.open(picture));
    ASSERT_TRUE(w.write("BM", 2));
    ASSERT_TRUE(w.commit());

    ASSERT_TRUE(testsupport::WriteFile(folders.userFolder() + "A.DAT", "a"));
    const QString job = folders.userFolder() + "job.vxz";
    zipfile::ArchiveWriter archive;
    ASSERT_TRUE(archive.addFile("A.DAT", folders.userFolder() + "A.DAT"));
    ASSERT_TRUE(archive.save(job).ok);

    EXPECT_EQ(umaskCalls.load(), 0);
    EXPECT_EQ(currentUmask(), mask);
    EXPECT_EQ(modeOf(picture), 0666 & ~mask);
    EXPECT_EQ(modeOf(job), 0666 & ~mask);
}
