// Per-user settings store standing in for the registry.
//
// A key path such as "\Software\Quorvex\Tessolan 2.0" is one file under
// $XDG_CONFIG_HOME ("Quorvex/Tessolan 2.0.reg"); a subkey below it
// ("\Software\Quorvex\Tessolan 2.0\MAILF") is a section of that file. Values
// are integers (the original's REG_DWORD), strings or bytes (REG_BINARY). Value names are opaque:
// they may hold "/", ":" or "=", and they compare without regard to case.
//
// Every call reads the file afresh and every write puts the whole file on
// disk at once (a new file renamed over the old one). A write reads, changes
// and writes back the file under a lock beside it, so that two programs
// writing at once both keep their values. The file is private (0600) in a
// folder made 0700: it holds the mail user name, servers and address.
// Failures are silent, as the program expects: a read gives nothing, a write
// returns false. A settings file that is there but no regular file, or larger
// than kMaxSettingsFileBytes, is reported once (regularfile.h), its values are
// not used and it is never written over.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace win {

inline const QString kProgramKey = QStringLiteral("\\Software\\Quorvex\\Tessolan 2.0");

class RegistryKey {
public:
    explicit RegistryKey(const QString& keyPath);

    std::optional<std::int32_t> readInteger(const QString& name) const;
    std::optional<QString> readString(const QString& name) const;
    std::optional<QByteArray> readBinary(const QString& name) const;
    bool valueExists(const QString& name) const;
    QStringList valueNames() const;

    bool writeInteger(const QString& name, std::int32_t value) const;
    bool writeString(const QString& name, const QString& value) const;
    bool writeBinary(const QString& name, const QByteArray& bytes) const;
    bool deleteValue(const QString& name) const;
    // Removes the key with all its values (not its subkeys' sections).
    bool deleteKey() const;

    // The file that holds the key, for tests.
    QString filePath() const { return file_; }

    struct Value;

private:
    bool setValue(const Value& value) const;

    QString file_;
    QString section_;
};

}  // namespace win
