// The scanner model. See scannerinfo.h.
//
// Where this model differs from its first version, on purpose:
// - Only the start-up ends the program when there is no source. After a
//   source change or the settings dialog the user is told and the job stays.
// - Every per-scanner value read from the settings store is checked: a
//   resolution outside -1 and 1 .. 32767 (0 for the empty colour depth 0)
//   takes its default entry, a scanner type other than 0 to 2 keeps the
//   current one, a scan field that is not a 113-byte record with a width and
//   a height of 1 .. 500000 is A4.
// - The panel gets the program's identity as soon as it exists: the first
//   request through it fixes the identity the Source Manager sees.
#include "engine/scannerinfo.h"

#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "twain/twaincapabilities.h"
#include "twain/twainpanel.h"
#include "twain/twainu.h"
#include "platform/win/modal.h"
#include "platform/win/codepage.h"
#include "platform/win/folders.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"
#include "platform/win/programend.h"
#include "platform/win/registry.h"
#include "platform/win/winversion.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// The same resolution in both directions.
constexpr TResolution res(std::int32_t dpi) { return TResolution{dpi, dpi}; }

// Settings entry that CheckTwainDll reads and writes; the value 1 turns its checks off.
const QString kNoDriverDialog = QStringLiteral("NoTreiberDialog");

// The source that is set up with its own dialog, and the one whose bed is
// known better than it reports it.
const char kScanworks[] = "Scanworks 30a/60a(32)";
// InitTwain compares both names whole and with case against the product name the source reports.
const char kMustek[] = "Mustek 600 CP";

// Depth 0 has nothing but zeros in the default table, so only 0 fits it. For the other depths -1
// is accepted as well; TestResolution never sends that value to the scanner.
bool validResolution(int depth, std::int32_t v)
{
    if (depth == 0)
        return v == 0;
    return v == -1 || (v >= 1 && v <= kMaxResolution);
}

// The eleven flags in the order they are stored.
std::array<std::pair<const char*, bool TScannerInfo::*>, 11> flagValues()
{
    return {{
        {"-UseUI", &TScannerInfo::UseUI},
        {"-UseUIOverwrite", &TScannerInfo::UseUIOverwrite},
        {"-GesamtScann", &TScannerInfo::GesamtScann},
        {"-VorschauFinal", &TScannerInfo::VorschauFinal},
        {"-HelligkeitScann", &TScannerInfo::HelligkeitScann},
        {"-VonAktuellemBild", &TScannerInfo::VonAktuellemBild},
        {"-ScanfeldOverwrite", &TScannerInfo::ScanfeldOverwrite},
        {"-SWFrei", &TScannerInfo::SWFrei},
        {"-GrauFrei", &TScannerInfo::GrauFrei},
        {"-PaletteFrei", &TScannerInfo::PaletteFrei},
        {"-EchtFrei", &TScannerInfo::EchtFrei},
    }};
}

std::optional<TPaperFormat> scanFieldOf(const QByteArray& bytes)
{
    // The length must be checked first: the span below has a fixed extent and would read past the
    // end of a shorter value.
    if (bytes.size() != static_cast<qsizetype>(TPaperFormat::kRecordSize))
        return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const TPaperFormat f = TPaperFormat::decode(std::span<const std::uint8_t, TPaperFormat::kRecordSize>(
        data, TPaperFormat::kRecordSize));
    if (f.Width < 1 || f.Width > kMaxScanFieldLength || f.Height < 1 || f.Height > kMaxScanFieldLength)
        return std::nullopt;
    return f;
}

// Before these dates the Windows 98 TWAIN files count as outdated; the
// English program was built against files four days older.
QDateTime windows98Limit()
{
    // The limit is midnight, so a file dated on the limit day itself is not outdated.
    return QDateTime(LanguageFlag == 0 ? QDate(1998, 5, 15) : QDate(1998, 5, 11), QTime(0, 0));
}

// A missing file has the zero date of the system, 30 December 1899.
QDateTime fileDate(const QString& path)
{
    const QFileInfo info(path);
    // The zero date lies before both limits, so CheckTwainDll counts a missing file as outdated.
    if (!info.exists())
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    return info.lastModified();
}

bool versionBelow1603(const QString& path)
{
    std::uint32_t ls = 0;
    const std::uint32_t ms = GetFileVersion(path, ls);
    constexpr std::uint32_t kMs = 0x00010006;  // 1.6
    constexpr std::uint32_t kLs = 0x00000003;  // .0.3
    return ms < kMs || (ms == kMs && ls < kLs);
}

}  // namespace

// Rows are colour depths, columns are qualities. LoadSaveSettings and TestResolution fall back to
// the entry at the same place.
const TResolutionTable DefaultResolutions = {{
    {res(0), res(0), res(0), res(0), res(0)},
    {res(300), res(200), res(100), res(150), res(50)},
    {res(200), res(150), res(100), res(150), res(50)},
    {res(200), res(150), res(100), res(150), res(50)},
    {res(150), res(100), res(75), res(100), res(50)},
}};

std::function<void()> TScannerInfo::EndProgram = [] { throw win::ProgramEnd(win::kExitRefused); };

// The order matters: the driver check comes before any panel exists, the defaults are set before
// InitTwain loads stored values over them, and created_ is set last. When EndProgram is replaced
// and returns, each branch leaves the constructor early.
TScannerInfo::TScannerInfo(ui::PaintBox* frame, ui::PaintBox* pane, QWidget* panelParent,
                           const QString& firstArgument)
    : TBasisInfo(frame, pane)
{
    if (!CheckTwainDll()) {
        win::MessageBox(nullptr,
                        QStringLiteral("Sie haben keinen TWAIN-Scannertreiber installiert! Tessolan 2000 benötigt "
                                       "unbedingt einen Scanner!"),
                        QStringLiteral("Tessolan 2000"), win::MB_ICONEXCLAMATION | win::MB_OK);
        EndProgram();
        return;
    }
    ScanField = PaperFormats[1];
    ScanfeldOverwrite = false;
    SWFrei = GrauFrei = PaletteFrei = EchtFrei = false;
    UseUI = false;
    PixelTypes.clear();

    TwainPanel = new TTwainPanel(panelParent);
    // The panel's parent may go first; the model then has no panel.
    QObject::connect(TwainPanel, &QObject::destroyed, TwainPanel, [this] { TwainPanel = nullptr; });
    // InitTwain fills in the same identity again, but the SELECTSOURCE branch below uses the panel
    // without ever reaching InitTwain.
    TTwainInitParams& id = TwainPanel->TwainInitParams;
    id.VersionMajor = 1;
    id.VersionMinor = 0;
    id.VersionLang = german;
    id.VersionCountry = Germany;
    id.VersionInfo.clear();
    id.Manufacturer = QStringLiteral("Quorvex");
    id.ProductFamily = QStringLiteral("Fennaro Reihe");
    id.ProductName = QStringLiteral("Tessolan 2000");

    // Started with this argument, in any case of letters, the program only lets the user choose a
    // source and ends; no settings are loaded or stored.
    if (firstArgument.toUpper() == QStringLiteral("SELECTSOURCE")) {
        TwainPanel->SelectSource();
        EndProgram();
        return;
    }
    Resolutions = DefaultResolutions;
    FeederChoices.clear();
    FeederChoice.clear();
    // While this is set, InitTwain ends the program when there is no source. Later calls only tell
    // the user and return false.
    starting_ = true;
    const bool haveSource = InitTwain();
    starting_ = false;
    if (!haveSource)
        return;
    // From here on the destructor stores the settings; a model that failed earlier must not write
    // its half-filled values.
    created_ = true;
    Relayout();
}

TScannerInfo::~TScannerInfo()
{
    if (created_)
        LoadSaveSettings(true);
    // The pointer is null when the panel's parent has already deleted it, and deleting null does
    // nothing.
    delete TwainPanel;
}

// A name may fill the whole array without a closing zero, so the length is bounded by the array
// size.
QString TScannerInfo::ProductNameOf(const TW_IDENTITY& identity)
{
    const char* name = identity.ProductName;
    const std::size_t length = ::strnlen(name, sizeof identity.ProductName);
    return win::FromCp1252(name, static_cast<qsizetype>(length));
}

// Every entry of a scanner starts with this: a product "ABC" has "ABC-RES1/2-X" for a resolution
// and "ABC-RES-UseUI" for a flag.
QString TScannerInfo::SettingsPrefix(const QString& productName)
{
    return productName + QStringLiteral("-RES");
}

// Loads or stores the settings of the current source under its product name, so each scanner model
// has its own set. Without a panel or a name no entry is read or written.
void TScannerInfo::LoadSaveSettings(bool store)
{
    if (!TwainPanel)
        return;
    // Reset before reading, so that the scan field of the previous scanner does not carry over to
    // one with no entries.
    if (!store) {
        ScanField = PaperFormats[1];
        ScanfeldOverwrite = false;
    }
    TW_IDENTITY current{};
    TwainPanel->Capabilities().GetCurrentSource(current);
    const QString productName = ProductNameOf(current);
    if (productName.isEmpty())
        return;
    const QString prefix = SettingsPrefix(productName);
    const win::RegistryKey key(win::kProgramKey);

    for (int depth = 0; depth < kColorDepths; ++depth) {
        for (int column = 0; column < kQualityColumns; ++column) {
            const QString entry = prefix + QString::number(depth) + u'/' + QString::number(column);
            TResolution& r = Resolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(column)];
            if (store) {
                key.writeInteger(entry + QStringLiteral("-X"), r.X);
                key.writeInteger(entry + QStringLiteral("-Y"), r.Y);
                continue;
            }
            const std::optional<std::int32_t> x = key.readInteger(entry + QStringLiteral("-X"));
            const std::optional<std::int32_t> y = key.readInteger(entry + QStringLiteral("-Y"));
            // X and Y are taken or replaced as a pair, so a stored value never meets a default
            // one. At depth 1, column 2, a stored 600 x 0 becomes 100 x 100.
            if (x && y && validResolution(depth, *x) && validResolution(depth, *y))
                r = TResolution{*x, *y};
            else
                r = DefaultResolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(column)];
        }
    }

    if (store) {
        // Storing stops at the first of these entries that cannot be written. The type goes first,
        // and loading takes its absence as a sign that nothing further is stored.
        if (!key.writeInteger(prefix + QStringLiteral("-ScannerTyp"), ScannerTyp))
            return;
        for (const auto& [suffix, field] : flagValues())
            if (!key.writeInteger(prefix + QLatin1String(suffix), this->*field ? 1 : 0))
                return;
        const auto record = ScanField.encode();
        key.writeBinary(prefix + QStringLiteral("-Scannfeld"),
                        QByteArray(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size())));
        return;
    }

    const std::optional<std::int32_t> type = key.readInteger(prefix + QStringLiteral("-ScannerTyp"));
    if (!type)
        return;
    // Tested before the cast, which would turn 256 into 0.
    if (*type >= kFlatbed && *type <= kFlatbedWithFeeder)
        ScannerTyp = static_cast<std::uint8_t>(*type);
    // Loading ends at the first missing flag: the flags after it keep their present values and the
    // scan field stays as reset above.
    for (const auto& [suffix, field] : flagValues()) {
        const std::optional<std::int32_t> v = key.readInteger(prefix + QLatin1String(suffix));
        if (!v)
            return;
        this->*field = *v != 0;
    }
    // A record that scanFieldOf refuses and an entry that exists but cannot be read as binary both
    // give the default format. With no entry at all, the reset at the top already holds.
    if (const std::optional<QByteArray> bytes = key.readBinary(prefix + QStringLiteral("-Scannfeld"))) {
        if (const std::optional<TPaperFormat> field = scanFieldOf(*bytes))
            ScanField = *field;
        else
            ScanField = PaperFormats[1];
    } else if (key.valueExists(prefix + QStringLiteral("-Scannfeld"))) {
        ScanField = PaperFormats[1];
    }
}

// Tries the table entry on the scanner and returns true only when both directions are accepted. On
// refusal the entry is replaced by its default, but that default is not sent; the caller has to
// test again to set it.
bool TScannerInfo::TestResolution(int depth, int column)
{
    if (depth < 0 || depth >= kColorDepths || column < 0 || column >= kQualityColumns || !TwainPanel)
        return false;
    TResolution& r = Resolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(column)];
    // An entry with -1 is turned down without asking the scanner, and it stays in the table.
    if (r.X == -1 || r.Y == -1)
        return false;
    TTwainCapabilities& caps = TwainPanel->Capabilities();
    std::int32_t result = caps.SetXResolution(r.X);
    if (result == crOk)
        result = caps.SetYResolution(r.Y);
    if (result == crOk)
        return true;
    r = DefaultResolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(column)];
    return false;
}

// Returns false only when the 32-bit source manager is missing. Outdated files lead to a notice,
// after which the program goes on.
bool TScannerInfo::CheckTwainDll()
{
    // Skips everything below, the test for the missing file included.
    if (ReadRegInteger(kNoDriverDialog) == 1)
        return true;
    // The file names are appended directly, so the path has to end with a separator.
    const QString windows = win::WindowsFolderPath();
    const std::optional<win::OsVersionInfo> version = win::GetVersionEx();
    if (!version)
        return true;
    const QString sourceManager = windows + QStringLiteral("TWAIN_32.DLL");
    const QString sixteenBit = windows + QStringLiteral("TWAIN.DLL");
    // For a link, exists() looks at the target; a link whose target is gone still counts as
    // present here.
    if (!QFileInfo(sourceManager).exists() && !QFileInfo(sourceManager).isSymLink())
        return false;

    // Windows 98 is judged by file dates, other systems by file versions. One outdated file of the
    // two is enough.
    bool outdated = false;
    if (win::IsWindows98(*version)) {
        const QDateTime limit = windows98Limit();
        outdated = fileDate(sixteenBit) < limit || fileDate(sourceManager) < limit;
    } else {
        outdated = versionBelow1603(sixteenBit) || versionBelow1603(sourceManager);
    }
    if (outdated) {
        TTwainF dialog(nullptr, [](QWidget* form) {
            if (LanguageFlag == 1)
                TranslateForm(form, kLanguageFileName);
        });
        win::ShowModal(dialog);
        // The stored 1 makes the first test of this method return at once from the next start on.
        if (dialog.DontShowAgain)
            WriteRegInteger(kNoDriverDialog, 1);
    }
    return true;
}

// Prepares the panel for the current source, at the start and again for a later one. The stored
// settings must be loaded before the bed size and the feeder list are worked out, as both depend
// on them. Returns false when no source can be named.
bool TScannerInfo::InitTwain()
{
    if (!TwainPanel)
        return false;
    TTwainPanel& panel = *TwainPanel;

    TTwainInitParams& id = panel.TwainInitParams;
    id.VersionMajor = 1;
    id.VersionMinor = 0;
    id.VersionLang = german;
    id.VersionCountry = Germany;
    id.VersionInfo.clear();
    id.Manufacturer = QStringLiteral("Quorvex");
    id.ProductFamily = QStringLiteral("Fennaro Reihe");
    id.ProductName = QStringLiteral("Tessolan 2000");

    // The method may run more than once, so the layout is created and the panel added only if that
    // has not been done.
    if (QWidget* parent = panel.parentWidget()) {
        if (!parent->layout()) {
            auto* fill = new QVBoxLayout(parent);
            fill->setContentsMargins(0, 0, 0, 0);
        }
        if (parent->layout()->indexOf(&panel) < 0)
            parent->layout()->addWidget(&panel);
    }
    panel.BevelOuter = false;
    panel.ShowBitmap = false;
    panel.TwainDisable = CloseAll;
    panel.TransferMode = twnativemode;
    panel.ReleaseHandle = true;
    panel.SilentScan = false;
    panel.SetShowSelectionFrame(false);
    panel.AutoTerminate = true;

    TW_IDENTITY current{};
    panel.Capabilities().GetCurrentSource(current);
    SourceName = ProductNameOf(current);
    // Brings in UseUIOverwrite, ScanfeldOverwrite, ScanField and ScannerTyp, all of which decide
    // something below.
    LoadSaveSettings(false);

    TTwainCapabilities& caps = panel.Capabilities();
    caps.UseOverrideSize = false;
    caps.KeepResolution = true;
    caps.RefreshUnits();
    caps.RefreshPhysicalHeight();
    caps.RefreshPhysicalWidth();
    caps.RefreshPixelType();
    caps.RefreshXResolution();
    caps.RefreshYResolution();
    caps.RefreshFeederEnabled();
    caps.RefreshAutoFeed();
    caps.RefreshTransferCount();
    caps.RefreshBrightness();
    caps.RefreshContrast();
    caps.RefreshCompression();
    // The override sizes below are given in inches.
    caps.SetUnitsByName(QStringLiteral("Inch"));
    caps.GetPixelTypeNames(PixelTypes);
    // Noted while no override is in force. useScanField relies on it later, when an override may
    // have given the source a width.
    NoBedSize = caps.GetPhysicalWidth() == 0;

    const QString product = ProductNameOf(current);
    // UseUIOverwrite keeps the user's own choice of UseUI from being replaced here.
    if (product == QLatin1String(kScanworks) && !UseUIOverwrite) {
        UseUI = true;
        caps.UseOverrideSize = true;
        caps.SetOverrideWidth(PaperFormats[1].Width / 2540.0);
        caps.SetOverrideHeight(PaperFormats[1].Height / 2540.0);
    }
    // A missing bed width or the user's own scan field comes before the built-in Mustek size. The
    // field is in hundredths of a millimetre, 2540 to the inch: 21000 becomes about 8.27 inches.
    if (caps.GetPhysicalWidth() == 0 || ScanfeldOverwrite) {
        caps.UseOverrideSize = true;
        caps.SetOverrideWidth(ScanField.Width / 2540.0);
        caps.SetOverrideHeight(ScanField.Height / 2540.0);
    } else if (product == QLatin1String(kMustek)) {
        caps.UseOverrideSize = true;
        // 8.5 x 11.811 inches are 215.9 x 300 mm.
        caps.SetOverrideWidth(8.5);
        caps.SetOverrideHeight(11.811023622047244);
    } else {
        caps.UseOverrideSize = false;
    }

    // The list starts with the flatbed entry only for a scanner that has both, so it has 12
    // entries there and 11 for a pure feeder, and the page entries shift by one. For a plain
    // flatbed the list is left alone.
    if (ScannerTyp != kFlatbed) {
        FeederChoices.clear();
        if (ScannerTyp == kFlatbedWithFeeder)
            FeederChoices.append(QStringLiteral("Flachbrett Scan"));
        FeederChoices.append(QStringLiteral("Alle Seiten"));
        FeederChoices.append(QStringLiteral("1 Seite"));
        for (int n = 2; n <= 10; ++n)
            FeederChoices.append(QString::number(n) + QStringLiteral(" Seiten"));
    }

    panel.Capabilities().GetCurrentSource(SourceIdentity);
    // An empty product name means there is no source. Only the start-up ends the program over it;
    // after a later change the caller gets false.
    if (ProductNameOf(SourceIdentity).isEmpty()) {
        ShowTextMessage(125, win::MB_ICONEXCLAMATION);
        if (starting_)
            EndProgram();
        return false;
    }
    return true;
}

// True when the reported bed size is missing or is not to be used; GetWidth and GetHeight then
// answer with the scan field.
bool TScannerInfo::useScanField(double physical) const
{
    return physical == 0 || ScanfeldOverwrite || UseUI || NoBedSize;
}

// The bed width in hundredths of a millimetre. 8.5 inches give 8.5 * 1000 * 2.54 = 21590, and
// 21.59 centimetres give the same through the factor 1000 alone. An unnamed unit is read as
// inches.
std::int32_t TScannerInfo::GetWidth() const
{
    if (!TwainPanel)
        return ScanField.Width;
    TTwainCapabilities& caps = TwainPanel->Capabilities();
    const double w = caps.GetPhysicalWidth();
    if (useScanField(w))
        return ScanField.Width;
    const QString units = caps.GetUnitsName();
    const bool inches = units == QStringLiteral("Inch") || units.isEmpty();
    const std::optional<std::int32_t> width = win::NearestInt32(inches ? w * 1000.0 * 2.54 : w * 1000.0);
    // A width that does not convert or is not positive must not reach the layout, so a fixed one
    // is returned.
    if (!width || *width <= 0)
        return 30000;
    return *width;
}

// Like GetWidth, but inches are first rounded to whole thousandths and then converted: 11 inches
// become 11000 and then 27940.
std::int32_t TScannerInfo::GetHeight() const
{
    if (!TwainPanel)
        return ScanField.Height;
    TTwainCapabilities& caps = TwainPanel->Capabilities();
    const double h = caps.GetPhysicalHeight();
    if (useScanField(h))
        return ScanField.Height;
    const QString units = caps.GetUnitsName();
    const bool inches = units == QStringLiteral("Inch") || units.isEmpty();
    const std::optional<std::int32_t> thousandths = win::NearestInt32(h * 1000.0);
    // Checked before the conversion, which needs a whole number; a height of zero or less takes
    // the same fallback after it.
    if (!thousandths)
        return 21000;
    const std::int32_t height = inches ? ConvertLength(*thousandths, kUnitThousandthInch, kUnitHundredthMM)
                                       : *thousandths;
    if (height <= 0)
        return 21000;
    return height;
}
