// The "is the copier running" check, shared by tessolan2 and the tray
// launcher: tessolan2 holds an exclusive flock on a file in the per-user
// folder for the life of its process. The kernel drops the lock when the
// process ends, however it ends, so a crash leaves no stale marker.
#pragma once

#include <QString>

namespace win {

// The lock file: UserFolderPath() + "tessolan2.lock".
QString RunningLockPath();

// Takes the lock for the rest of the process's life; false when another
// process holds it (or the file cannot be opened). Taking it twice in one
// process succeeds.
bool AcquireRunningLock();

// Whether some process holds the lock, without taking it for longer than
// the look takes.
bool IsProgramRunning();

}  // namespace win
