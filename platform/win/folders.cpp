// Program, user and Windows folders. See folders.h.
#include "platform/win/folders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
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
    // The link target is the program file itself, and absolutePath drops its name: /opt/x/prog
    // gives /opt/x/.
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
    // The outcome is not passed on: the path is returned even when the folder could not be made.
    MakePrivateFolder(folder);
    return folder;
}

bool MakePrivateFolder(const QString& path)
{
    // Cleaning removes doubled and trailing slashes, so each slash after the first ends one real
    // folder name in the loop below.
    const QByteArray full = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    struct stat st {};
    // An existing path is settled here with its mode untouched; a plain file of that name gives
    // false.
    if (::stat(full.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Top down, each missing folder made 0700 (less nothing: the umask only
    // ever takes bits away).
    for (qsizetype slash = full.indexOf('/', 1); ; slash = full.indexOf('/', slash + 1)) {
        // For /a/b the slash at 2 gives /a, then no slash is left and the full path is made last.
        const QByteArray part = slash < 0 ? full : full.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    // mkdir reports EEXIST for a plain file too, so only this look tells whether a folder is
    // there.
    return ::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString WindowsFolderPath()
{
    const QString overridden = env("TESSOLAN_WINDOWS_FOLDER");
    if (!overridden.isEmpty())
        return WithTrailingSlash(overridden);
    return ProgramFolderPath() + QStringLiteral("system/");
}

}  // namespace win
