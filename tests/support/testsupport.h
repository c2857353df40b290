// Helpers every test program shares: private folders for the program's files,
// answered message boxes, and small file helpers.
#pragma once

#include "platform/win/msgbox.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <functional>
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

bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// Source tree and build output folders (set by CTest).
QString SourceDir();
QString BinDir();

}  // namespace testsupport
