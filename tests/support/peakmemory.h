// How much the peak resident set of the test process grows while a piece of
// work runs: the check for "reading this never needs more than ..." faults.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdint>
#include <cstring>

namespace testsupport {

// A field of /proc/self/status in bytes, -1 when missing.
inline std::int64_t StatusBytes(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toLongLong() * 1024;
    return -1;
}

// Growth of the peak resident set while fn runs, in bytes; -1 when the peak
// cannot be reset. Writing "5" to clear_refs resets the peak to the present.
template <typename Fn>
std::int64_t PeakGrowth(Fn&& fn)
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return -1;
    reset.close();
    const std::int64_t before = StatusBytes("VmRSS:");
    fn();
    return StatusBytes("VmHWM:") - before;
}

}  // namespace testsupport
