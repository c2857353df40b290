// The program settings dialog: the per-scanner options of the scanner model,
// the resolution table per colour depth and quality, a read-only view of what
// the current TWAIN source offers, the mail settings, and the date format and
// measurement unit. The main window creates it for each use, shows it modally
// and frees it.
#pragma once

#include "engine/scannerinfo.h"

#include <QDialog>

#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;

namespace ui {
class PageControl;
class PaintBox;
class RadioGroup;
class UpDown;
}  // namespace ui

class TScannerSetupF : public QDialog {
    Q_OBJECT
public:
    explicit TScannerSetupF(QWidget* parent = nullptr);

    // ---- Components, in the form's order -------------------------------
    ui::PageControl* SetupControl = nullptr;

    QWidget* Tab1 = nullptr;
    QLabel* TreiberL = nullptr;
    QComboBox* TreiberC = nullptr;
    ui::RadioGroup* ScannerTypR = nullptr;
    QGroupBox* EinstellungenG = nullptr;
    QCheckBox* UseUIC = nullptr;
    QCheckBox* GesamtScannC = nullptr;
    QCheckBox* HelligkeitScannC = nullptr;
    QCheckBox* VonAktuellemBildC = nullptr;
    QCheckBox* VorschauFinalC = nullptr;
    QGroupBox* WichtigG = nullptr;
    QCheckBox* ManuellFensterC = nullptr;
    QLabel* Info1 = nullptr;
    QLabel* Info2 = nullptr;
    QLabel* Info3 = nullptr;
    QComboBox* ScannfeldC = nullptr;

    // The resolution fields of one colour depth: the group, the lists, edits
    // and up-downs of high, normal and low, the preview row, the labels, the
    // free-values box and the template icon.
    struct DepthControls {
        QGroupBox* Group = nullptr;
        QLabel* HochL = nullptr;
        QComboBox* HochC = nullptr;
        QLineEdit* HochE = nullptr;
        ui::UpDown* HochT = nullptr;
        QLabel* HochDpiL = nullptr;
        QLabel* NormalL = nullptr;
        QComboBox* NormalC = nullptr;
        QLineEdit* NormalE = nullptr;
        ui::UpDown* NormalT = nullptr;
        QLabel* NormalDpiL = nullptr;
        QLabel* NiedrigL = nullptr;
        QComboBox* NiedrigC = nullptr;
        QLineEdit* NiedrigE = nullptr;
        ui::UpDown* NiedrigT = nullptr;
        QLabel* NiedrigDpiL = nullptr;
        QLabel* Vorschau = nullptr;
        QLineEdit* VorschauE = nullptr;
        ui::UpDown* VorschauT = nullptr;
        QLabel* L2 = nullptr;
        QCheckBox* FreiC = nullptr;
        ui::PaintBox* Vorlage = nullptr;
    };
    QWidget* Tab2 = nullptr;
    // Index 1 black and white (SW...), 2 greyscale (G...), 3 palette (P...),
    // 4 true colour (E...); 0 is no colour depth and has no controls.
    std::array<DepthControls, kColorDepths> Depth{};

    QWidget* Tab3 = nullptr;
    QGroupBox* FunktionenG = nullptr;
    QCheckBox* SilentF = nullptr;
    QCheckBox* FeederF = nullptr;
    QCheckBox* HelligkeitF = nullptr;
    QCheckBox* ScannfeldF = nullptr;
    QLabel* AufloesungenL = nullptr;
    QLabel* HorizontalL = nullptr;
    QSlider* ResolutionXB = nullptr;
    QLabel* StartValueX = nullptr;
    QLabel* EndValueX = nullptr;
    QComboBox* ResolutionXC = nullptr;
    QLabel* VertikalL = nullptr;
    QSlider* ResolutionYB = nullptr;
    QLabel* StartValueY = nullptr;
    QLabel* EndValueY = nullptr;
    QComboBox* ResolutionYC = nullptr;
    QLabel* FarbtiefenL = nullptr;
    QComboBox* PixelTypeC = nullptr;

    QWidget* Tab4 = nullptr;
    QGroupBox* ServerG = nullptr;
    QLabel* MailNameL = nullptr;
    QLineEdit* MailNameE = nullptr;
    QLabel* MailOutL = nullptr;
    QLineEdit* MailOutE = nullptr;
    QLabel* MailInL = nullptr;
    QLineEdit* MailInE = nullptr;
    QLabel* MailPasswordL = nullptr;
    QLineEdit* MailPasswordE = nullptr;
    QCheckBox* MailAllowPlainC = nullptr;
    QLabel* MailAllowPlainL = nullptr;
    QGroupBox* PersoenlichG = nullptr;
    QLabel* MailBenutzernameL = nullptr;
    QLineEdit* MailBenutzernameE = nullptr;
    QLabel* MailAdresseL = nullptr;
    QLineEdit* MailAdresseE = nullptr;

    QWidget* Tab5 = nullptr;
    QGroupBox* AllgemeinG = nullptr;
    QLabel* DatumFormatL = nullptr;
    QComboBox* DatumFormatC = nullptr;
    QLabel* MasseinheitL = nullptr;
    QComboBox* MasseinheitC = nullptr;

    QPushButton* OKB = nullptr;
    QPushButton* AbbruchB = nullptr;
    QPushButton* UebernehmeB = nullptr;
    QLabel* CheckL = nullptr;
    QProgressBar* CheckP = nullptr;

    // ---- Handlers --------------------------------------------------------
    void FormCreate();
    void FormShow();
    void OKBClick();
    void UebernehmeBClick();
    void AbbruchBClick();
    // False keeps the page.
    bool SetupControlChanging();
    void UpdateOptions();
    void UpdateScannerTyp();
    void ManuellFensterCClick();
    void FeatureChange();
    void SWFreiCClick();
    void GFreiCClick();
    void PFreiCClick();
    void EFreiCClick();
    // False drops the character.
    bool SWNiedrigEKeyPress(const QString& text);
    void VorlageSWPaint();
    void VorlageGPaint();
    void VorlagePPaint();
    void VorlageEPaint();

    // Escape and the window's close box cancel as the cancel button does.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls that show one entry of the resolution table; column 4
    // (preview) has no list.
    struct ResolutionControl {
        QComboBox* List = nullptr;
        QLineEdit* Edit = nullptr;
        ui::UpDown* UpDown = nullptr;
    };
    // How reading a field went.
    enum class FieldRead {
        Value,    // a value the field may hold went into the entry
        NotSet,   // the field shows nothing to read: the entry is -1
        Refused,  // the field holds no number the scanner may be sent; the entry is unchanged
    };

    void createComponents();
    void createResolutionGroup(int depth, const char* prefix, const QString& caption);
    void nameControls();

    void LoadScannerCapabilities();
    void SetupResolutionPage();
    void setupResolutionDepth(int depth);
    void SetupResolutionField(TResolution& entry, const ResolutionControl& controls, bool offered, bool free);
    FieldRead ReadResolutionField(TResolution& entry, const ResolutionControl& controls, bool free);
    // mask: bit n set skips colour depth n. True when every value was accepted.
    bool CheckResolutions(std::uint32_t mask);
    void ApplyScannerSettings();
    void UpdateScanFieldControls();
    void LoadMailSettings();
    void SaveMailSettings();
    void SaveGeneralSettings();

    void freeValuesClick(int depth);
    void paintTemplate(int depth);
    // What the source offers for the four capability boxes, read once per show.
    void readSourceFeatures();
    void setFeatureBoxes(bool withBedSizeFlag);
    bool xResolutionIsRange() const;
    bool& freeFlag(int depth) const;
    void markField(const ResolutionControl& controls, bool refused);

    bool Updating = false;
    bool ResolutionPageReady = false;
    bool SettingsAccepted = false;
    TResolutionTable SavedResolutions{};
    std::array<bool, 4> SavedFreeFlags{};
    // What the dialog changes in the scanner model when it is shown (type
    // reset without a feeder, UseUIOverwrite), as it was before: Cancel puts
    // it back unless an apply took it over.
    std::uint8_t savedScannerTyp_ = kFlatbed;
    bool savedUseUIOverwrite_ = false;
    std::array<std::array<ResolutionControl, kQualityColumns>, kColorDepths> ResolutionControls{};

    struct SourceFeatures {
        double physicalWidth = 0;
        double physicalHeight = 0;
        bool uiControllable = false;
        bool brightnessAndContrast = false;
        bool feeder = false;
    };
    SourceFeatures features_;
    bool settingFeatures_ = false;
};
