// The Windows version we answer. See winversion.h.
#include "platform/win/winversion.h"

#include <QString>
#include <QStringList>

#include <cstdlib>

namespace win {

// Answers 5.0 build 2195 unless the variable holds text, which must then be exactly two numbers:
// "4.10" gives 4 and 10 with build 0, "none" or "4.10.1" no version.
std::optional<OsVersionInfo> GetVersionEx()
{
    const char* chosen = std::getenv("TESSOLAN_WINDOWS_VERSION");
    if (!chosen || !*chosen)
        return OsVersionInfo{5, 0, 2195};
    const QStringList parts = QString::fromLatin1(chosen).split(u'.');
    if (parts.size() != 2)
        return std::nullopt;
    bool okMajor = false;
    bool okMinor = false;
    const uint major = parts[0].toUInt(&okMajor);
    const uint minor = parts[1].toUInt(&okMinor);
    if (!okMajor || !okMinor)
        return std::nullopt;
    return OsVersionInfo{major, minor, 0};
}

bool IsWindows98(const OsVersionInfo& v)
{
    // The parts compare as numbers: "4.1" has minor version 1, not 10.
    return v.majorVersion == 4 && v.minorVersion == 10;
}

}  // namespace win
