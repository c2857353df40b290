// See filelock.h.
#include "platform/win/filelock.h"

#include <QDeadlineTimer>
#include <QLockFile>
#include <QThread>

namespace win {
namespace {

// A holder reads and writes one small file; ten seconds is far beyond that,
// and a stuck holder makes a write fail (as a full disk would) rather than
// hang the program.
constexpr int kLockWaitMs = 10000;
// Tried again this often: QLockFile's own waiting doubles its pauses up to
// seconds, and a writer that keeps taking the lock would starve the other.
constexpr int kRetryMs = 5;

}  // namespace

FileUpdateLock::FileUpdateLock(const QString& file)
    : lock_(std::make_unique<QLockFile>(file + QStringLiteral(".lock")))
{
    const QDeadlineTimer deadline(kLockWaitMs);
    // tryLock(0) also takes over a lock whose holder has died.
    while (!(locked_ = lock_->tryLock(0)) && lock_->error() == QLockFile::LockFailedError && !deadline.hasExpired())
        QThread::msleep(kRetryMs);
}

FileUpdateLock::~FileUpdateLock() = default;

}  // namespace win
