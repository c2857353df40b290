// Working folders held by a lock inside them. See workfolder.h.
#include "platform/win/workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

// A few tries against a clean-up that claims a folder the moment it is made.
constexpr int kCreateAttempts = 8;

int openLockFile(const QByteArray& path, int extraFlags)
{
    int fd;
    // Opened for writing as well: where flock is carried out by byte-range
    // locks (NFS), an exclusive lock needs a descriptor open for writing.
    do {
        fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool lockExclusive(int fd)
{
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// The lock file fd was opened on is still the one in the folder: nobody
// removed the folder (or the file) in the meantime.
bool stillInPlace(int fd, const QByteArray& lockPath)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && S_ISREG(held.st_mode) &&
           ::lstat(lockPath.constData(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

bool isRealFolder(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray withoutSlash(const QString& folder)
{
    return QFile::encodeName(folder.endsWith(u'/') ? folder.chopped(1) : folder);
}

}  // namespace

const QString& WorkFolder::OwnerFileName()
{
    static const QString name = QStringLiteral(".owner");
    return name;
}

WorkFolder::~WorkFolder()
{
    remove();
}

bool WorkFolder::create(const QString& parent, const QString& prefix)
{
    remove();
    const QString base = parent.endsWith(u'/') ? parent.chopped(1) : parent;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        QByteArray name = QFile::encodeName(base + u'/' + prefix + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(name.data()))
            return false;
        path_ = QFile::decodeName(name) + u'/';
        if (takeLock())
            return true;
        // A clean-up claimed it the moment it was made; it removes it.
        path_.clear();
    }
    return false;
}

bool WorkFolder::takeLock()
{
    const QByteArray lockPath = QFile::encodeName(path_ + OwnerFileName());
    const int fd = openLockFile(lockPath, O_CREAT | O_EXCL);
    if (fd < 0)
        return false;
    if (!lockExclusive(fd) || !stillInPlace(fd, lockPath)) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}

void WorkFolder::dropLock()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

bool WorkFolder::ensure()
{
    if (path_.isEmpty())
        return false;
    const QByteArray folder = withoutSlash(path_);
    if (lockFd_ >= 0 && isRealFolder(folder) && stillInPlace(lockFd_, QFile::encodeName(path_ + OwnerFileName())))
        return true;
    // Removed, or put in place of the folder: a link (never followed) goes,
    // and the folder is made again.
    dropLock();
    struct stat st {};
    if (::lstat(folder.constData(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(folder.constData()) != 0)
        return false;
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isRealFolder(folder) && takeLock();
}

void WorkFolder::remove()
{
    if (path_.isEmpty())
        return;
    // Only while it is still ours, and never through a link put in its place.
    const QByteArray folder = withoutSlash(path_);
    if (lockFd_ >= 0 && isRealFolder(folder) && stillInPlace(lockFd_, QFile::encodeName(path_ + OwnerFileName())))
        QDir(path_).removeRecursively();
    dropLock();
    path_.clear();
}

int RemoveAbandonedWorkFolders(const QString& parent, const QString& prefix)
{
    int removed = 0;
    const QDir dir(parent);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!name.startsWith(prefix) || name.size() == prefix.size())
            continue;
        const QString folder = dir.filePath(name);
        if (!isRealFolder(QFile::encodeName(folder)))
            continue;  // a link to a folder is nobody's working folder
        const QByteArray lockPath = QFile::encodeName(folder + u'/' + WorkFolder::OwnerFileName());
        int fd = openLockFile(lockPath, 0);
        // Without a lock file: claimed by making it, so that an owner just
        // taking the folder backs off rather than lose it.
        if (fd < 0 && errno == ENOENT)
            fd = openLockFile(lockPath, O_CREAT | O_EXCL);
        if (fd < 0)
            continue;
        if (lockExclusive(fd) && stillInPlace(fd, lockPath) && QDir(folder).removeRecursively())
            ++removed;
        ::close(fd);
    }
    return removed;
}

}  // namespace win
