// Runs the independent Python reader and writer of job records and archives
// (tests/engine/jobrecords.py) for the engine's tests.
#pragma once

#include "tests/support/testsupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pyrecords {

// Each call starts a fresh Python process and waits for it, so no state carries over between
// calls. Pack, Unpack and Inspect all go through Run, and record bytes cross as hex text, which
// survives both the argument list and the trimming of the output.
inline QByteArray Run(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{testsupport::SourceDir() + QStringLiteral("/tests/engine/jobrecords.py")} + args);
    p.write(input);
    // Gives the script end of file on its input, even when nothing was written.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().trimmed();
}

inline std::vector<std::uint8_t> Pack(const QString& kind, const QJsonObject& value)
{
    const QByteArray hex = Run({QStringLiteral("pack"), kind,
                                QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))});
    const QByteArray bytes = QByteArray::fromHex(hex);
    return {bytes.begin(), bytes.end()};
}

// Bytes needs contiguous data() and size() counted in bytes; 01 FF goes out as "01ff".
template <typename Bytes>
inline QJsonDocument Unpack(const QString& kind, const Bytes& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return QJsonDocument::fromJson(Run({QStringLiteral("unpack"), kind, QString::fromLatin1(raw.toHex())}));
}

inline QJsonObject Inspect(const QString& path)
{
    // Output that is not a JSON object gives an empty one.
    return QJsonDocument::fromJson(Run({QStringLiteral("inspect"), path})).object();
}

}  // namespace pyrecords
