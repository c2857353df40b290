// Writing a file so that a failure never leaves a cut-off file under its name.
//
// The bytes go into a new file beside the target, which takes the target's
// name only when everything was written. When a file of that name already
// exists, the new bytes are forced to disk before the rename, so that even a
// crash cannot trade the good old file for an empty one; a file that is new
// (scratch files, mostly) is renamed without that wait.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace win {

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    bool open(const QString& path);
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
