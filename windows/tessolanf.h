// The main window: the scanner bed and the copy sheet on two sheets of one
// page control, the copy controls around them, a tool bar that serves as the
// menu bar, and the status bar. Creating it builds the copy engine's global
// objects in their fixed order; closing it stores its placement and frees
// them.
//
// The members are spread over a few files by area of work:
//   tessolanf.cpp               components, layout, start-up and shutdown,
//                               help, tips, about, log and language commands
//   tessolanf_views.cpp         bringing controls and panes in line with the
//                               job, translation, menu states, pane handlers
//   tessolanf_copycontrols.cpp  formats, layout options, colour depth and
//                               quality, sliders, copies, margins, posters
//   tessolanf_overlay.cpp       overlay objects, stamps, clipboard, new copy
//   tessolanf_jobcommands.cpp   job files, picture selector, dropped files,
//                               profiles, zoom and count editors
//   tessolanf_scancommands.cpp  pictures, scans, settings, printing, the copy
#pragma once

#include "platform/ui/busygate.h"
#include "platform/ui/dropdownlist.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPainter;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolBar;
class QToolButton;

class TDruckerInfo;
class TMailInfo;
class TPrinterSetupDialog;
class TScanBitmapList;
class TScannerInfo;
class TfrmLupe;

namespace ui {
class ColorDialog;
class FileDialog;
class FontDialog;
class PageControl;
class PaintBox;
class SpeedButton;
class StatusBar;
class Timer;
class UpDown;
}  // namespace ui

class TTessolanF;
// The form variable: the main window while it exists.
extern TTessolanF* TessolanF;

class TTessolanF : public QWidget {
    Q_OBJECT
public:
    // arguments: the program's command line without the program name.
    // May throw win::ProgramEnd when a prerequisite is missing (no scanner
    // source, a "SELECTSOURCE" start, no default picture).
    explicit TTessolanF(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TTessolanF() override;

    // Flags of RefreshViews.
    static constexpr std::uint16_t kRelayout = 1;
    static constexpr std::uint16_t kCopyOnly = 2;
    static constexpr std::uint16_t kRender = 4;
    static constexpr std::uint16_t kAll = 0xFFFF;

    // ---- Components, in the form's order -------------------------------
    QWidget* CoolBarM = nullptr;
    QToolBar* ToolBarM = nullptr;
    QToolButton* DateiB = nullptr;
    QToolButton* BearbeitenB = nullptr;
    QToolButton* ObjekteB = nullptr;
    QToolButton* ProfileB = nullptr;
    QToolButton* HilfeB = nullptr;
    ui::SpeedButton* NeuKopieS = nullptr;

    // Left column.
    QWidget* PanelV = nullptr;
    QLabel* VergroesserungL = nullptr;
    ui::PaintBox* Prozent = nullptr;
    ui::SpeedButton* SCM = nullptr;
    ui::SpeedButton* SCP = nullptr;
    QLineEdit* ProzentE = nullptr;
    QPushButton* ProzentC = nullptr;
    QLabel* ProzentL = nullptr;
    ui::PageControl* FormatC = nullptr;
    QWidget* TabSheet3 = nullptr;
    QLabel* OriginalFormatL = nullptr;
    QComboBox* OriginalFormatC = nullptr;
    QLabel* KopieFormatL = nullptr;
    QComboBox* KopieFormatC = nullptr;
    QCheckBox* DrehenC = nullptr;
    QCheckBox* SpiegelnC = nullptr;
    QCheckBox* BuchkopieC = nullptr;
    ui::PaintBox* VorschauB = nullptr;
    QWidget* TabSheet1 = nullptr;
    QRadioButton* SchwarzweissR = nullptr;
    QRadioButton* GraustufenR = nullptr;
    QRadioButton* Zwei56R = nullptr;
    QRadioButton* EchtfarbenR = nullptr;
    QLabel* VorlageL = nullptr;
    ui::PaintBox* VorlagenB = nullptr;
    QLabel* QualitaetL = nullptr;
    QRadioButton* Hoch = nullptr;
    QRadioButton* Normal = nullptr;
    QRadioButton* Niedrig = nullptr;
    QRadioButton* Frei = nullptr;
    QLineEdit* FreiE = nullptr;
    QLabel* FreiL = nullptr;
    ui::PaintBox* QualitaetB = nullptr;
    QWidget* TabSheet2 = nullptr;
    ui::PaintBox* FarbanpassungB = nullptr;
    QSlider* HelligkeitS = nullptr;
    QLabel* HelligkeitL = nullptr;
    QSlider* KontrastS = nullptr;
    QLabel* KonstrastL = nullptr;
    QSlider* FarbenS = nullptr;
    QLabel* FarbenL = nullptr;
    QSlider* GammaS = nullptr;
    QLabel* GammaL = nullptr;
    QSlider* SchaerfeS = nullptr;
    QLabel* SchaerfeL = nullptr;
    QComboBox* FarbStandardC = nullptr;
    QWidget* Panel6 = nullptr;
    QLabel* BilderSeiteL = nullptr;
    ui::DropDownList* BilderSeiteC = nullptr;
    QLabel* BilderL = nullptr;
    QLineEdit* BilderE = nullptr;
    ui::UpDown* BilderS = nullptr;
    QPushButton* BildLadenB = nullptr;
    QPushButton* VorschauB2 = nullptr;

    // Centre.
    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    ui::PageControl* OriginalKopie = nullptr;
    QWidget* OriginalS = nullptr;
    QWidget* ScannerPanel = nullptr;
    ui::PaintBox* ScannerFrame = nullptr;
    ui::PaintBox* ScannerPB = nullptr;
    QWidget* KopieS = nullptr;
    QWidget* KopiePanel = nullptr;
    ui::PaintBox* KopieFrame = nullptr;
    ui::SpeedButton* KopieFix = nullptr;
    ui::PaintBox* KopiePB = nullptr;
    QWidget* DebugS = nullptr;
    QListWidget* TWAINInfo = nullptr;
    QWidget* DummyPanel = nullptr;
    QCheckBox* Prot = nullptr;

    // Right column.
    QWidget* AnzahlP = nullptr;
    QLabel* KopienL = nullptr;
    ui::PaintBox* Anzahl = nullptr;
    QPushButton* KopienUp = nullptr;
    QPushButton* Kopiendown = nullptr;
    QLineEdit* AnzahlE = nullptr;
    QPushButton* AnzahlC = nullptr;
    ui::SpeedButton* TextS = nullptr;
    ui::SpeedButton* MarkerS = nullptr;
    ui::SpeedButton* TippExS = nullptr;
    ui::SpeedButton* LupeS = nullptr;
    QFrame* Trenner = nullptr;
    QWidget* Panel5 = nullptr;
    QComboBox* FeederC = nullptr;
    QCheckBox* SeitenkopienC = nullptr;
    QCheckBox* RaenderkopierenC = nullptr;
    QCheckBox* KachelnAktivC = nullptr;
    QLabel* KachelBreiteL = nullptr;
    QComboBox* KachelBreiteC = nullptr;
    QLabel* KachelHoeheL = nullptr;
    QComboBox* KachelHoeheC = nullptr;
    QPushButton* ScannenB = nullptr;
    QPushButton* DruckenB = nullptr;
    QPushButton* KopierenB = nullptr;

    ui::StatusBar* TessolanStatus = nullptr;

    // Non-visual components.
    ui::Timer* RahmenTimer = nullptr;
    ui::Timer* TrackTimer = nullptr;
    ui::Timer* DisplayTimer = nullptr;
    TPrinterSetupDialog* PrinterSetup = nullptr;
    ui::FileDialog* OpenPicture = nullptr;
    ui::FileDialog* SaveDialog = nullptr;
    ui::FileDialog* OpenKopie = nullptr;
    ui::FileDialog* SaveKopie = nullptr;
    ui::FontDialog* FontDialog = nullptr;
    ui::ColorDialog* ColorDialog = nullptr;

    // The main menu (not a menu bar: the tool bar's buttons drop its menus).
    QObject* MainMenu = nullptr;
    QMenu* DateiM = nullptr;
    QAction* NeueKopieM = nullptr;
    QAction* KopieladenM = nullptr;
    QAction* KopiespeichernM = nullptr;
    QAction* ScannerauswaehlenM = nullptr;
    QAction* VorschauscannenM = nullptr;
    QAction* EinstellungenM = nullptr;
    QMenu* SpracheLanguage1 = nullptr;
    QAction* DeutschM = nullptr;
    QAction* EnglischM = nullptr;
    QAction* DruckenM = nullptr;
    QAction* DruckereinstellungM = nullptr;
    QAction* KopiesendenM = nullptr;
    QAction* KopieTrennM = nullptr;
    QAction* BeendenM = nullptr;
    QMenu* BearbeitenM = nullptr;
    QAction* KopierenM = nullptr;
    QAction* EinfuegenM = nullptr;
    QAction* BildladenM = nullptr;
    QAction* BildspeichernM = nullptr;
    QAction* BildTrennerM = nullptr;
    QAction* BildloeschenM = nullptr;
    QMenu* ObjekteM = nullptr;
    QAction* TexteinfuegenM = nullptr;
    QMenu* StempeleinfuegenM = nullptr;
    QAction* Dummy1 = nullptr;
    QAction* StempelbearbeitenM = nullptr;
    QAction* ObjektalsStempelspeichernM = nullptr;
    QAction* TextmarkerEinfuegenM = nullptr;
    QAction* AbdeckungeinfuegenM = nullptr;
    QMenu* HintergrundfarbeM = nullptr;
    QAction* KeineM = nullptr;
    QAction* RotM = nullptr;
    QAction* GruenM = nullptr;
    QAction* GelbM = nullptr;
    QAction* BlauM = nullptr;
    QAction* LilaM = nullptr;
    QAction* TuerkisM = nullptr;
    QAction* WeissM = nullptr;
    QAction* GrauM = nullptr;
    QAction* SchwarzM = nullptr;
    QAction* WeitereM = nullptr;
    QMenu* RahmenM = nullptr;
    QAction* KeinerM = nullptr;
    QAction* N05mmM = nullptr;
    QAction* N10mmM = nullptr;
    QAction* N15mmM = nullptr;
    QAction* N20mmM = nullptr;
    QAction* FreiTrennM = nullptr;
    QAction* FreiM = nullptr;
    QAction* TextbearbeitenM = nullptr;
    QAction* SchriftM = nullptr;
    QMenu* AusrichtenM = nullptr;
    QAction* LinksbuendigM = nullptr;
    QAction* ZentrierenM = nullptr;
    QAction* RechtsbuendigM = nullptr;
    QMenu* TextdrehenM = nullptr;
    QAction* D0M = nullptr;
    QAction* D90M = nullptr;
    QAction* D180M = nullptr;
    QAction* D270M = nullptr;
    QAction* ObjektloeschenM = nullptr;
    QMenu* ProfileM = nullptr;
    QAction* N6 = nullptr;
    QAction* ProfilebearbeitenM = nullptr;
    QMenu* HilfeM = nullptr;
    QAction* InhaltM = nullptr;
    QAction* TipsundTricksM = nullptr;
    QAction* N3 = nullptr;
    QAction* InfozuTessolanM = nullptr;
    QAction* InfoM = nullptr;

    // Actions of ActionList1: their shortcuts run the commands.
    QObject* ActionList1 = nullptr;
    QAction* DruckenA = nullptr;
    QAction* KopierenC = nullptr;
    QAction* MarkerEinfuegenM = nullptr;
    QAction* EinfuegenA = nullptr;
    QAction* TextEinfuegenA = nullptr;
    QAction* AbdeckungeinfuegenA = nullptr;
    QAction* SchriftA = nullptr;
    QAction* ObjektLoeschenA = nullptr;
    QAction* Textbearbeiten = nullptr;

    // Popup menus.
    QMenu* VorschauMenuP = nullptr;
    QAction* VorschauscannenP = nullptr;
    QAction* EndgueltigscannenP = nullptr;
    QAction* DruckenP = nullptr;
    QAction* BildladenP = nullptr;
    QAction* BildspeichernP = nullptr;
    QAction* BildTrennP = nullptr;
    QAction* AktuellesBildloeschenP = nullptr;
    QMenu* ToolsMenuP = nullptr;
    QAction* TexteinfuegenTM = nullptr;
    QAction* TextmarkereinfuegenTM = nullptr;
    QAction* AbdeckungeinfuegenTM = nullptr;
    QAction* ObjektloeschenTM = nullptr;
    QMenu* ColorMenuP = nullptr;
    QAction* RotPM = nullptr;
    QAction* GruenPM = nullptr;
    QAction* GelbPM = nullptr;
    QAction* BlauPM = nullptr;
    QAction* LilaPM = nullptr;
    QAction* TuerkisPM = nullptr;
    QAction* Weitere1 = nullptr;
    QMenu* AbdeckungMenuP = nullptr;
    QAction* WeissPM = nullptr;
    QAction* GrauPM = nullptr;
    QAction* SchwarzPM = nullptr;
    QAction* Weitere2 = nullptr;
    QMenu* GrayMenuP = nullptr;
    QAction* G20P = nullptr;
    QAction* G40P = nullptr;
    QAction* G60P = nullptr;
    QAction* G80P = nullptr;
    QAction* GWeitereP = nullptr;
    QMenu* StempelM = nullptr;
    QAction* TexteinfuegenP = nullptr;
    QAction* N4 = nullptr;

    // ---- State shared by the window's commands -------------------------
    std::uint8_t Updating = 0;
    std::uint8_t MenuUpdating = 0;
    std::uint8_t Painting = 0;
    std::uint8_t Dragging = 0;
    std::uint8_t SlidersPending = 0;
    std::uint8_t ShowTips = 0;
    std::uint8_t FocusTipOnce = 0;
    QImage CountBackground;
    QImage ZoomBackground;
    QImage IconStrip;
    std::int32_t LastMouseX = 0;
    std::int32_t LastMouseY = 0;
    std::uint8_t InsertKind = 0;
    std::uint8_t InsertAtMouse = 0;
    std::uint8_t Scanning = 0;

    // The window's one busy state (see ui::BusyGate): long commands hold it.
    ui::BusyGate& Busy() { return *busy_; }
    // The command line the window was created with.
    const QStringList& Arguments() const { return arguments_; }
    // The about box's hidden switch shows the debug sheet for the rest of the run.
    void ShowDebugSheet();

    // ---- Frame: start-up, shutdown, window commands --------------------
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormDestroy();
    void InhaltMClick();
    void TipsundTricksMClick();
    void InfoMClick();
    void ProtClick();
    void EnglischMClick();

    // ---- Views and pane handlers -----------------------------------------
    void RefreshViews(std::uint16_t flags);
    void UpdateFeederList();
    void SyncControlsFromJob();
    void RepaintZoom();
    void UpdateStatusSizes();
    void UpdateColourModes();
    void UpdateQualityHints();
    void FillDebugInfo();
    void UpdateImageSelector();
    void SyncAdjustmentSliders();
    void UpdateBilderProSeite();
    void TranslateForm(const QString& fileName);
    void WMInitMenu();
    void RahmenTimerTimer();
    void KopiePBPaint();
    void ScannerPBPaint();
    void OriginalKopieFramePaint(ui::PaintBox* sender);
    void OriginalKopieResize();
    void OriginalKopieChange();
    void OriginalKopieMouseDown(ui::PaintBox* sender, Qt::MouseButton button, int x, int y);
    void OriginalKopieMouseMove(ui::PaintBox* sender, Qt::MouseButtons buttons, int x, int y);
    void OriginalKopieMouseUp(ui::PaintBox* sender, Qt::MouseButtons buttons, int x, int y);

    // ---- Copy controls ---------------------------------------------------
    void TrackSChange();
    void BilderSeiteCChange();
    void SeitenkopienCClick();
    void BuchkopieCClick();
    void DrehenCClick();
    void AnzahlPaint();
    void KopieFixClick();
    void VorschauBPaint();
    void KopieFormatCChange();
    void OriginalFormatCChange();
    void SpiegelnCClick();
    void FarbtiefenRClick();
    void DruckersetupBClick();
    void BeendenMClick();
    void VorlagenBPaint();
    void RaenderkopierenCClick();
    void KachelnAktivCClick();
    void KachelStatusChange();
    void TrackTimerTimer();
    void QualitaetBPaint();
    void QualitaetRClick();
    void KopienUpClick(QObject* sender);
    // The copy page refitted after a change of format, printer or poster.
    void CopyRefit();

    // ---- Overlay objects, stamps, clipboard, new copy --------------------
    void RotMClick();
    void GruenMClick();
    void GelbMClick();
    void BlauMClick();
    void LilaMClick();
    void TuerkisMClick();
    void WeissMClick();
    void GrauMClick();
    void SchwarzMClick();
    void KeineMClick();
    void WeitereMClick();
    void KeinerMClick();
    void N05mmMClick();
    void N10mmMClick();
    void N15mmMClick();
    void N20mmMClick();
    void LinksbuendigMClick();
    void ZentrierenMClick();
    void RechtsbuendigMClick();
    void SchriftMClick();
    void TextbearbeitenMClick();
    void TexteinfuegenMClick();
    void TexteinfuegenTMClick();
    void MarkerSClick();
    void TippExSClick();
    void TextmarkereinfuegenTMClick();
    void AbdeckungeinfuegenTMClick();
    void RotPMClick();
    void GruenPMClick();
    void GelbPMClick();
    void BlauPMClick();
    void LilaPMClick();
    void TuerkisPMClick();
    void WeissPMClick();
    void GrauPMClick();
    void SchwarzPMClick();
    void G20PClick();
    void G40PClick();
    void G60PClick();
    void G80PClick();
    void InsertMarkerObject(std::int32_t colour);
    void ObjektloeschenMClick();
    void ToolsMenuPPopup();
    void MarkerSMouseMove(int x, int y);
    void TextSClick();
    void StempelMPopup();
    void StampMenuClick(QObject* sender);
    void ObjektalsStempelspeichernMClick();
    void StempelbearbeitenMClick();
    void KopierenMClick();
    void EinfuegenMClick();
    void NeueKopieMClick();
    void FarbStandardCChange();
    void FreiEChange();
    // Entering the free resolution remembers the value in force (as does
    // showing it); leaving it (or Enter) with a value the scanner does not
    // take puts that value back and says which values it takes.
    void FreiEEnter();
    void FreiEExit();
    void Tessolan20imInternet1Click();

    // ---- Job, picture and zoom commands ----------------------------------
    void ToolBarMMouseDown();
    void VorschauMenuPPopup();
    void BilderSClick();
    void KopieladenMClick();
    void KopiespeichernMClick();
    void ZipArchiveProgress(int percent);
    void FeederCChange();
    void KopiesendenMClick();
    void TessolanStatusDrawPanel(ui::StatusBar& bar, int index, const QRect& rect, QPainter& painter);
    void HandleDroppedFiles(const QStringList& fileNames);
    void ProfilebearbeitenMClick();
    void ProfileMenuClick(QObject* sender);
    void LupeSClick();
    void SCMClick();
    void SCPClick();
    void ProzentPaint();
    void ProzentClick();
    void ProzentEChange();
    void ProzentEExit();
    // Enter in the zoom editor: closes it, and says so when the number typed
    // was beyond the scales the job takes.
    void ProzentEReturn();
    void ProzentCClick();
    void AnzahlClick();
    void AnzahlEExit();
    void AnzahlCClick();
    void DisplayTimerTimer();
    // The typed copy count shows on the copy pane while it is typed.
    void AnzahlETyped();

    // ---- Pictures, scans, settings, printing, the copy -------------------
    void BildLadenBClick();
    void BildspeichernMClick();
    void BildloeschenMClick();
    void ScannerauswaehlenMClick();
    void VorschauscannenMClick();
    void ScannenBClick();
    void ScannenBMouseMove();
    void EinstellungenMClick();
    void DruckenBClick();
    void DruckenBMouseMove();
    void KopierenBClick();
    // What printing the job came to.
    enum class PrintOutcome { Printed, NoPages, PrinterFailed, RenderFailed };
    // Renders every picture for printing and prints the job (the print
    // command and the copy button). The printer's failure and a job without
    // pages have been shown to the user; a failed render has not.
    PrintOutcome PrintJob();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createComponents();
    void createMenus();
    void createPopups();
    void connectHandlers();
    void applyPlacement();
    // Runs a command the user started: nothing while another long command
    // runs; the command holds the busy state while it runs.
    std::function<void()> command(std::function<void()> f);
    // Places each pane's panel and frame over its whole sheet.
    void fitSheets();

    QStringList arguments_;
    ui::BusyGate* busy_ = nullptr;
    bool shownOnce_ = false;
    bool destroyed_ = false;
    // The scale when the zoom editor opened: an emptied field goes back to it.
    double zoomAtOpen_ = 1.0;
    // The free resolution in force when its field was entered.
    std::int32_t freeAtEnter_ = 0;
    // The engine's global objects, owned here.
    std::unique_ptr<TDruckerInfo> drucker_;
    std::unique_ptr<TScannerInfo> scanner_;
    std::unique_ptr<TMailInfo> mail_;
    std::unique_ptr<TScanBitmapList> job_;
    QButtonGroup* colourGroup_ = nullptr;
    QButtonGroup* qualityGroup_ = nullptr;
};
