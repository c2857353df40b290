// INI file access. See inifile.h.
#include "platform/win/inifile.h"

#include "platform/win/codepage.h"
#include "platform/win/filelock.h"
#include "platform/win/folders.h"
#include "platform/win/numtext.h"
#include "platform/win/regularfile.h"
#include "platform/win/safefile.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace win {
namespace {

// The first of two equal names counts, as for a lookup in file order.
void insertFirst(QHash<QString, qsizetype>& index, const QString& folded, qsizetype at)
{
    // QHash::insert replaces the value of a key already there, so without this test the last of
    // two equal names would win.
    if (!index.contains(folded))
        index.insert(folded, at);
}

}  // namespace

IniFile::IniFile(QString path)
    : path_(std::move(path))
{
}

IniFile::~IniFile() = default;

void IniFile::load() const
{
    // During an update the copy in memory holds writes that are not on disk yet, and reading the
    // file again here would lose them.
    if (update_)
        return;
    // A rewrite renames a new file over the old one, so the inode tells a
    // change even within one clock tick.
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(path_).constData(), &st) == 0;
    const qint64 size = exists ? static_cast<qint64>(st.st_size) : -1;
    const qint64 time = exists ? static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
    const qint64 inode = exists ? static_cast<qint64>(st.st_ino) : -1;
    // A missing file never takes this way out, so reload() runs again and leaves an empty set of
    // sections.
    if (exists && size == loadedSize_ && time == loadedTime_ && inode == loadedInode_)
        return;
    reload();
    // The stamp was taken before the file was read, and reload() resets these fields, so they are
    // set after it. If the file is replaced between the stat and the read, the older stamp fails
    // to match next time and the file is read again.
    loadedSize_ = size;
    loadedTime_ = time;
    loadedInode_ = inode;
}

void IniFile::reload() const
{
    sections_.clear();
    // Section 0 has no header and takes the lines before the first "[name]". It is there even for
    // an empty or unread file, so sections_.back() is valid here and in writeString.
    sections_.push_back(Section{});
    sectionIndex_.clear();
    // Callers other than load() leave the stamp at -1, which makes the next read outside an update
    // go back to the disk.
    loadedSize_ = loadedTime_ = loadedInode_ = -1;
    const BoundedRead read = ReadBoundedFile(path_);
    // A missing file is not an obstacle: it reads as empty and the first write creates it. Any
    // other refusal blocks writing through this flag.
    unreadable_ = read.refusal != ReadRefusal::None && read.refusal != ReadRefusal::Missing;
    ReportUnreadFile(path_, read.refusal);
    if (read.refusal == ReadRefusal::None) {
        const QString all = FromCp1252(read.bytes);
        const QStringList lines = all.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString text = lines[i];
            // The split is at LF only, so the CR of a CRLF pair is still on the line. save() adds
            // its own CRLF, and a CR left here would be doubled.
            if (text.endsWith(u'\r'))
                text.chop(1);
            // "a=1\r\n" splits into "a=1\r" and an empty piece. Kept as a line, that piece would
            // add one more blank line to the file at each rewrite.
            if (i == lines.size() - 1 && text.isEmpty())
                break;  // the file's final line break
            const QString trimmed = text.trimmed();
            if (trimmed.startsWith(u'[')) {
                const qsizetype close = trimmed.indexOf(u']');
                // "[ Main ]" gives close = 7 and the name "Main". A line with "[" but no "]" is
                // treated as an ordinary line below.
                if (close > 0) {
                    sections_.push_back(Section{trimmed.mid(1, close - 1).trimmed(), true, {}, {}});
                    continue;
                }
            }
            Line line{text, {}, {}};
            const qsizetype eq = text.indexOf(u'=');
            // "Width = 10" gives key "Width" and value "10", while text keeps the spacing. A line
            // that starts with "=" or, after blanks, with ";" gets no key, so lookups pass over it
            // but save() still writes it.
            if (eq > 0 && !trimmed.startsWith(u';')) {
                line.key = text.left(eq).trimmed();
                line.value = text.mid(eq + 1).trimmed();
            }
            sections_.back().lines.push_back(std::move(line));
        }
    }
    // The indexes hold positions, not pointers, so they stay valid when the vectors grow. Code
    // that removes or shifts entries has to rebuild them.
    for (qsizetype i = 0; i < qsizetype(sections_.size()); ++i) {
        Section& s = sections_[std::size_t(i)];
        if (s.hasHeader)
            insertFirst(sectionIndex_, s.name.toCaseFolded(), i);
        indexKeys(s);
    }
}

void IniFile::indexKeys(Section& s) const
{
    s.keys.clear();
    for (qsizetype i = 0; i < qsizetype(s.lines.size()); ++i) {
        const Line& l = s.lines[std::size_t(i)];
        if (!l.key.isEmpty())
            insertFirst(s.keys, l.key.toCaseFolded(), i);
    }
}

bool IniFile::save() const
{
    QString out;
    for (const Section& s : sections_) {
        if (s.hasHeader)
            out += u'[' + s.name + QStringLiteral("]\r\n");
        // Lines are written from text, not from key and value, so untouched lines keep their
        // spacing and comments. Whoever changes a value has to change text as well.
        for (const Line& l : s.lines)
            out += l.text + QStringLiteral("\r\n");
    }
    const QByteArray bytes = ToCp1252(out);
    SafeFileWriter f;
    const bool ok = f.open(path_, SafeFileWriter::Access::Private) &&
                    f.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) && f.commit();
    // Done after a failed write too, so that changes which did not reach the disk are not served
    // to later reads.
    loadedSize_ = loadedTime_ = -1;  // read back from disk next time
    return ok;
}

template <typename Change>
bool IniFile::change(Change change)
{
    // Within an update the change stays in memory and its result is dropped: finding nothing to
    // change is a success, and commit() does the writing.
    if (update_)
        return update_->locked() && !unreadable_ && (change(), true);
    // The lock lies beside the file, so the folder has to exist before the lock is taken.
    if (!MakePrivateFolder(QFileInfo(path_).absolutePath()))
        return false;
    const FileUpdateLock lock(path_);
    if (!lock.locked())
        return false;
    // Read only once the lock is held, which lasts until the function returns. Reading earlier
    // could miss another program's write, and save() would then overwrite it.
    reload();
    // A file that is there but cannot be read is never written over.
    return !unreadable_ && (!change() || save());
}

IniFile::Update::Update(IniFile& ini)
    : ini_(ini)
{
    // A second Update on the same IniFile gets no lock and does not register itself, so its
    // commit() fails and the first one stays in charge.
    if (ini_.update_ || !MakePrivateFolder(QFileInfo(ini_.path_).absolutePath()))
        return;
    lock_ = std::make_unique<FileUpdateLock>(ini_.path_);
    ini_.reload();
    // Set even when the lock was not had; change() then sees locked() false and refuses each
    // write.
    ini_.update_ = this;
}

IniFile::Update::~Update()
{
    // True after commit() has reached its save, and for an Update that never registered; neither
    // has anything to undo.
    if (ini_.update_ != this)
        return;
    ini_.update_ = nullptr;
    ini_.loadedSize_ = ini_.loadedTime_ = -1;  // what was not committed is dropped
}

bool IniFile::Update::locked() const
{
    return lock_ && lock_->locked();
}

bool IniFile::Update::commit()
{
    if (ini_.update_ != this || !locked() || ini_.unreadable_)
        return false;
    // Cleared before the save, so this object can commit only once, whether or not the save
    // succeeds.
    ini_.update_ = nullptr;
    const bool ok = ini_.save();
    // The lock goes only after the new file is in place, but without waiting for the end of the
    // scope.
    lock_.reset();
    return ok;
}

IniFile::Section* IniFile::find(const QString& section) const
{
    const auto it = sectionIndex_.constFind(section.toCaseFolded());
    // The pointer goes into sections_ and is dead after a reload or after a section is added or
    // erased.
    return it == sectionIndex_.cend() ? nullptr : &sections_[std::size_t(*it)];
}

const IniFile::Line* IniFile::find(const Section* s, const QString& key) const
{
    if (!s)
        return nullptr;
    const auto it = s->keys.constFind(key.toCaseFolded());
    return it == s->keys.cend() ? nullptr : &s->lines[std::size_t(*it)];
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    load();
    const Line* l = find(find(section), key);
    return l ? l->value : def;
}

std::int32_t IniFile::readInteger(const QString& section, const QString& key, std::int32_t def) const
{
    load();
    const Line* l = find(find(section), key);
    if (!l)
        return def;
    return ParseInteger(l->value).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    // Any number other than 0 counts as true; text that is no number gives def, by way of
    // readInteger.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::sectionExists(const QString& section) const
{
    load();
    return find(section) != nullptr;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    load();
    return find(find(section), key) != nullptr;
}

QStringList IniFile::readSections() const
{
    load();
    QStringList names;
    for (qsizetype i = 0; i < qsizetype(sections_.size()); ++i) {
        const Section& s = sections_[std::size_t(i)];
        // Lists a repeated name once, in its first spelling. With [A], [b], [a] at positions 1, 2,
        // 3 the index holds 1 for "a", so position 3 is skipped.
        if (s.hasHeader && sectionIndex_.value(s.name.toCaseFolded()) == i)
            names.append(s.name);
    }
    return names;
}

QStringList IniFile::readSection(const QString& section) const
{
    load();
    QStringList keys;
    if (const Section* s = find(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty())
                keys.append(l.key);
    return keys;
}

QStringList IniFile::readSectionValues(const QString& section) const
{
    load();
    QStringList lines;
    if (const Section* s = find(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty())
                lines.append(l.key + u'=' + l.value);
    return lines;
}

bool IniFile::isValidSectionName(const QString& section)
{
    // Names are trimmed when the file is read, so one with blanks around it would not be found
    // again after a write.
    return !section.isEmpty() && !section.contains(u'\r') && !section.contains(u'\n') &&
           !section.contains(u']') && section.trimmed() == section && IsCp1252(section);
}

bool IniFile::isValidKeyName(const QString& key)
{
    return !key.trimmed().isEmpty() && key.trimmed() == key && !key.contains(u'\r') && !key.contains(u'\n') &&
           !key.contains(u'=') && !key.startsWith(u'[') && !key.startsWith(u';') && IsCp1252(key);
}

bool IniFile::isValidValue(const QString& value)
{
    return !value.contains(u'\r') && !value.contains(u'\n');
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // Checked before anything is locked or read, so a refused name or value leaves file and memory
    // alone.
    if (!isValidSectionName(section) || !isValidKeyName(key) || !isValidValue(value))
        return false;
    return change([&] {
        Section* s = find(section);
        if (!s) {
            // A blank line between sections, as the original files have.
            Section& last = sections_.back();
            if (!last.lines.empty() && !last.lines.back().text.trimmed().isEmpty())
                last.lines.push_back(Line{});
            // This may move the vector's storage and end the reference `last`, so s is taken
            // afresh from back() below.
            sections_.push_back(Section{section, true, {}, {}});
            sectionIndex_.insert(section.toCaseFolded(), qsizetype(sections_.size()) - 1);
            s = &sections_.back();
        }
        if (Line* l = const_cast<Line*>(find(s, key))) {
            // Keeps the key's spelling in the file, but blanks around "=" go: "Width = 10" set to
            // 20 becomes "Width=20".
            l->text = l->key + u'=' + value;
            l->value = value;
            return true;
        }
        // New keys go behind the section's last key, before its trailing blank
        // lines (which hold no key, so no key's line number changes).
        auto at = s->lines.end();
        while (at != s->lines.begin() && std::prev(at)->text.trimmed().isEmpty())
            --at;
        s->keys.insert(key.toCaseFolded(), at - s->lines.begin());
        s->lines.insert(at, Line{key + u'=' + value, key, value});
        return true;
    });
}

bool IniFile::writeInteger(const QString& section, const QString& key, std::int32_t value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::eraseSection(const QString& section)
{
    load();
    // Within an update change() has to run all the same, so that a missing lock is reported as a
    // failure.
    if (!find(section) && !update_)
        return true;  // nothing to erase: the file stays untouched
    return change([&] {
        const auto before = sections_.size();
        // Erases each section of that name, since a second one left behind would become the first
        // and show up in reads. The part without a header stays, as sections_.back() relies on it.
        std::erase_if(sections_, [&](const Section& s) {
            return s.hasHeader && s.name.compare(section, Qt::CaseInsensitive) == 0;
        });
        if (sections_.size() == before)
            return false;
        sectionIndex_.clear();
        for (qsizetype i = 0; i < qsizetype(sections_.size()); ++i)
            if (sections_[std::size_t(i)].hasHeader)
                insertFirst(sectionIndex_, sections_[std::size_t(i)].name.toCaseFolded(), i);
        return true;
    });
}

bool IniFile::deleteKey(const QString& section, const QString& key)
{
    load();
    if (!find(find(section), key) && !update_)
        return true;
    return change([&] {
        Section* s = find(section);
        if (!s)
            return false;
        const auto before = s->lines.size();
        // Equal keys go together, or the next one would take the place of the deleted one. Only
        // the first section of that name is searched.
        std::erase_if(s->lines, [&](const Line& l) {
            return !l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0;
        });
        if (s->lines.size() == before)
            return false;
        // Lines behind the erased ones have moved up, so the stored line numbers no longer fit.
        indexKeys(*s);
        return true;
    });
}

}  // namespace win
