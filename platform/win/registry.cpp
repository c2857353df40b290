// Settings file format, one value a line, all text UTF-8:
//
//   i:<name>=<decimal integer>
//   s:<name>=<text>
//   b:<name>=<hexadecimal bytes>
//   [<subkey>]
//
// Values before the first section belong to the key itself. In names, texts
// and subkeys "%", "=", "[", "]" and control characters are written as %XX,
// so that no value can break the file's lines.
#include "platform/win/registry.h"

#include "platform/win/filelock.h"
#include "platform/win/folders.h"
#include "platform/win/regularfile.h"
#include "platform/win/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <vector>

namespace win {

// Holds the settings in memory only for the length of one call: load() parses the file into a
// Store, findSection() and findValue() search it, and save() turns it back into text. Reads work
// on their own fresh Store without taking the lock. Writes and deletions go through update(),
// which locks, loads, runs a small change on the Store and saves only when that change reports
// something to write. Key objects for the same file therefore share state only through that file.
struct RegistryKey::Value {
    enum Kind { Text, Integer, Binary };
    QString name;
    Kind kind = Text;
    std::int32_t integer = 0;
    QString text;
    QByteArray bytes;
};

namespace {

using Value = RegistryKey::Value;

// One block of the file. The unnamed section has to stay first in a Store, because save() writes
// no header for it and its values would otherwise be read as part of the section before.
struct Section {
    QString name;  // empty for the key itself
    std::vector<Value> values;
};

using Store = std::vector<Section>;

QString escape(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // The escaped characters are those that structure a line: "50%" is written as "50%25" and
        // a line feed as "%0A".
        if (u < 0x20 || u == 0x7F || u == u'%' || u == u'=' || u == u'[' || u == u']')
            out += u'%' + QStringLiteral("%1").arg(static_cast<int>(u), 2, 16, QChar(u'0')).toUpper();
        else
            out += c;
    }
    return out;
}

// Reverses escape(). A "%" that is not followed by two hex digits, as in a hand-written "100%", is
// kept as it stands.
QString unescape(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'%' && i + 2 < s.size()) {
            bool ok = false;
            const int v = s.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(v);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The store as the file holds it; readable is false when a file is there
// that cannot be read (no regular file, too large, no access): its values
// are not used, and it is never written over.
Store load(const QString& file, bool* readable = nullptr)
{
    Store store;
    // The unnamed section exists even for a missing or refused file, so store.back() is valid for
    // values that come before any header.
    store.push_back(Section{});
    const BoundedRead read = ReadBoundedFile(file);
    // A missing file counts as readable, which lets the first write create it.
    if (readable)
        *readable = read.refusal == ReadRefusal::None || read.refusal == ReadRefusal::Missing;
    if (read.refusal != ReadRefusal::None) {
        ReportUnreadFile(file, read.refusal);
        return store;
    }
    const QString all = QString::fromUtf8(read.bytes);
    QSet<QString> seen;  // case-folded names of the section being read
    for (QStringView line : QStringView(all).split(u'\n')) {
        // Accepts files saved with CR LF line ends.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            store.push_back(Section{unescape(line.mid(1, line.size() - 2)), {}});
            // Names have to be unique only within a section, so the same name may occur again
            // under the next header.
            seen.clear();
            continue;
        }
        // escape() writes "=" in a name as %3D, so the first "=" ends the name. In "i:Count=5" it
        // is at index 7, and the name is the 5 characters from index 2.
        const qsizetype eq = line.indexOf(u'=');
        if (line.size() < 2 || line[1] != u':' || eq < 0)
            continue;  // hand-edited noise: ignored
        Value v;
        v.name = unescape(line.mid(2, eq - 2));
        const QStringView rest = line.mid(eq + 1);
        if (line[0] == u'i') {
            bool ok = false;
            // Parsed as 64 bits so that a number outside the 32-bit range is recognised and
            // skipped instead of being cut down.
            const qlonglong n = rest.toLongLong(&ok);
            if (!ok || n < INT32_MIN || n > INT32_MAX)
                continue;
            v.kind = Value::Integer;
            v.integer = static_cast<std::int32_t>(n);
        } else if (line[0] == u's') {
            v.text = unescape(rest);
        } else if (line[0] == u'b') {
            const QByteArray hex = rest.toLatin1();
            v.bytes = QByteArray::fromHex(hex);
            // fromHex() passes over characters that are not hex digits, so the bytes are turned
            // back into text and compared: "12xx" yields the byte 12, which does not match, and
            // the line is skipped.
            if (rest.size() % 2 != 0 || v.bytes.toHex().compare(hex, Qt::CaseInsensitive) != 0)
                continue;
            v.kind = Value::Binary;
        } else {
            continue;
        }
        // A name stored twice: the first one counts, as for a lookup.
        const QString folded = v.name.toCaseFolded();
        if (!seen.contains(folded)) {
            seen.insert(folded);
            store.back().values.push_back(std::move(v));
        }
    }
    return store;
}

bool save(const QString& file, const Store& store)
{
    QString out;
    for (const Section& s : store) {
        if (!s.name.isEmpty()) {
            // A named section without values leaves no header behind; deleteKey() relies on it to
            // make a section disappear.
            if (s.values.empty())
                continue;
            out += u'[' + escape(s.name) + QStringLiteral("]\n");
        }
        for (const Value& v : s.values) {
            switch (v.kind) {
            case Value::Integer:
                out += QStringLiteral("i:") + escape(v.name) + u'=' + QString::number(v.integer) + u'\n';
                break;
            case Value::Binary:
                out += QStringLiteral("b:") + escape(v.name) + u'=' + QString::fromLatin1(v.bytes.toHex()) + u'\n';
                break;
            case Value::Text:
                out += QStringLiteral("s:") + escape(v.name) + u'=' + escape(v.text) + u'\n';
                break;
            }
        }
    }
    // The file holds the mail user name, the servers and the address.
    SafeFileWriter f;
    if (!f.open(file, SafeFileWriter::Access::Private))
        return false;
    const QByteArray bytes = out.toUtf8();
    return f.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) && f.commit();
}

// Reads, changes and writes back the store while no other writer can, so that
// what another program wrote in between is kept. change returns false when
// there is nothing to write.
template <typename Change>
bool update(const QString& file, Change change)
{
    // The folder has to exist before the lock is taken, since the lock lies beside the settings
    // file.
    if (!MakePrivateFolder(QFileInfo(file).absolutePath()))
        return false;
    const FileUpdateLock lock(file);
    if (!lock.locked())
        return false;
    bool readable = false;
    Store store = load(file, &readable);
    // The order matters: an unreadable file stops here before change runs and before anything is
    // saved. A change that returns false also makes update() return false.
    return readable && change(store) && save(file, store);
}

// The pointer refers into store and becomes invalid when a section is added. With two sections of
// the same name, the first is used.
Section* findSection(Store& store, const QString& name)
{
    for (Section& s : store)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// Accepts a null section, so the result of findSection() can be passed straight in.
const Value* findValue(const Section* s, const QString& name)
{
    if (!s)
        return nullptr;
    for (const Value& v : s->values)
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

}  // namespace

RegistryKey::RegistryKey(const QString& keyPath)
{
    // "\Software\<vendor>\<program>[\<subkey>...]"
    QStringList parts = keyPath.split(u'\\', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.front().compare(QStringLiteral("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    // Padding guarantees the two parts used below: "\Software\A" leads to the file "A/_.reg".
    while (parts.size() < 2)
        parts.append(QStringLiteral("_"));
    file_ = ConfigHomePath() + u'/' + parts[0] + u'/' + parts[1] + QStringLiteral(".reg");
    // Deeper levels are joined into one flat section name such as "Mail\Out", so a section knows
    // nothing of the subkeys below it.
    section_ = parts.mid(2).join(u'\\');
}

std::optional<std::int32_t> RegistryKey::readInteger(const QString& name) const
{
    // The store has to be a named local, because v points into it until the value is copied out.
    // Kinds are not converted: an integer read as a string gives nothing.
    Store store = load(file_);
    const Value* v = findValue(findSection(store, section_), name);
    if (!v || v->kind != Value::Integer)
        return std::nullopt;
    return v->integer;
}

std::optional<QString> RegistryKey::readString(const QString& name) const
{
    Store store = load(file_);
    const Value* v = findValue(findSection(store, section_), name);
    if (!v || v->kind != Value::Text)
        return std::nullopt;
    return v->text;
}

std::optional<QByteArray> RegistryKey::readBinary(const QString& name) const
{
    Store store = load(file_);
    const Value* v = findValue(findSection(store, section_), name);
    if (!v || v->kind != Value::Binary)
        return std::nullopt;
    return v->bytes;
}

bool RegistryKey::valueExists(const QString& name) const
{
    Store store = load(file_);
    // Looks at the name alone, so a value of a different kind than the caller expects also counts
    // as existing.
    return findValue(findSection(store, section_), name) != nullptr;
}

QStringList RegistryKey::valueNames() const
{
    Store store = load(file_);
    QStringList names;
    // Names come in file order and in their stored spelling; an absent section gives an empty
    // list.
    if (const Section* s = findSection(store, section_))
        for (const Value& v : s->values)
            names.append(v.name);
    return names;
}

bool RegistryKey::writeInteger(const QString& name, std::int32_t value) const
{
    // The initialisers are positional and have to follow the field order of Value: name, kind,
    // integer, text, bytes.
    return setValue(Value{name, Value::Integer, value, {}, {}});
}

bool RegistryKey::writeString(const QString& name, const QString& value) const
{
    return setValue(Value{name, Value::Text, 0, value, {}});
}

bool RegistryKey::writeBinary(const QString& name, const QByteArray& bytes) const
{
    return setValue(Value{name, Value::Binary, 0, {}, bytes});
}

bool RegistryKey::setValue(const Value& value) const
{
    return update(file_, [&](Store& store) {
        Section* s = findSection(store, section_);
        if (!s) {
            store.push_back(Section{section_, {}});
            // Taken only after push_back(), which may move the sections.
            s = &store.back();
        }
        for (Value& old : s->values) {
            if (old.name.compare(value.name, Qt::CaseInsensitive) == 0) {
                // The assignment below replaces kind and data together, and the first spelling of
                // the name is then restored: writing "WIDTH" over "Width" leaves "Width".
                const QString keptName = old.name;
                old = value;
                old.name = keptName;
                return true;
            }
        }
        s->values.push_back(value);
        return true;
    });
}

bool RegistryKey::deleteValue(const QString& name) const
{
    return update(file_, [&](Store& store) {
        Section* s = findSection(store, section_);
        if (!s)
            return false;
        const auto before = s->values.size();
        std::erase_if(s->values,
                      [&](const Value& v) { return v.name.compare(name, Qt::CaseInsensitive) == 0; });
        // When nothing was removed the file is not rewritten, and deleteValue() returns false.
        return s->values.size() != before;
    });
}

bool RegistryKey::deleteKey() const
{
    return update(file_, [&](Store& store) {
        Section* s = findSection(store, section_);
        if (!s)
            return false;
        // Only the values go; the Section itself stays in the Store, so the unnamed one keeps its
        // first place.
        s->values.clear();
        return true;
    });
}

}  // namespace win
