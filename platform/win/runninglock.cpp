// The running-program lock. See runninglock.h.
#include "platform/win/runninglock.h"

#include "platform/win/folders.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace win {
namespace {

// Shows that the program is running through an flock() on a file, not through the file's
// existence, so a file left by a crash does not block a start. AcquireRunningLock() keeps the
// locked descriptor here, and IsProgramRunning() probes through a descriptor of its own.
int heldFd = -1;

int openLockFile(int flags)
{
    const QByteArray path = QFile::encodeName(RunningLockPath());
    int fd;
    do {
        // O_CLOEXEC keeps programs started from here from inheriting the lock.
        fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

QString RunningLockPath()
{
    return UserFolderPath() + QStringLiteral("tessolan2.lock");
}

bool AcquireRunningLock()
{
    if (heldFd >= 0)
        return true;
    const int fd = openLockFile(O_RDWR | O_CREAT);
    if (fd < 0)
        return false;
    // The launcher looks with a shared lock held for microseconds; a few
    // tries keep such a look from refusing a start.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            heldFd = fd;
            const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
            // Emptied first so that a shorter pid leaves no old digits; the lock counts even if
            // this fails.
            if (::ftruncate(fd, 0) == 0)
                (void)!::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return false;
}

bool IsProgramRunning()
{
    const int fd = openLockFile(O_RDONLY);
    if (fd < 0)
        return false;
    bool held = false;
    // A shared lock lets several probes run at once without taking each other for the program.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace win
