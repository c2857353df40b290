// See safefile.h.
#include "platform/win/safefile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

thread_local int lastFileError = 0;

// Keeps the failed step's errno for LastFileError; a step that fails
// without one (a write that wrote nothing) counts as a full disk.
void noteFailure(int error)
{
    lastFileError = error != 0 ? error : ENOSPC;
}

// Appended to the target's name for the file being written. Short, so that
// long names keep most of their text; the name is cut to make room where
// name and suffix would not fit, since every name the folder takes must be
// writable.
constexpr char kPartialSuffix[] = "~XXXXXX";
constexpr std::size_t kPartialSuffixBytes = sizeof kPartialSuffix - 1;

mode_t readUmask()
{
    // The kernel reports the mask since Linux 4.7; reading it there changes nothing.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(mask);
    }
    // Older kernels: set and restore it, once, while the library loads and
    // no other thread of ours runs yet.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Read while the library loads, before any thread of the program exists.
[[maybe_unused]] const mode_t initialUmask = ProcessUmask();

}  // namespace

QByteArray PartialFileTemplate(const QString& path, std::size_t reserve)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.path());
    QByteArray name = QFile::encodeName(info.fileName());
    long nameMax = ::pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    const auto room = static_cast<qsizetype>(nameMax) - static_cast<qsizetype>(kPartialSuffixBytes) -
                      static_cast<qsizetype>(reserve);
    if (room > 0 && name.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.truncate(cut);
    }
    return folder + '/' + name + kPartialSuffix;
}

mode_t ReplacementMode(const QString& path)
{
    struct stat old {};
    if (::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    return 0666 & ~ProcessUmask();
}

int LastFileError()
{
    return lastFileError;
}

void ClearLastFileError()
{
    lastFileError = 0;
}

mode_t ProcessUmask()
{
    static const mode_t mask = readUmask();
    return mask;
}

SafeFileWriter::~SafeFileWriter()
{
    cancel();
}

bool SafeFileWriter::open(const QString& path, Access access)
{
    cancel();
    target_ = path;
    failed_ = false;
    struct stat old {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &old) == 0;
    // A folder of that name would refuse the rename only at the very end.
    if (exists && S_ISDIR(old.st_mode)) {
        noteFailure(EISDIR);
        return false;
    }
    const bool replacing = exists && S_ISREG(old.st_mode);
    mode_t mode;
    if (access == Access::Private)
        mode = replacing ? old.st_mode & 0600 : 0600;
    else
        mode = replacing ? old.st_mode & 07777 : 0666 & ~ProcessUmask();
    QByteArray name = PartialFileTemplate(path);
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        noteFailure(errno);
        return false;
    }
    partial_ = QFile::decodeName(name);
    // mkstemp made it 0600; the file's mode is set before a byte is in it.
    if (mode != 0600 && ::fchmod(fd_, mode) != 0) {
        noteFailure(errno);
        cancel();
        return false;
    }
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
            noteFailure(n < 0 ? errno : 0);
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
            noteFailure(n < 0 ? errno : 0);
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
    if (ok && replacing && ::fdatasync(fd_) != 0) {
        noteFailure(errno);
        ok = false;
    }
    if (::close(fd_) != 0) {
        if (ok)
            noteFailure(errno);
        ok = false;
    }
    fd_ = -1;
    if (ok && ::rename(QFile::encodeName(partial_).constData(), target.constData()) != 0) {
        noteFailure(errno);
        ok = false;
    }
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
