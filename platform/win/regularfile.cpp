// Regular files only, read within bounds. See regularfile.h.
#include "platform/win/regularfile.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

// Opens files only after the open descriptor has shown a regular file, reads them up to a cap and
// passes on each refusal once. OpenRegularFileForReading() does the opening for both
// OpenRegularFile() and ReadBoundedFile(). The latter sorts a failure into a ReadRefusal, which
// its caller can hand to ReportUnreadFile(). Reports share one Reports object under its mutex, and
// notifiers are called only after that mutex is released.
struct Reports {
    std::mutex mutex;
    UnreadFileNotifier notifier;
    // Grows only while no notifier is installed; SetUnreadFileNotifier() takes the entries out.
    std::vector<std::pair<QString, ReadRefusal>> waiting;
    QSet<QString> told;  // path + reason, once each
};

Reports& reports()
{
    static Reports r;
    return r;
}

QString reportKey(const QString& path, ReadRefusal why)
{
    // The number comes first and holds no colon, so two different pairs cannot give the same key:
    // TooLarge for /a/b is "3:/a/b".
    return QString::number(static_cast<int>(why)) + u':' + path;
}

}  // namespace

int OpenRegularFileForReading(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may itself change errno. ReadBoundedFile() tells NotAFile by
        // this value.
        errno = EINVAL;
        return -1;
    }
    // A regular file: reads block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool OpenRegularFile(QFile& file, const QString& path)
{
    const int fd = OpenRegularFileForReading(QFile::encodeName(path).constData());
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

BoundedRead ReadBoundedFile(const QString& path, qint64 maxBytes)
{
    BoundedRead out;
    const int fd = OpenRegularFileForReading(QFile::encodeName(path).constData());
    if (fd < 0) {
        out.error = errno;
        // ENOTDIR means that a part of the path is no folder, so the file cannot exist either.
        out.refusal = errno == ENOENT || errno == ENOTDIR ? ReadRefusal::Missing
                      : errno == EINVAL                   ? ReadRefusal::NotAFile
                                                          : ReadRefusal::Unreadable;
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
        ::close(fd);
        out.refusal = ReadRefusal::Unreadable;
        return out;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        out.refusal = ReadRefusal::TooLarge;
        return out;
    }
    // The file may grow while it is read: one byte past the cap tells.
    QByteArray bytes;
    // The spare byte leaves room for the read that reports the end: a file of 100 bytes fills 100
    // of 101, and the next read returns 0 without growing the buffer.
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxBytes)
                break;
            // have is at most maxBytes here, so the buffer grows on each pass but never beyond
            // maxBytes + 1. A file that reports size 0 starts with 1 byte and goes on to 4098.
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes + 1, qint64{have} * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, static_cast<size_t>(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.error = errno;
            ::close(fd);
            out.refusal = ReadRefusal::Unreadable;
            return out;
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(fd);
    if (have > maxBytes) {
        out.refusal = ReadRefusal::TooLarge;
        return out;
    }
    bytes.truncate(have);
    out.bytes = std::move(bytes);
    return out;
}

void ReportUnreadFile(const QString& path, ReadRefusal why)
{
    if (why == ReadRefusal::None || why == ReadRefusal::Missing)
        return;
    // Copied under the lock and called after it, so that a notifier may report a file or install
    // another notifier without a deadlock.
    UnreadFileNotifier notify;
    {
        Reports& r = reports();
        std::lock_guard lock(r.mutex);
        const QString key = reportKey(path, why);
        if (r.told.contains(key))
            return;
        // Marked before the notifier runs, so the same report arriving meanwhile is dropped.
        r.told.insert(key);
        if (!r.notifier) {
            r.waiting.emplace_back(path, why);
            std::fprintf(stderr, "%s\n", qPrintable(UnreadFileText(path, why, true)));
            return;
        }
        notify = r.notifier;
    }
    notify(path, why);
}

UnreadFileNotifier SetUnreadFileNotifier(UnreadFileNotifier notifier)
{
    std::vector<std::pair<QString, ReadRefusal>> waiting;
    UnreadFileNotifier previous;
    {
        Reports& r = reports();
        std::lock_guard lock(r.mutex);
        previous = std::exchange(r.notifier, notifier);
        // An empty notifier leaves the waiting reports where they are for the next one.
        if (notifier)
            waiting.swap(r.waiting);
    }
    for (const auto& [path, why] : waiting)
        notifier(path, why);
    return previous;
}

QString UnreadFileReason(ReadRefusal why, int error, bool english)
{
    const qint64 capMb = kMaxSettingsFileBytes >> 20;
    switch (why) {
    case ReadRefusal::NotAFile:
        return english ? QStringLiteral("it is not an ordinary file") : QStringLiteral("sie ist keine gewöhnliche Datei");
    case ReadRefusal::TooLarge:
        return english ? QStringLiteral("it is larger than %1 MB").arg(capMb)
                       : QStringLiteral("sie ist größer als %1 MB").arg(capMb);
    default:
        // The system's own text is in the encoding of the C locale and does not follow the english
        // flag.
        if (error != 0)
            return QString::fromLocal8Bit(std::strerror(error));
        return english ? QStringLiteral("it cannot be read") : QStringLiteral("sie kann nicht gelesen werden");
    }
}

QString UnreadFileText(const QString& path, ReadRefusal why, bool english)
{
    // Error 0 selects the general wording for an unreadable file instead of the system's text.
    const QString reason = UnreadFileReason(why, 0, english);
    // Both arguments go into one arg() call, so a "%2" inside the path is not taken for a
    // placeholder.
    if (english)
        return QStringLiteral("The file \"%1\" is not read: %2. The program works without its contents and "
                              "does not change it.")
            .arg(path, reason);
    return QStringLiteral("Die Datei \"%1\" wird nicht gelesen: %2. Das Programm arbeitet ohne ihren Inhalt "
                          "und ändert sie nicht.")
        .arg(path, reason);
}

}  // namespace win
