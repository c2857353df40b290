// The INI reader with the profile and stamp stores: the input is both
// PROFILE.INI and STEMPEL.INI. Every section is read and loaded as a profile
// and as a stamp (each value within its range), then one key is written:
// every other section must read as before, the written section's other keys
// too, and the key itself as written (or, where the writer refuses the name
// or value, the whole file as before).
//
// Input: the section to write to (an index into the file's sections, one
// past them for a new one), the key, the value; then the file.
#include "engine/jobrecords.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/rectlist.h"
#include "engine/sharedtools.h"
#include "fuzz/scratchdir.h"
#include "fuzz/userfolder.h"
#include "platform/win/inifile.h"
#include "platform/win/msgbox.h"

#include <QFile>
#include <QHash>

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const QString& Folder()
{
    return fuzzscratch::UserFolder(QStringLiteral("fuzz_ini"));
}

bool Sorted(const QStringList& names)
{
    for (qsizetype i = 1; i < names.size(); ++i)
        if (names[i - 1].compare(names[i], Qt::CaseInsensitive) > 0)
            return false;
    return true;
}

void LoadEverySection()
{
    InitProfileStore();
    Check(Sorted(ProfileNames) && Sorted(StampNames));
    for (const QString& name : ProfileNames) {
        TCopyOptions o;
        TRectList original(nullptr), copy(nullptr);
        LoadProfile(name, o, original, copy);
        Check(o.ColorDepth >= 1 && o.ColorDepth <= 4 && o.Quality <= 3);
        Check(o.Copies >= 1 && o.SheetsAcross >= 1 && o.SheetsDown >= 1);
        for (const std::int32_t v : {o.BrightnessValue, o.ContrastValue, o.SaturationValue, o.GammaValue,
                                     o.SharpnessValue})
            Check(v >= 0 && v <= 100);
        for (const TRect& t : original.Tiles)
            Check(IsSaneRect(t));
        for (const TRect& t : copy.Tiles)
            Check(IsSaneRect(t));
    }
    for (const QString& name : StampNames) {
        TOverlayObject o;
        LoadStamp(name, o);
        Check(o.Kind == okText && IsSaneRect(o.Rect) && o.Alignment >= 0 && o.Alignment <= 2);
        Check(o.Font.Size >= 1 && !ReadStampText(name).contains(u'|'));
    }
}

// Every key of every section with its value, as the reader gives them.
using Snapshot = QHash<QString, QHash<QString, QString>>;

Snapshot Take(const QString& path)
{
    const win::IniFile ini(path);
    Snapshot s;
    for (const QString& section : ini.readSections()) {
        const QString folded = section.toCaseFolded();
        if (s.contains(folded))
            continue;  // the first of two sections of one name counts
        QHash<QString, QString>& keys = s[folded];
        for (const QString& key : ini.readSection(section))
            if (!keys.contains(key.toCaseFolded()))
                keys.insert(key.toCaseFolded(), ini.readString(section, key, QString()));
    }
    return s;
}

const char* const kKeys[] = {"Kopien", "Text", "ORECT", "kopien", "FontName", "Profile", "KL0", "a=b", "[x", ""};
const char* const kValues[] = {"7", "", "x|y", "-1", "0x10", "  spaced  ", "zeile\r\nzwei", "\xc3\xa4\xe2\x82\xac"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const QString folder = Folder();
    const QByteArray file(reinterpret_cast<const char*>(data) + 3, static_cast<qsizetype>(size - 3));
    const QString profiles = ProfileFilePath();
    for (const QString& path : {profiles, StampFilePath()}) {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(file) == file.size());
    }
    LoadEverySection();

    const Snapshot before = Take(profiles);
    const QStringList sections = win::IniFile(profiles).readSections();
    const QString section = data[0] % (sections.size() + 1) < sections.size()
                                ? sections[data[0] % (sections.size() + 1)]
                                : QStringLiteral("Neu");
    const QString key = QString::fromUtf8(kKeys[data[1] % std::size(kKeys)]);
    const QString value = QString::fromUtf8(kValues[data[2] % std::size(kValues)]);
    const bool written = win::IniFile(profiles).writeString(section, key, value);
    Check(written == (win::IniFile::isValidSectionName(section) && win::IniFile::isValidKeyName(key) &&
                      win::IniFile::isValidValue(value)));

    const Snapshot after = Take(profiles);
    const QString target = section.toCaseFolded();
    for (auto s = before.cbegin(); s != before.cend(); ++s) {
        Check(after.contains(s.key()));
        const QHash<QString, QString>& now = after[s.key()];
        for (auto k = s->cbegin(); k != s->cend(); ++k) {
            if (written && s.key() == target && k.key() == key.toCaseFolded())
                continue;
            Check(now.contains(k.key()) && now[k.key()] == k.value());
        }
    }
    if (written) {
        // Values are kept without the blanks around them, as they are read.
        Check(win::IniFile(profiles).readString(section, key, QStringLiteral("missing")) == value.trimmed());
        Check(after.size() == before.size() + (before.contains(target) ? 0 : 1));
    } else {
        Check(after == before);
    }
    return 0;
}
