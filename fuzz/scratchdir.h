// The folder a fuzz target writes its files into: in memory (/dev/shm)
// where the machine has it, since a file written over is forced to disk
// first, and on a disk that wait would take most of each run.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace fuzzscratch {

inline QString Template(const QString& name)
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString parent = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return parent + u'/' + name + QStringLiteral("-XXXXXX");
}

}  // namespace fuzzscratch
