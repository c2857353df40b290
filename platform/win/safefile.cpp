// See safefile.h.
#include "platform/win/safefile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

SafeFileWriter::~SafeFileWriter()
{
    cancel();
}

bool SafeFileWriter::open(const QString& path)
{
    cancel();
    target_ = path;
    failed_ = false;
    QByteArray name = QFile::encodeName(path) + ".partial-XXXXXX";
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0)
        return false;
    partial_ = QFile::decodeName(name);
    // mkstemp gives 0600; a picture or job file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

bool SafeFileWriter::write(const void* data, std::size_t bytes)
{
    if (fd_ < 0 || failed_)
        return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SafeFileWriter::writeAt(std::uint64_t position, const void* data, std::size_t bytes)
{
    if (fd_ < 0 || failed_)
        return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool SafeFileWriter::commit()
{
    if (fd_ < 0)
        return false;
    bool ok = !failed_;
    const QByteArray target = QFile::encodeName(target_);
    struct stat st {};
    const bool replacing = ::stat(target.constData(), &st) == 0;
    if (ok && replacing)
        ok = ::fdatasync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok)
        ok = ::rename(QFile::encodeName(partial_).constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(QFile::encodeName(partial_).constData());
    partial_.clear();
    return ok;
}

void SafeFileWriter::cancel()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!partial_.isEmpty()) {
        ::unlink(QFile::encodeName(partial_).constData());
        partial_.clear();
    }
}

}  // namespace win
