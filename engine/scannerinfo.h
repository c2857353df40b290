// The scanner model: the scanner bed as the device of the original pane.
// Checks the TWAIN installation at start, owns the invisible scanner panel
// through which every scan runs, holds the per-scanner settings (resolution
// table, scanner type, option flags, scan field) and stores them under value
// names built from the source's product name, sets the panel up for the
// current source and reports the bed's size.
#pragma once

#include "engine/devicemodel.h"
#include "engine/paperformats.h"

#include "platform/twaindsm/twain.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class QWidget;
class TTwainPanel;

struct TResolution {
    std::int32_t X = -1;  // dots per inch; -1 not set
    std::int32_t Y = -1;

    friend bool operator==(const TResolution&, const TResolution&) = default;
};

// Colour depth 0-4 (1 black and white, 2 greyscale, 3 palette, 4 true
// colour; 0 none) by quality column 0-4 (high, normal, low, free, preview).
inline constexpr int kColorDepths = 5;
inline constexpr int kQualityColumns = 5;
using TResolutionTable = std::array<std::array<TResolution, kQualityColumns>, kColorDepths>;
extern const TResolutionTable DefaultResolutions;

// The highest resolution a stored entry may hold: TWAIN sends resolutions as
// TW_FIX32, whose whole part is a signed 16-bit number.
inline constexpr std::int32_t kMaxResolution = 32767;
// The largest bed a stored scan field may describe, 1/100 mm (5 m): larger
// values can only come from a damaged store.
inline constexpr std::int32_t kMaxScanFieldLength = 500000;

inline constexpr std::uint8_t kFlatbed = 0;
inline constexpr std::uint8_t kSheetFeeder = 1;
inline constexpr std::uint8_t kFlatbedWithFeeder = 2;

class TScannerInfo : public TBasisInfo {
public:
    // panelParent: the main window's hidden panel that parents the scanner
    // panel. firstArgument: the program's first command-line argument.
    // Ends the program (EndProgram) when no Source Manager is installed, after
    // the source dialog of "SELECTSOURCE", and when there is no source.
    TScannerInfo(ui::PaintBox* frame, ui::PaintBox* pane, QWidget* panelParent, const QString& firstArgument);
    ~TScannerInfo() override;

    // Ends the program: the default throws win::ProgramEnd, which unwinds to
    // the main block during start-up. Tests replace it.
    static std::function<void()> EndProgram;

    TTwainPanel* TwainPanel = nullptr;
    QStringList PixelTypes;
    TResolutionTable Resolutions{};
    QStringList FeederChoices;
    QString FeederChoice;
    std::uint8_t ScannerTyp = kFlatbed;
    QString SourceName;
    bool UseUI = false;
    bool UseUIOverwrite = false;
    bool GesamtScann = false;
    bool VorschauFinal = false;
    bool HelligkeitScann = false;
    bool VonAktuellemBild = false;
    TPaperFormat ScanField;
    bool NoBedSize = false;
    bool ScanfeldOverwrite = false;
    TW_IDENTITY SourceIdentity{};
    bool SWFrei = false;
    bool GrauFrei = false;
    bool PaletteFrei = false;
    bool EchtFrei = false;

    // True stores the per-scanner settings of the current source, False loads them.
    void LoadSaveSettings(bool store);
    // Sends entry [depth][column] to the source; False (and the entry back
    // to its default) when the source refuses it.
    bool TestResolution(int depth, int column);
    // Whether the Source Manager file is there; offers the driver update
    // dialog when the TWAIN system files are outdated.
    static bool CheckTwainDll();
    // Sets the panel up for the current source. False when there is no
    // source: at start the program then ends; later the user is told and
    // the program goes on, keeping the job.
    bool InitTwain();

    std::int32_t GetWidth() const override;
    std::int32_t GetHeight() const override;

    // The registry value prefix of a source: its product name and "-RES".
    static QString SettingsPrefix(const QString& productName);
    // The product name of an identity (Windows-1252, up to its first zero).
    static QString ProductNameOf(const TW_IDENTITY& identity);

private:
    // Whether the scan field stands for the bed, given the source's width
    // or height.
    bool useScanField(double physical) const;

    bool starting_ = false;
    bool created_ = false;
};
