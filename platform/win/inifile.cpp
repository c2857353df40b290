// INI file access. See inifile.h.
#include "platform/win/inifile.h"

#include "platform/win/codepage.h"
#include "platform/win/numtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace win {

IniFile::IniFile(QString path)
    : path_(std::move(path))
{
}

void IniFile::load() const
{
    // A rewrite renames a new file over the old one, so the inode tells a
    // change even within one clock tick.
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(path_).constData(), &st) == 0;
    const qint64 size = exists ? static_cast<qint64>(st.st_size) : -1;
    const qint64 time = exists ? static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
    const qint64 inode = exists ? static_cast<qint64>(st.st_ino) : -1;
    if (exists && size == loadedSize_ && time == loadedTime_ && inode == loadedInode_)
        return;
    sections_.clear();
    sections_.push_back(Section{});
    loadedSize_ = size;
    loadedTime_ = time;
    loadedInode_ = inode;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QString all = FromCp1252(f.readAll());
    const QStringList lines = all.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString text = lines[i];
        if (text.endsWith(u'\r'))
            text.chop(1);
        if (i == lines.size() - 1 && text.isEmpty())
            break;  // the file's final line break
        const QString trimmed = text.trimmed();
        if (trimmed.startsWith(u'[')) {
            const qsizetype close = trimmed.indexOf(u']');
            if (close > 0) {
                sections_.push_back(Section{trimmed.mid(1, close - 1).trimmed(), true, {}});
                continue;
            }
        }
        Line line{text, {}, {}};
        const qsizetype eq = text.indexOf(u'=');
        if (eq > 0 && !trimmed.startsWith(u';')) {
            line.key = text.left(eq).trimmed();
            line.value = text.mid(eq + 1).trimmed();
        }
        sections_.back().lines.push_back(line);
    }
}

bool IniFile::save() const
{
    QString out;
    for (const Section& s : sections_) {
        if (s.hasHeader)
            out += u'[' + s.name + QStringLiteral("]\r\n");
        for (const Line& l : s.lines)
            out += l.text + QStringLiteral("\r\n");
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(ToCp1252(out));
    const bool ok = f.commit();
    loadedSize_ = loadedTime_ = -1;  // read back from disk next time
    return ok;
}

const IniFile::Section* IniFile::find(const QString& section) const
{
    for (const Section& s : sections_)
        if (s.hasHeader && s.name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const IniFile::Line* IniFile::find(const Section* s, const QString& key) const
{
    if (!s)
        return nullptr;
    for (const Line& l : s->lines)
        if (!l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0)
            return &l;
    return nullptr;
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
    for (const Section& s : sections_) {
        if (!s.hasHeader)
            continue;
        bool seen = false;
        for (const QString& n : names)
            seen = seen || n.compare(s.name, Qt::CaseInsensitive) == 0;
        if (!seen)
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
    return !section.isEmpty() && !section.contains(u'\r') && !section.contains(u'\n') &&
           !section.contains(u']') && section.trimmed() == section;
}

bool IniFile::isValidKeyName(const QString& key)
{
    return !key.trimmed().isEmpty() && key.trimmed() == key && !key.contains(u'\r') && !key.contains(u'\n') &&
           !key.contains(u'=') && !key.startsWith(u'[') && !key.startsWith(u';');
}

bool IniFile::isValidValue(const QString& value)
{
    return !value.contains(u'\r') && !value.contains(u'\n');
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    if (!isValidSectionName(section) || !isValidKeyName(key) || !isValidValue(value))
        return false;
    load();
    Section* s = const_cast<Section*>(find(section));
    if (!s) {
        // A blank line between sections, as the original files have.
        Section& last = sections_.back();
        if (!last.lines.empty() && !last.lines.back().text.trimmed().isEmpty())
            last.lines.push_back(Line{});
        sections_.push_back(Section{section, true, {}});
        s = &sections_.back();
    }
    Line* l = const_cast<Line*>(find(s, key));
    if (l) {
        l->text = l->key + u'=' + value;
        l->value = value;
    } else {
        // New keys go behind the section's last key, before its trailing blank lines.
        auto at = s->lines.end();
        while (at != s->lines.begin() && std::prev(at)->text.trimmed().isEmpty())
            --at;
        s->lines.insert(at, Line{key + u'=' + value, key, value});
    }
    return save();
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
    const auto before = sections_.size();
    std::erase_if(sections_, [&](const Section& s) {
        return s.hasHeader && s.name.compare(section, Qt::CaseInsensitive) == 0;
    });
    if (sections_.size() == before)
        return true;
    return save();
}

bool IniFile::deleteKey(const QString& section, const QString& key)
{
    load();
    Section* s = const_cast<Section*>(find(section));
    if (!s)
        return true;
    const auto before = s->lines.size();
    std::erase_if(s->lines, [&](const Line& l) {
        return !l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0;
    });
    if (s->lines.size() == before)
        return true;
    return save();
}

}  // namespace win
