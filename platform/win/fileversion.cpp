// Finds the version marker in a file. See fileversion.h.
#include "platform/win/fileversion.h"

#include <QFile>

namespace win {

std::optional<FileVersion> ReadFileVersion(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    if (size <= 0)
        return std::nullopt;
    const uchar* data = f.map(0, size);
    if (!data)
        return std::nullopt;
    const QByteArrayView all(reinterpret_cast<const char*>(data), size);
    static constexpr QByteArrayView kMarker("TESSFILEVERSION=");
    std::optional<FileVersion> result;
    // The first marker with four valid numbers wins. A marker text without them, such as the
    // search constant that may lie in a program's own file, is stepped over.
    for (qsizetype at = all.indexOf(kMarker); at >= 0 && !result; at = all.indexOf(kMarker, at + 1)) {
        // Four numbers 0..65535 separated by dots, ended by ";".
        qsizetype i = at + kMarker.size();
        std::uint32_t part[4] = {};
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
            std::uint32_t v = 0;
            qsizetype digits = 0;
            // Six digits at most keep v below 1000000, so it cannot overflow; the range check
            // below then rejects anything over 65535.
            while (i < all.size() && all[i] >= '0' && all[i] <= '9' && digits < 6) {
                v = v * 10 + static_cast<std::uint32_t>(all[i] - '0');
                ++i;
                ++digits;
            }
            const char end = k < 3 ? '.' : ';';
            ok = digits > 0 && v <= 0xFFFF && i < all.size() && all[i] == end;
            ++i;
            part[k] = v;
        }
        if (ok)
            result = FileVersion{part[0] << 16 | part[1], part[2] << 16 | part[3]};
    }
    // The result holds plain numbers, so nothing points into the mapping any more.
    f.unmap(const_cast<uchar*>(data));
    return result;
}

}  // namespace win
