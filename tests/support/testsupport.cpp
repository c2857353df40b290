// Shared test helpers. See testsupport.h.
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {
namespace {

const char* const kVariables[] = {"TESSOLAN_PROGRAM_FOLDER", "TESSOLAN_USER_FOLDER", "TESSOLAN_WINDOWS_FOLDER",
                                  "XDG_CONFIG_HOME"};
const char* const kFolders[] = {"program", "user", "windows", "config"};

}  // namespace

ScopedFolders::ScopedFolders()
{
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
        const char* old = std::getenv(kVariables[i]);
        saved_.emplace_back(kVariables[i], old ? QByteArray(old) : QByteArray());
        const QString folder = root_.path() + u'/' + QLatin1String(kFolders[i]);
        QDir().mkpath(folder);
        qputenv(kVariables[i], QFile::encodeName(folder));
    }
}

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
QString ScopedFolders::configHome() const { return root_.path() + QStringLiteral("/config"); }

ScopedMessageBoxes::ScopedMessageBoxes(std::deque<int> answers)
    : answers_(std::move(answers))
{
    previous_ = win::SetMessageBoxHandler([this](const win::MessageBoxCall& call) {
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
        if (done_ || triesLeft_-- <= 0) {
            timer_.stop();
            return;
        }
        timer_.setInterval(10);
        // Stopped first: the check may run an event loop of its own.
        timer_.stop();
        done_ = check_();
        if (!done_ && triesLeft_ > 0)
            timer_.start();
    });
    timer_.start(firstAfterMs > 0 ? firstAfterMs : 10);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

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

}  // namespace testsupport
