// The stamp and profile stores.
#include "engine/profilestore.h"

#include "engine/jobrecords.h"
#include "engine/sharedtools.h"
#include "platform/win/folders.h"
#include "platform/win/inifile.h"
#include "platform/win/msgbox.h"

#include <algorithm>

// Keeps stamps and copy profiles as one INI section each, in two files of the user folder, and
// lists the section names in the globals below. Saving checks the name, puts the keys through a
// single update, and reports a failure only after that. Saving and deleting both end by reading
// the names back from the file, so the lists follow what is stored. Loading goes key by key,
// mostly through readRanged, and takes a default for a value that is missing or out of range.
// InitProfileStore has to run before the lists hold anything.
QStringList StampNames;
QStringList ProfileNames;
// LoadProfileNames sets this afresh from the file, and so does every profile save that gets past
// the name check and every delete; a value set only in memory does not last beyond that.
QString CurrentProfile;

namespace {

// Text values are read back as the platform's INI reader returned them.
constexpr qsizetype kMaxTextValue = 2047;
// Stands for one line break in a stored stamp text, which must fit on a single line of the file.
constexpr QChar kLineMark = QLatin1Char('|');
const QString kCrLf = QStringLiteral("\r\n");

// A profile holding more tiles than this is damaged: at the smallest tile
// size of 10 x 10 mm no device the program drives holds more.
constexpr std::int32_t kMaxProfileTiles = 1000;
constexpr std::int32_t kMaxBorder = 20;
constexpr std::int32_t kMaxFontSize = 1638;
// The largest colour accepted, 24 bits. The background may also be -1, which LoadStamp lets
// through separately.
constexpr std::int32_t kColorMask = 0x00FFFFFF;

// A longer value is cut, not refused, and the rest is lost without a message.
QString readText(const win::IniFile& ini, const QString& section, const QString& key, const QString& def)
{
    return ini.readString(section, key, def).left(kMaxTextValue);
}

// A value outside lo to hi gives def, not the nearer limit: a FontSize of 0 reads as 36, not 1.
// def itself should lie in the range, because a missing key comes back as def and goes through the
// same test.
std::int32_t readRanged(const win::IniFile& ini, const QString& section, const QString& key, std::int32_t lo,
                        std::int32_t hi, std::int32_t def)
{
    const std::int32_t v = ini.readInteger(section, key, def);
    return v >= lo && v <= hi ? v : def;
}

// The comparison goes by character code, not by the rules of a language, so an umlaut sorts after
// Z. Names that differ only in case keep their order from the file.
void sortNames(QStringList& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

// LanguageFlag 1 gives the English text, any other value the German one. The name goes in with a
// single arg call, so a "%1" inside it is left alone.
void refuseName(const QString& name)
{
    const QString text = LanguageFlag == 1
                             ? QStringLiteral("The name \"%1\" cannot be used.").arg(name)
                             : QStringLiteral("Der Name \"%1\" kann nicht verwendet werden.").arg(name);
    win::MessageBox(nullptr, text, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
}

void reportWriteFailure(const QString& path)
{
    const QString text = LanguageFlag == 1
                             ? QStringLiteral("The file \"%1\" cannot be written.").arg(path)
                             : QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden.").arg(path);
    win::MessageBox(nullptr, text, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
}

// Trimming serves the test only: a name of nothing but blanks is refused, while blanks around a
// real name are passed on with it.
bool isUsableName(const QString& name)
{
    return !name.trimmed().isEmpty() && win::IniFile::isValidSectionName(name);
}

// Builds the numbered tile keys, counted from 0: prefix "KL" and 3 give "KL3". Saving and loading
// must use the same prefixes.
QString tileKey(const char* prefix, std::int32_t i) { return QString::fromLatin1(prefix) + QString::number(i); }

}  // namespace

// No separator is put between the two parts, so the folder path has to end with one.
QString StampFilePath() { return win::UserFolderPath() + QString::fromLatin1(kStampFileName); }
QString ProfileFilePath() { return win::UserFolderPath() + QString::fromLatin1(kProfileFileName); }

// start marks the beginning of the current line, and each break closes the line before it. "a", CR
// LF, CR LF, "b" gives "a", an empty line and "b".
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // CR LF is one break; without this skip the LF would add an empty line of its own.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        ++i;
    }
    // Only text after the last break makes a further line: for "a" CR LF, start is 3, equal to n,
    // and nothing is added.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// The list is replaced and sorted again, so an index kept from before a save or delete may point
// to another name.
void LoadStampNames()
{
    StampNames = win::IniFile(StampFilePath()).readSections();
    sortNames(StampNames);
}

// Values go out as the object has them; the range checks are made in LoadStamp. The rotation is
// not stored.
bool SaveStamp(const QString& name, const TOverlayObject& object)
{
    if (!isUsableName(name)) {
        refuseName(name);
        return false;
    }
    // Line breaks inside a line are line breaks too; the file has one line per value.
    QString text;
    // The last line gets a break as well. Lines "A" and "B" are stored as "A|B|", and SplitLines
    // later drops only the final break, so even an empty last line survives.
    for (const QString& line : object.Lines)
        text += line + kCrLf;
    // The pair has to be replaced first; otherwise its CR and LF would each become a mark and one
    // break would read back as two.
    text.replace(kCrLf, QString(kLineMark));
    text.replace(QLatin1Char('\r'), kLineMark);
    text.replace(QLatin1Char('\n'), kLineMark);

    // One read and one write of the whole file, under a lock that is let go
    // before any message: a failure in between leaves the file as it was,
    // never half a stamp.
    win::IniFile ini(StampFilePath());
    // Once ok is false, each "ok &&" below skips its write, and the commit with them.
    bool ok = true;
    {
        win::IniFile::Update update(ini);
        const TObjectFont& f = object.Font;
        ok = ini.writeString(name, QStringLiteral("Text"), text);
        ok = ok && ini.writeInteger(name, QStringLiteral("Background"), object.Color);
        ok = ok && ini.writeInteger(name, QStringLiteral("Rahmen"), object.Border);
        ok = ok && ini.writeString(name, QStringLiteral("FontName"), f.Name);
        ok = ok && ini.writeInteger(name, QStringLiteral("FontSize"), f.Size);
        ok = ok && ini.writeInteger(name, QStringLiteral("FontColor"), f.Color);
        ok = ok && ini.writeBool(name, QStringLiteral("FontfsBold"), (f.Style & fsBold) != 0);
        ok = ok && ini.writeBool(name, QStringLiteral("FontfsItalic"), (f.Style & fsItalic) != 0);
        ok = ok && ini.writeBool(name, QStringLiteral("FontfsUnderline"), (f.Style & fsUnderline) != 0);
        ok = ok && ini.writeBool(name, QStringLiteral("FontfsStrikeout"), (f.Style & fsStrikeOut) != 0);
        ok = ok && ini.writeInteger(name, QStringLiteral("Ausrichtung"), object.Alignment);
        ok = ok && ini.writeInteger(name, QStringLiteral("Left"), object.Rect.Left);
        ok = ok && ini.writeInteger(name, QStringLiteral("Top"), object.Rect.Top);
        ok = ok && ini.writeInteger(name, QStringLiteral("Right"), object.Rect.Right);
        ok = ok && ini.writeInteger(name, QStringLiteral("Bottom"), object.Rect.Bottom);
        ok = ok && update.commit();
    }
    if (!ok)
        reportWriteFailure(ini.fileName());
    // The names are read through a new IniFile, so this must follow the commit. It runs after a
    // failure too, which keeps the list in step with the file.
    LoadStampNames();
    return ok;
}

void DeleteStamp(const QString& name)
{
    win::IniFile(StampFilePath()).eraseSection(name);
    LoadStampNames();
}

// The length limit applies before the marks are expanded, so the result can be longer than
// kMaxTextValue.
QString ReadStampText(const QString& name)
{
    QString text = readText(win::IniFile(StampFilePath()), name, QStringLiteral("Text"), QString());
    return text.replace(kLineMark, kCrLf);
}

// A key that is missing gives its default, so a name without a section yields a default text
// object, not an error.
void LoadStamp(const QString& name, TOverlayObject& object)
{
    const win::IniFile ini(StampFilePath());
    object.Kind = okText;
    object.Font = TObjectFont{};
    // Placeholders are filled in before the split, so a line break inside a replacement also
    // starts a new line.
    object.Lines = SplitLines(ReplacePlaceholders(ReadStampText(name), false));

    object.Color = ini.readInteger(name, QStringLiteral("Background"), -1);
    // readRanged does not suit here, because -1 is valid although it lies outside the colour
    // range. 0x1000000 or -2 becomes -1.
    if (object.Color != -1 && (object.Color < 0 || object.Color > kColorMask))
        object.Color = -1;
    object.Border = readRanged(ini, name, QStringLiteral("Rahmen"), 0, kMaxBorder, 0);

    TObjectFont& f = object.Font;
    f.Name = readText(ini, name, QStringLiteral("FontName"), QStringLiteral("Arial"));
    f.Size = readRanged(ini, name, QStringLiteral("FontSize"), 1, kMaxFontSize, 36);
    f.Color = readRanged(ini, name, QStringLiteral("FontColor"), 0, kColorMask, 0);
    // The style bits are or-ed in one by one below, so they need an empty start.
    f.Style = 0;
    if (ini.readBool(name, QStringLiteral("FontfsBold"), false))
        f.Style |= fsBold;
    if (ini.readBool(name, QStringLiteral("FontfsItalic"), false))
        f.Style |= fsItalic;
    if (ini.readBool(name, QStringLiteral("FontfsUnderline"), false))
        f.Style |= fsUnderline;
    if (ini.readBool(name, QStringLiteral("FontfsStrikeout"), false))
        f.Style |= fsStrikeOut;

    // No key holds the rotation, so the object's previous one is dropped.
    object.Rotation = 0;
    object.Alignment = readRanged(ini, name, QStringLiteral("Ausrichtung"), 0, 2, 0);
    const TRect r{ini.readInteger(name, QStringLiteral("Left"), 1), ini.readInteger(name, QStringLiteral("Top"), 1),
                  ini.readInteger(name, QStringLiteral("Right"), 2000),
                  ini.readInteger(name, QStringLiteral("Bottom"), 2000)};
    // The four edges are judged together: if IsSaneRect refuses them, all four are replaced, not
    // just the odd one.
    object.Rect = IsSaneRect(r) ? r : TRect{1, 1, 2000, 2000};
}

void LoadProfileNames()
{
    const win::IniFile ini(ProfileFilePath());
    ProfileNames.clear();
    CurrentProfile.clear();
    const QString actual = QString::fromLatin1(kCurrentProfileSection);
    bool actualSeen = false;
    for (const QString& section : ini.readSections()) {
        if (!actualSeen && section.compare(actual, Qt::CaseInsensitive) == 0) {
            actualSeen = true;
            CurrentProfile = readText(ini, section, QStringLiteral("Profile"), QString());
            continue;
        }
        ProfileNames.append(section);
    }
    sortNames(ProfileNames);
}

// Each side stores one tile width and height, and per tile only the left and top edge. The tiles
// of a side must therefore be equal in size to come back as they were.
bool SaveProfile(const TCopyOptions& o, const QString& name, const TRectList& original, const TRectList& copy)
{
    // The current-profile section would swallow it: it would never be listed again.
    if (!isUsableName(name) || name.compare(QString::fromLatin1(kCurrentProfileSection), Qt::CaseInsensitive) == 0) {
        refuseName(name);
        return false;
    }
    // One read and one write of the whole file, under a lock that is let go
    // before any message: a failure in between leaves the file as it was,
    // never half a profile.
    win::IniFile ini(ProfileFilePath());
    bool ok = true;
    {
        win::IniFile::Update update(ini);
        // Both helpers pass ok along, so after the first failed write the later calls do nothing.
        auto integer = [&](const QString& key, std::int32_t v) { ok = ok && ini.writeInteger(name, key, v); };
        auto flag = [&](const QString& key, std::uint8_t v) { ok = ok && ini.writeBool(name, key, v != 0); };
        ok = ok && ini.writeString(name, QStringLiteral("KopiePapier"), o.CopyFormat.name());
        ok = ok && ini.writeString(name, QStringLiteral("OriginalPapier"), o.OriginalFormat.name());
        flag(QStringLiteral("Mirror"), o.Mirror);
        flag(QStringLiteral("Rotate"), o.Rotate);
        integer(QStringLiteral("ColorDepth"), o.ColorDepth);
        integer(QStringLiteral("Qualitaet"), o.Quality);
        integer(QStringLiteral("Kopien"), o.Copies);
        flag(QStringLiteral("SeitenKopien"), o.Collate);
        flag(QStringLiteral("Raenderkopieren"), o.PrintableArea);
        flag(QStringLiteral("Kacheln"), o.Poster);
        integer(QStringLiteral("Kachelnx"), o.SheetsAcross);
        integer(QStringLiteral("Kachelny"), o.SheetsDown);
        flag(QStringLiteral("KopieFixiert"), o.CopyFixed);
        integer(QStringLiteral("Helligkeit"), o.BrightnessValue);
        integer(QStringLiteral("Kontrast"), o.ContrastValue);
        integer(QStringLiteral("Farben"), o.SaturationValue);
        integer(QStringLiteral("Gamma"), o.GammaValue);
        integer(QStringLiteral("Schaerfe"), o.SharpnessValue);

        // These counts decide how many tile keys are read. Saving over a profile with fewer tiles
        // leaves its higher-numbered keys in the file, where loading passes them by.
        integer(QStringLiteral("KRECT"), copy.TileCount());
        integer(QStringLiteral("ORECT"), original.TileCount());
        integer(QStringLiteral("KW"), copy.TileWidth());
        integer(QStringLiteral("KH"), copy.TileHeight());
        for (std::int32_t i = 0; i < copy.TileCount(); ++i) {
            integer(tileKey("KL", i), copy.Tiles[static_cast<std::size_t>(i)].Left);
            integer(tileKey("KT", i), copy.Tiles[static_cast<std::size_t>(i)].Top);
        }
        integer(QStringLiteral("OW"), original.TileWidth());
        integer(QStringLiteral("OH"), original.TileHeight());
        for (std::int32_t i = 0; i < original.TileCount(); ++i) {
            integer(tileKey("OL", i), original.Tiles[static_cast<std::size_t>(i)].Left);
            integer(tileKey("OT", i), original.Tiles[static_cast<std::size_t>(i)].Top);
        }
        ok = ok && update.commit();
    }
    if (!ok)
        reportWriteFailure(ini.fileName());
    LoadProfileNames();
    return ok;
}

// CurrentProfile is read again as well, and still holds the deleted name if the "Actual" section
// does.
void DeleteProfile(const QString& name)
{
    win::IniFile(ProfileFilePath()).eraseSection(name);
    LoadProfileNames();
}

void LoadProfile(const QString& name, TCopyOptions& o, TRectList& original, TRectList& copy)
{
    const win::IniFile ini(ProfileFilePath());
    // Of these four only CopyFixed has a key, read further down; the others are 0 after every
    // load.
    o.OriginalFixed = 0;
    o.OriginalLocked = 0;
    o.CopyFixed = 0;
    o.CopyLocked = 0;

    // The first format stands in when no stored name matches, so PaperFormats must not be empty.
    o.CopyFormat = PaperFormats[0];
    o.OriginalFormat = PaperFormats[0];
    const QString copyName = readText(ini, name, QStringLiteral("KopiePapier"), QString());
    const QString originalName = readText(ini, name, QStringLiteral("OriginalPapier"), QString());
    // Exact names: a format is stored by its name in the language of the day.
    for (const TPaperFormat& f : PaperFormats) {
        if (f.name() == copyName) {
            o.CopyFormat = f;
            break;
        }
    }
    for (const TPaperFormat& f : PaperFormats) {
        if (f.name() == originalName) {
            o.OriginalFormat = f;
            break;
        }
    }

    auto flag = [&](const char* key) -> std::uint8_t {
        return ini.readBool(name, QString::fromLatin1(key), false) ? 1 : 0;
    };
    auto ranged = [&](const char* key, std::int32_t lo, std::int32_t hi, std::int32_t def) {
        return readRanged(ini, name, QString::fromLatin1(key), lo, hi, def);
    };
    o.Mirror = flag("Mirror");
    o.Rotate = flag("Rotate");
    // Single bytes in the record.
    const std::int32_t depth = ini.readInteger(name, QStringLiteral("ColorDepth"), 1) & 0xFF;
    // The mask comes before the range test: 258 reads as 2, while 5 falls back to 1.
    o.ColorDepth = static_cast<std::uint8_t>(depth >= 1 && depth <= 4 ? depth : 1);
    // Masking leaves nothing negative, so testing the upper limit is enough: -1 becomes 255 and
    // then 0.
    const std::int32_t quality = ini.readInteger(name, QStringLiteral("Qualitaet"), 0) & 0xFF;
    o.Quality = static_cast<std::uint8_t>(quality <= 3 ? quality : 0);
    o.Copies = ranged("Kopien", 1, kMaxCopies, 1);
    o.Collate = flag("SeitenKopien");
    o.PrintableArea = flag("Raenderkopieren");
    o.Poster = flag("Kacheln");
    o.SheetsAcross = ranged("Kachelnx", 1, kMaxPosterSheets, 1);
    o.SheetsDown = ranged("Kachelny", 1, kMaxPosterSheets, 1);
    o.CopyFixed = flag("KopieFixiert");
    o.BrightnessValue = ranged("Helligkeit", 0, kMaxSlider, 50);
    o.ContrastValue = ranged("Kontrast", 0, kMaxSlider, 50);
    o.SaturationValue = ranged("Farben", 0, kMaxSlider, 50);
    o.GammaValue = ranged("Gamma", 0, kMaxSlider, 50);
    o.SharpnessValue = ranged("Schaerfe", 0, kMaxSlider, 50);

    // Positions may be negative, sizes not. With both limited, l + w below reaches at most twice
    // kMaxCoordinate, which must fit in 32 bits.
    auto position = [&](const QString& key) { return readRanged(ini, name, key, -kMaxCoordinate, kMaxCoordinate, 1); };
    auto size = [&](const char* key) { return ranged(key, 1, kMaxCoordinate, 1); };

    // A count above the limit reads as 0, not as the limit, and so leaves the original tiles
    // untouched.
    const std::int32_t originalCount = ranged("ORECT", 0, kMaxProfileTiles, 0);
    if (originalCount >= 1) {
        const std::int32_t w = size("OW");
        const std::int32_t h = size("OH");
        original.Tiles.assign(static_cast<std::size_t>(originalCount), TRect{});
        for (std::int32_t i = 0; i < originalCount; ++i) {
            const std::int32_t l = position(tileKey("OL", i));
            const std::int32_t t = position(tileKey("OT", i));
            original.Tiles[static_cast<std::size_t>(i)] = TRect{l, t, l + w, t + h};
        }
    }

    // No copy tiles would leave the copy side without a place to print: a
    // count of 0 or less keeps the tiles as they are, as on the original side.
    const std::int32_t copyCount = ranged("KRECT", 0, kMaxProfileTiles, 0);
    if (copyCount >= 1)
        copy.Arrange(copyCount);
    const std::int32_t w = size("KW");
    const std::int32_t h = size("KH");
    if (copyCount >= 1) {
        // The loop runs to the count copy really has after Arrange, not to copyCount, so the index
        // stays within Tiles.
        for (std::int32_t i = 0; i < copy.TileCount(); ++i) {
            const std::int32_t l = position(tileKey("KL", i));
            const std::int32_t t = position(tileKey("KT", i));
            copy.Tiles[static_cast<std::size_t>(i)] = TRect{l, t, l + w, t + h};
        }
    }
}

void InitProfileStore()
{
    LoadProfileNames();
    LoadStampNames();
}
