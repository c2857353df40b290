// Reading files that come from outside (pictures, job files, settings) so
// that no kind of file can hold the program or fill its memory.
//
// Only regular files are read. A file is opened without blocking, so that a
// FIFO without a writer or a device cannot stall the open, and its kind is
// checked on the open descriptor, so that a name swapped after a look at it
// changes nothing. Settings-like files (the settings store, INI files, the
// tips) are also read only up to a size far above any real one.
//
// A settings-like file that is there but not read is reported once per file:
// the program shows a message in its language (from the event loop, never
// inside the read), other processes write it to stderr.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;

namespace win {

// The descriptor of a regular file opened for reading (close-on-exec,
// blocking reads), or -1: errno is open()'s, or EINVAL for a file that is no
// regular file.
int OpenRegularFileForReading(const char* path);

// Opens file (not yet open) for reading when path names a regular file;
// false otherwise, and file stays closed.
bool OpenRegularFile(QFile& file, const QString& path);

// The largest settings, profile, language or tips file read: the real ones
// hold kilobytes.
inline constexpr qint64 kMaxSettingsFileBytes = qint64{64} << 20;

enum class ReadRefusal {
    None,
    Missing,     // no file of that name: reads as empty, nothing to report
    NotAFile,    // a FIFO, device, folder ...
    TooLarge,    // over the size cap
    Unreadable,  // no access, or a read error
};

struct BoundedRead {
    ReadRefusal refusal = ReadRefusal::None;
    int error = 0;  // errno of a Missing or Unreadable file
    QByteArray bytes;
};

// The whole file, when it is a regular file of at most maxBytes.
BoundedRead ReadBoundedFile(const QString& path, qint64 maxBytes = kMaxSettingsFileBytes);

// Tells of a file that is there but was not read. Each file and reason is
// passed on once to the notifier; before one is installed they wait for it
// (reads at start come before the program's windows).
void ReportUnreadFile(const QString& path, ReadRefusal why);

using UnreadFileNotifier = std::function<void(const QString& path, ReadRefusal why)>;
// Installs the notifier (empty: reports wait again), hands it what waits,
// and returns the notifier that was installed before.
UnreadFileNotifier SetUnreadFileNotifier(UnreadFileNotifier notifier);

// Why such a file was not read ("it is larger than 64 MB"), in English or
// German; error is the errno of a Missing or Unreadable file.
QString UnreadFileReason(ReadRefusal why, int error, bool english);
// The message for a file not read, in English or German.
QString UnreadFileText(const QString& path, ReadRefusal why, bool english);

}  // namespace win
