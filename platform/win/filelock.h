// Keeps other writers of a settings file out while one reads, changes and
// writes it back: the program, a second copy of it and the tray launcher all
// change the same files, and without the lock the later writer drops what the
// earlier one wrote in between. The lock is a file beside the settings file
// ("<file>.lock"); one that a crashed holder left behind is taken over.
// Readers take no lock: a writer puts the whole file in place at once.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace win {

class FileUpdateLock {
public:
    // Waits for the lock (a few seconds at most); the folder must exist.
    explicit FileUpdateLock(const QString& file);
    ~FileUpdateLock();
    FileUpdateLock(const FileUpdateLock&) = delete;
    FileUpdateLock& operator=(const FileUpdateLock&) = delete;

    bool locked() const { return locked_; }

private:
    std::unique_ptr<QLockFile> lock_;
    bool locked_ = false;
};

}  // namespace win
