// Private working folders of one running copy of the program (the job
// scratch folder, the mail dialog's attachments), and the clean-up of those
// that copies which ended abnormally left behind.
//
// The owner holds an exclusive flock on a file inside its folder for as long
// as the folder is its. The kernel drops the lock when the process ends,
// however it ends, so a folder whose lock can be had has no owner any more.
// A process id would not tell: a copy in another PID namespace (a container,
// a sandbox) or on another machine sharing the home folder is "not running"
// by pid and very much alive.
//
// Whoever creates the lock file owns the folder: a clean-up that finds a
// folder without one (an older program's, or one being made this moment)
// creates it first, so that a folder is never deleted under an owner that
// is just taking it.
#pragma once

#include <QString>

namespace win {

class WorkFolder {
public:
    // The lock file inside every working folder; what empties a working
    // folder leaves it alone.
    static const QString& OwnerFileName();

    WorkFolder() = default;
    // Removes the folder, if it is still this owner's.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Makes "<parent>/<prefix>XXXXXX" (mode 0700) and takes its lock;
    // parent must exist. False when no folder could be made.
    bool create(const QString& parent, const QString& prefix);
    // Whether the folder is there and still this owner's (nobody removed it
    // or swapped it for a link); when not, makes it again under the same
    // name, empty, with a new lock, if it can.
    bool ensure();
    // Removes the folder with everything in it and drops the lock.
    void remove();

    bool isValid() const { return lockFd_ >= 0; }
    // With a trailing "/"; empty before create().
    const QString& path() const { return path_; }

private:
    bool takeLock();
    void dropLock();

    QString path_;
    int lockFd_ = -1;
};

// Removes the folders in parent named prefix followed by at least one
// character (all folders for an empty prefix) that no owner holds. Only the
// copy holding the running-program lock may call it. Links and files are
// left alone. Returns how many folders went.
int RemoveAbandonedWorkFolders(const QString& parent, const QString& prefix);

}  // namespace win
