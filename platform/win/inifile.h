// INI files as the program has always kept them (profiles, stamps, the
// language file, the tray launcher's profile choice).
//
// Sections are kept in file order; section and key names compare without
// regard to case; the first of two equal keys or sections counts. Integers
// read in decimal or hex ("$1F", "0x1F"); a missing or non-numeric value gives
// the caller's default. Values are read whole, whatever their length.
// Texts are Windows-1252 on disk.
//
// Each read sees the file as it is on disk now (another program may have
// written it). Only a regular file of at most kMaxSettingsFileBytes is read;
// any other is reported, reads as empty and is never written over. Each write rewrites the whole file at once, keeping every other
// key, section and comment; it reads the file afresh and writes it back under
// a lock beside it, so that a second copy of the program or the tray launcher
// writing at the same time loses nothing. Several writes go to disk as one
// through an Update. The files are private (0600).
//
// A section name holding CR, LF or "]", a key holding CR, LF or "=" (or
// starting with "[" or ";") and a value holding CR or LF are refused, so that
// a typed name can never add sections or keys. Section and key names with a
// character outside Windows-1252 are refused too: on disk they would turn
// into "?", and two names into one.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace win {

class FileUpdateLock;

class IniFile {
public:
    explicit IniFile(QString path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Several writes as one: while it lives, the file is locked against other
    // writers and read once, the writes change the copy in memory (reads see
    // them), and commit() puts the whole file on disk once. Without a
    // successful commit the file stays as it was. Writes fail when the lock
    // could not be had.
    class Update {
    public:
        explicit Update(IniFile& ini);
        ~Update();
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;

        bool locked() const;
        bool commit();

    private:
        IniFile& ini_;
        std::unique_ptr<FileUpdateLock> lock_;
    };

    const QString& fileName() const { return path_; }

    QString readString(const QString& section, const QString& key, const QString& def) const;
    std::int32_t readInteger(const QString& section, const QString& key, std::int32_t def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QStringList readSections() const;
    // Key names of a section, in file order.
    QStringList readSection(const QString& section) const;
    // "key=value" lines of a section, in file order.
    QStringList readSectionValues(const QString& section) const;

    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, std::int32_t value);
    bool writeBool(const QString& section, const QString& key, bool value);
    bool eraseSection(const QString& section);
    bool deleteKey(const QString& section, const QString& key);

    static bool isValidSectionName(const QString& section);
    static bool isValidKeyName(const QString& key);
    static bool isValidValue(const QString& value);

private:
    struct Line {
        QString text;  // the line as it stands in the file
        QString key;   // empty for comments, blank and other lines
        QString value;
    };
    struct Section {
        QString name;             // empty for lines before the first section
        bool hasHeader = false;
        std::vector<Line> lines;
        QHash<QString, qsizetype> keys;  // case-folded key -> its first line
    };

    // From disk when the file changed since it was read; never during an update.
    void load() const;
    void reload() const;
    void indexKeys(Section& s) const;
    bool save() const;
    // One write: under the lock on the file as it is on disk now, unless an
    // update holds the file. change returns false for nothing to write.
    template <typename Change>
    bool change(Change change);
    Section* find(const QString& section) const;
    const Line* find(const Section* s, const QString& key) const;

    QString path_;
    mutable std::vector<Section> sections_;
    // Case-folded section name -> the first section of that name; lookups
    // in constant time keep reading a big file linear in its size.
    mutable QHash<QString, qsizetype> sectionIndex_;
    mutable qint64 loadedSize_ = -1;
    mutable qint64 loadedTime_ = -1;
    mutable qint64 loadedInode_ = -1;
    // The file is there but not read (no regular file, too large): it reads
    // as empty and is never written.
    mutable bool unreadable_ = false;
    Update* update_ = nullptr;
};

}  // namespace win
