// Windows-1252, the code page of every text in the stored files.
#pragma once

#include <QByteArray>
#include <QString>

namespace win {
QString FromCp1252(const QByteArray& bytes);
QString FromCp1252(const char* bytes, qsizetype length);
// Characters that code page 1252 cannot hold become '?'.
QByteArray ToCp1252(const QString& text);
// True when code page 1252 holds every character of the text.
bool IsCp1252(const QString& text);
}  // namespace win
