// Shared test helpers. See testsupport.h.
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The address sanitizer's allocator interface; null in builds without it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
int __sanitizer_get_ownership(const volatile void* p) __attribute__((weak));
}

namespace testsupport {
namespace {

const char* const kVariables[] = {"TESSOLAN_PROGRAM_FOLDER", "TESSOLAN_USER_FOLDER", "TESSOLAN_WINDOWS_FOLDER",
                                  "XDG_CONFIG_HOME"};
// Paired by index with kVariables, so both lists need the same length and order. The path getters
// below spell the same folder names again, so a rename has to reach them too.
const char* const kFolders[] = {"program", "user", "windows", "config"};

}  // namespace

ScopedFolders::ScopedFolders()
{
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
        const char* old = std::getenv(kVariables[i]);
        // A null array marks a variable that was unset. One that was set to an empty value is kept
        // as an empty but non-null array, and the destructor tells the two apart with isNull().
        saved_.emplace_back(kVariables[i], old ? QByteArray(old) : QByteArray());
        const QString folder = root_.path() + u'/' + QLatin1String(kFolders[i]);
        QDir().mkpath(folder);
        qputenv(kVariables[i], QFile::encodeName(folder));
    }
}

// The body runs before root_ is destroyed, so the variables have their old values back before the
// temporary folders are deleted.
ScopedFolders::~ScopedFolders()
{
    for (const auto& [name, value] : saved_) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString ScopedFolders::programFolder() const { return root_.path() + QStringLiteral("/program/"); }
QString ScopedFolders::userFolder() const { return root_.path() + QStringLiteral("/user/"); }
QString ScopedFolders::windowsFolder() const { return root_.path() + QStringLiteral("/windows/"); }
// Unlike the other three paths, this one has no trailing slash.
QString ScopedFolders::configHome() const { return root_.path() + QStringLiteral("/config"); }

ScopedMessageBoxes::ScopedMessageBoxes(std::deque<int> answers)
    : answers_(std::move(answers))
{
    // The handler holds a pointer to this object, and the destructor puts back the one it
    // replaced. Nested objects must therefore end in reverse order of their creation.
    previous_ = win::SetMessageBoxHandler([this](const win::MessageBoxCall& call) {
        // Recorded before an answer is looked for, so shown() also holds the boxes that had no
        // answer left.
        shown_.push_back(call);
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected message box: " << call.text.toStdString();
            return win::DefaultButtonOf(call.flags);
        }
        const int id = answers_.front();
        answers_.pop_front();
        return id;
    });
}

ScopedMessageBoxes::~ScopedMessageBoxes()
{
    win::SetMessageBoxHandler(std::move(previous_));
}

Poll::Poll(std::function<bool()> check, int maxTries, int firstAfterMs)
    : check_(std::move(check))
    , triesLeft_(maxTries)
{
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        // With maxTries 2, the first tick lowers the count to 1, runs the check and restarts the
        // timer. The second lowers it to 0, runs the check and leaves the timer stopped.
        if (done_ || triesLeft_-- <= 0) {
            timer_.stop();
            return;
        }
        // Replaces the first delay, which may have been longer, for the start() further down.
        timer_.setInterval(10);
        // Stopped first: the check may run an event loop of its own.
        timer_.stop();
        done_ = check_();
        if (!done_ && triesLeft_ > 0)
            timer_.start();
    });
    timer_.start(firstAfterMs > 0 ? firstAfterMs : 10);
}

void Pump(int ms)
{
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    // Wakes the wait at the end; set anew on each turn, so that a timer that
    // fired a little early cannot leave the last wait without a wake-up.
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    do {
        // Pump(0) still makes one turn, with this timer set to 1 ms to end the wait.
        end.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (!deadline.hasExpired());
}

// Returns at once, without running events, when done() is already true. With a timeout of 0 it
// asks done() twice and runs no events either.
bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    // Nothing is connected to this timer; its ticks only wake the blocking processEvents() below,
    // so that done() and the deadline are looked at again.
    tick.start(pollMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

struct FifoGuard::Watch {
    QByteArray path;
    std::mutex mutex;
    std::condition_variable stop;
    // Guarded by mutex. The flag released is atomic instead, because releasedAReader() reads it
    // without the lock.
    bool stopping = false;
    std::atomic<bool> released{false};
    std::thread thread;

    void run()
    {
        // Far beyond what a refusal takes, even on a busy machine under the
        // sanitizers: only a reader stuck in the FIFO waits this long.
        constexpr auto kPatience = std::chrono::seconds(20);
        std::unique_lock lock(mutex);
        // The wait returns true only once stopping is set, which ends the loop. After 20 seconds
        // without that it returns false, the body tries once to let a reader go, and the next wait
        // begins.
        while (!stop.wait_for(lock, kPatience, [this] { return stopping; })) {
            // Opens only while a reader waits at the other end.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Closing the writing end straight away gives the reader its end of file. A failed
            // open means nobody is reading, and the loop goes on.
            if (fd >= 0) {
                released = true;
                ::close(fd);
            }
        }
    }
};

FifoGuard::FifoGuard(const QString& path)
    : watch_(std::make_unique<Watch>())
{
    watch_->path = QFile::encodeName(path);
    // Fails when something already exists at path; then made() is false and no thread is started.
    made_ = ::mkfifo(watch_->path.constData(), 0600) == 0;
    if (made_)
        watch_->thread = std::thread([w = watch_.get()] { w->run(); });
}

FifoGuard::~FifoGuard()
{
    if (watch_->thread.joinable()) {
        {
            std::lock_guard lock(watch_->mutex);
            // Set under the mutex, so that the change cannot fall between the thread's look at the
            // flag and its going to sleep, where the notification would be lost.
            watch_->stopping = true;
        }
        watch_->stop.notify_all();
        // The thread uses a bare pointer to the Watch, so it must have ended before watch_ is
        // freed.
        watch_->thread.join();
    }
}

bool FifoGuard::releasedAReader() const
{
    return watch_->released;
}

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString SourceDir()
{
    return qEnvironmentVariable("TESS_SOURCE_DIR", QStringLiteral(TESS_DEFAULT_SOURCE_DIR));
}

QString BinDir()
{
    return qEnvironmentVariable("TESS_BIN_DIR", QStringLiteral(TESS_DEFAULT_BIN_DIR));
}

bool ServicesRequired()
{
    return qEnvironmentVariable("TESS_REQUIRE_SERVICES") == QLatin1String("1");
}

namespace {

// The hooks run inside free() on any thread: fixed storage, no allocation.
constexpr std::size_t kMaxPatterns = 8;
constexpr std::size_t kMaxPatternBytes = 256;
// The bytes have no terminator: size alone bounds them, so a pattern may contain zero bytes and
// fill the whole array.
struct Pattern {
    char bytes[kMaxPatternBytes];
    std::size_t size = 0;
};
Pattern watchedPatterns[kMaxPatterns];
std::size_t watchedCount = 0;
std::atomic<bool> watching{false};
std::atomic<int> watchHits{0};

// Does nothing; the hooks are installed as a pair, and only frees matter here.
void onMalloc(const volatile void*, std::size_t) {}

void onFree(const volatile void* block)
{
    // The acquire load pairs with the release store in the constructor, so a thread that sees true
    // also sees the finished pattern table. Ownership is asked before the size, which is defined
    // only for the allocator's own blocks.
    if (!block || !watching.load(std::memory_order_acquire) || !__sanitizer_get_ownership(block))
        return;
    const auto* p = const_cast<const char*>(static_cast<const volatile char*>(block));
    const std::size_t size = __sanitizer_get_allocated_size(block);
    // Each pattern counts once per block: a block holding two different patterns adds 2, one
    // holding the same pattern twice adds 1.
    for (std::size_t i = 0; i < watchedCount; ++i)
        if (::memmem(p, size, watchedPatterns[i].bytes, watchedPatterns[i].size))
            watchHits.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool ScopedFreedMemoryWatch::available()
{
    return __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size && __sanitizer_get_ownership;
}

// Patterns, counter and switch are shared by the whole process, so only one watch may live at a
// time: a second would overwrite the first one's patterns and reset its count.
ScopedFreedMemoryWatch::ScopedFreedMemoryWatch(const std::vector<QByteArray>& patterns)
{
    if (!available())
        return;
    // Hooks cannot be removed again: install once, switch on and off.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed)
        return;
    watchedCount = 0;
    for (const QByteArray& pattern : patterns) {
        // An empty pattern would match every block. Exactly 256 bytes still fit, and a ninth
        // pattern is refused. A refused one fails the test, while the others are still watched.
        if (watchedCount == kMaxPatterns || pattern.isEmpty() || std::size_t(pattern.size()) > kMaxPatternBytes) {
            ADD_FAILURE() << "freed-memory watch: too many or too long patterns";
            continue;
        }
        std::memcpy(watchedPatterns[watchedCount].bytes, pattern.constData(), std::size_t(pattern.size()));
        watchedPatterns[watchedCount].size = std::size_t(pattern.size());
        ++watchedCount;
    }
    watchHits = 0;
    // Must come last, since other threads may free blocks and read the table as soon as this is
    // set.
    watching.store(true, std::memory_order_release);
}

ScopedFreedMemoryWatch::~ScopedFreedMemoryWatch()
{
    watching.store(false, std::memory_order_release);
}

int ScopedFreedMemoryWatch::hits() const
{
    return watchHits.load();
}

}  // namespace testsupport
