// Writing a file so that a failure never leaves a cut-off file under its name.
//
// The bytes go into a new file beside the target, which takes the target's
// name only when everything was written. When a file of that name already
// exists, the new bytes are forced to disk before the rename, so that even a
// crash cannot trade the good old file for an empty one; a file that is new
// (scratch files, mostly) is renamed without that wait.
//
// The new file's mode: a file that is replaced keeps its mode (a private
// picture stays private); a new one gets 0666 less the umask, as any program
// makes it. Private files (settings) are 0600 when new, and a replaced one
// keeps at most 0600 of its mode.
#pragma once

#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace win {

// The process's file-creation mask, read once as the program starts: reading
// it later would mean setting it for a moment, and a file another thread
// creates in that moment would get the wrong mode.
mode_t ProcessUmask();

// The mode of a file written in place of path: that of the regular file
// there now, else 0666 less the umask.
mode_t ReplacementMode(const QString& path);

// "<folder>/<name>~XXXXXX", a mkstemp template for a new file beside path.
// The name is cut (at a character's start) where the whole, and reserve
// more bytes that a library appends for a file of its own, would be longer
// than the folder's longest name: every name the folder takes must be
// writable.
QByteArray PartialFileTemplate(const QString& path, std::size_t reserve = 0);

// The system's error code (errno) of the last step that failed in a
// SafeFileWriter of this thread: the writers built on it report only that
// they failed, and the caller says why. 0 after ClearLastFileError while
// nothing failed since.
int LastFileError();
void ClearLastFileError();

class SafeFileWriter {
public:
    enum class Access { Usual, Private };

    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    bool open(const QString& path, Access access = Access::Usual);
    bool write(const void* data, std::size_t bytes);
    // Writes at a position already written (a header filled in at the end);
    // the next write() still appends.
    bool writeAt(std::uint64_t position, const void* data, std::size_t bytes);
    // Puts the file in place; false (and nothing changed) when any step failed.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

private:
    QString target_;
    QString partial_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace win
