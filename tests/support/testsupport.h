// Helpers every test program shares: private folders for the program's files,
// answered message boxes, small file helpers, the switch that turns a missing
// real component into a failure, and a watch on freed memory for secrets.
#pragma once

#include "platform/win/msgbox.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

// Points the program folder, the per-user folder, the Windows folder and the
// settings store at fresh temporary folders for the life of the object.
class ScopedFolders {
public:
    ScopedFolders();
    ~ScopedFolders();
    ScopedFolders(const ScopedFolders&) = delete;
    ScopedFolders& operator=(const ScopedFolders&) = delete;

    QString programFolder() const;  // with trailing "/"
    QString userFolder() const;
    QString windowsFolder() const;
    QString configHome() const;

private:
    QTemporaryDir root_;
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

// Answers message boxes in order and records what was shown. A box with no
// answer left fails the test and is answered with its default button.
class ScopedMessageBoxes {
public:
    explicit ScopedMessageBoxes(std::deque<int> answers = {});
    ~ScopedMessageBoxes();
    ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
    ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;

    void answer(int id) { answers_.push_back(id); }
    const std::vector<win::MessageBoxCall>& shown() const { return shown_; }

private:
    std::deque<int> answers_;
    std::vector<win::MessageBoxCall> shown_;
    win::MessageBoxHandler previous_;
};

// Runs check every 10 ms while an event loop runs (a modal dialog's, say),
// until it returns true or maxTries have passed, starting after
// firstAfterMs. The polling ends with the object: a test's timer never fires
// inside a later test.
class Poll {
public:
    explicit Poll(std::function<bool()> check, int maxTries = 1000, int firstAfterMs = 0);
    Poll(const Poll&) = delete;
    Poll& operator=(const Poll&) = delete;

    bool done() const { return done_; }

private:
    QTimer timer_;
    std::function<bool()> check_;
    int triesLeft_;
    bool done_ = false;
};

// Waiting in a test: both run the event loop, and both sleep until an event
// comes instead of asking for one again and again, which on a machine with
// few cores took the time from the very processes (servers, printers, the
// program) the test was waiting for.
// Runs events for ms milliseconds.
void Pump(int ms);
// Runs events until done() is true (true) or timeoutMs have passed (false).
// done() is looked at after every event, and every pollMs at the latest for
// what events do not announce (files, other processes).
bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs = 10);

bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// A FIFO (named pipe) at path for a test of a reader that must refuse it.
// A reader that opens it anyway waits there for a writer for good; so that
// such a test fails instead of hanging, the guard opens the writing end once
// a reader has waited for far longer than any refusal takes, which lets the
// reader go on (to an empty file), and says so.
class FifoGuard {
public:
    explicit FifoGuard(const QString& path);
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool made() const { return made_; }
    // True once a reader had to be let go.
    bool releasedAReader() const;

private:
    struct Watch;
    bool made_ = false;
    std::unique_ptr<Watch> watch_;
};
// Source tree and build output folders (set by CTest).
QString SourceDir();
QString BinDir();

// Real components the tests talk to: the CUPS queue "PDF" with cups-pdf,
// SANE's test backend, the Secret Service, and later the mail servers and
// Xvfb. A test that needs one checks for it with TESS_NEED_SERVICE. When it
// is missing the test is skipped on a developer's machine, but fails where
// the environment holds TESS_REQUIRE_SERVICES=1, as .ci/run sets it, so a
// green CI run always means that the real path ran. ./test lists the
// skipped tests at its end. Shell tests use tests/support/services.sh.
bool ServicesRequired();

// Defined in builds with the address sanitizer (gcc and clang), for tests
// that only that build can run.
#if defined(__SANITIZE_ADDRESS__)
#define TESS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESS_ADDRESS_SANITIZER 1
#endif
#endif

// Watches every block the process frees while the object lives and counts
// the blocks that still hold one of the given byte strings: a secret left
// behind in freed memory. Needs the address sanitizer's allocator hooks;
// available() is false in builds without them.
class ScopedFreedMemoryWatch {
public:
    explicit ScopedFreedMemoryWatch(const std::vector<QByteArray>& patterns);
    ~ScopedFreedMemoryWatch();
    ScopedFreedMemoryWatch(const ScopedFreedMemoryWatch&) = delete;
    ScopedFreedMemoryWatch& operator=(const ScopedFreedMemoryWatch&) = delete;

    static bool available();
    // Freed blocks seen so far that held a pattern.
    int hits() const;
};

}  // namespace testsupport

// In a test body or a fixture's SetUp: when present is false, skips the test
// (or fails it under TESS_REQUIRE_SERVICES=1) naming what is missing.
#define TESS_NEED_SERVICE(present, what)                                                               \
    do {                                                                                               \
        if (!(present)) {                                                                              \
            if (::testsupport::ServicesRequired())                                                     \
                GTEST_FAIL() << "missing " << (what) << " (TESS_REQUIRE_SERVICES=1: a real component " \
                             << "must not be skipped)";                                                \
            else                                                                                       \
                GTEST_SKIP() << "missing " << (what);                                                  \
        }                                                                                              \
    } while (false)
