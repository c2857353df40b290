// Program, user and Windows folders. See folders.h.
#include "platform/win/folders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstdlib>

namespace win {
namespace {

QString env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? QString::fromLocal8Bit(v) : QString();
}

QString homePath()
{
    const QString h = env("HOME");
    return h.isEmpty() ? QDir::homePath() : h;
}

}  // namespace

QString WithTrailingSlash(const QString& path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QString ProgramFolderPath()
{
    const QString overridden = env("TESSOLAN_PROGRAM_FOLDER");
    if (!overridden.isEmpty())
        return WithTrailingSlash(overridden);
    // /proc/self/exe works before (and without) an application object.
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    return WithTrailingSlash(exe.absolutePath());
}

QString ConfigHomePath()
{
    const QString xdg = env("XDG_CONFIG_HOME");
    return xdg.isEmpty() ? homePath() + QStringLiteral("/.config") : xdg;
}

QString UserFolderPath()
{
    QString folder = env("TESSOLAN_USER_FOLDER");
    if (folder.isEmpty()) {
        QString data = env("XDG_DATA_HOME");
        if (data.isEmpty())
            data = homePath() + QStringLiteral("/.local/share");
        folder = data + QStringLiteral("/Quorvex/Tessolan 2.0");
    }
    folder = WithTrailingSlash(folder);
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    return folder;
}

QString WindowsFolderPath()
{
    const QString overridden = env("TESSOLAN_WINDOWS_FOLDER");
    if (!overridden.isEmpty())
        return WithTrailingSlash(overridden);
    return ProgramFolderPath() + QStringLiteral("system/");
}

}  // namespace win
