// The main window's components, layout, start-up and shutdown, and the help,
// tips, about, log and language commands. See tessolanf.h.
#include "windows/tessolanf.h"

#include "engine/druckerinfo.h"
#include "engine/globalobjects.h"
#include "engine/mailinfo.h"
#include "engine/paperformats.h"
#include "engine/pixelroutines.h"
#include "engine/profilestore.h"
#include "engine/jobcommands.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/busygate.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/dropdownlist.h"
#include "platform/ui/modal.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/placement.h"
#include "platform/ui/popup.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "platform/win/programend.h"
#include "twain/twainsession.h"
#include "windows/aboutf.h"
#include "windows/artwork.h"
#include "windows/helpf.h"
#include "windows/printersetup.h"
#include "windows/tipf.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Process-wide pointer to the main window. The constructor sets it before any component is built,
// and clears it again when the build throws; the destructor clears it if it still points to that
// window. The window is not owned through it.
TTessolanF* TessolanF = nullptr;

namespace {

// The form's bounds before a stored placement applies.
constexpr QRect kFormBounds(38, 45, 640, 480);
// The smallest size the user can drag the window to. It equals the size in kFormBounds, so a start
// without a usable stored placement opens the window at its minimum. FormCreate applies the
// minimum before it sets any bounds, so a smaller stored size grows to 640 by 480.
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 480;

// Makes the containers for the left and right columns. Unlike the panels made in createComponents,
// they are not passed to ui::Named, and no member keeps them; the parent deletes them with its
// other children.
QWidget* plainPanel(QWidget* parent)
{
    auto* w = new QWidget(parent);
    return w;
}

// The union of all screens, and whether a rectangle shows on one of them.
QRect desktopRect()
{
    // Starts as a null rectangle, which united() ignores. Two screens of 1920 by 1080 side by side
    // give 3840 by 1080. With screens of different heights the union also covers area that no
    // screen shows, so lying inside it does not prove that a window can be seen.
    QRect r;
    for (const QScreen* s : QGuiApplication::screens())
        r = r.united(s->geometry());
    return r;
}

}  // namespace

// The build runs in one go and either yields a complete window or throws. When it throws, C++ does
// not run this class's destructor, so FormDestroy is not reached and the catch block has to take
// down the global pointers itself. The child widgets are deleted by the QWidget base in both
// cases.
TTessolanF::TTessolanF(const QStringList& arguments, QWidget* parent)
    : QWidget(parent), arguments_(arguments)
{
    setObjectName(QStringLiteral("TessolanF"));
    setWindowTitle(QStringLiteral("Tessolan 2000"));
    setWindowIcon(artwork::ProgramIcon());
    setAccessibleName(QStringLiteral("Tessolan 2000"));
    // Must exist before connectHandlers: the closures made by command() use busy_ as soon as a
    // control fires, and the first can fire while FormCreate fills the controls.
    busy_ = new ui::BusyGate(this);
    // Set this early so that code called during the build can already reach the window through the
    // global. It then sees a window that is only partly built: components made later in the
    // sequence are still null.
    TessolanF = this;
    try {
        // The order is fixed. createMenus hangs its menus on the tool buttons made here,
        // connectHandlers needs all widgets, menu items and popups to exist, and FormCreate
        // changes controls whose handlers must be connected by then. A new component has to be
        // created before the step that first uses it.
        createComponents();
        createMenus();
        createPopups();
        connectHandlers();
        FormCreate();
    } catch (...) {
        // A refused start: what was built goes again, and nothing keeps a
        // pointer to this half-made window.
        JobArchiveProgress = nullptr;
        ScanBitmapList = nullptr;
        MailInfo = nullptr;
        ScannerInfo = nullptr;
        DruckerInfo = nullptr;
        // The job list was built with the scanner and printer pointers, so it goes first, while
        // both objects still exist. By now the globals are null, so nothing run by these
        // destructors can find a half-deleted object through them.
        job_.reset();
        mail_.reset();
        scanner_.reset();
        drucker_.reset();
        MainStatusBar = nullptr;
        TessolanF = nullptr;
        throw;
    }
}

TTessolanF::~TTessolanF()
{
    // The work is done in the destructor body because the child widgets are still alive here; the
    // base class deletes them later. FormDestroy needs them: it reads the geometry, stops the
    // timers and deletes models that were given the paint boxes and panels.
    ui::RunGuarded([this] { FormDestroy(); });
    if (TessolanF == this)
        TessolanF = nullptr;
}

// ---- Components --------------------------------------------------------

void TTessolanF::createComponents()
{
    // The small factories below take two objects with different roles. The parent is the panel
    // that shows and deletes the widget; the form is what ui::Named receives together with the
    // name, however deeply the widget is nested. A new component should go through one of them so
    // that it gets its name the same way.
    auto* form = this;
    auto label = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QLabel(caption, parent), name);
    };
    auto check = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QCheckBox(caption, parent), name);
    };
    auto radio = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QRadioButton(caption, parent), name);
    };
    auto button = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QPushButton(caption, parent), name);
    };
    // A ready-made box can be passed in to get the same set-up as the others. It then has to have
    // its parent already, because the parent argument is used only when a plain QComboBox is
    // created here.
    auto combo = [form](QWidget* parent, const char* name, QComboBox* box = nullptr) {
        auto* c = ui::Named(form, box ? box : new QComboBox(parent), name);
        c->setMaxVisibleItems(12);
        // The width hint comes from the minimum of four characters and not from the longest entry,
        // so a long paper or preset name cannot push a side column wider. The layout may still
        // stretch the box beyond that.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(4);
        return c;
    };
    // A size of 0 by 0 leaves the box free. That is how the two frames and the two page boxes on
    // the scanner and copy sheets are made; fitSheets later stretches the frames over their
    // panels. The other boxes are drawn at a fixed pixel size.
    auto paintBox = [form](QWidget* parent, const char* name, int w, int h) {
        auto* p = ui::Named(form, new ui::PaintBox(parent), name);
        if (w > 0 && h > 0)
            p->setFixedSize(w, h);
        return p;
    };
    // The component name doubles as the key for the picture, so renaming a button also means
    // renaming its artwork. The icon is 8 pixels smaller than the button, which leaves 4 on each
    // side: a size of 24 gives an icon of 16, a size of 30 one of 22.
    auto speed = [form](QWidget* parent, const char* name, const QString& hint, int size) {
        auto* b = ui::Named(form, new ui::SpeedButton(parent), name);
        b->setIcon(artwork::ButtonIcon(name));
        b->setIconSize(QSize(size - 8, size - 8));
        b->setFixedSize(size, size);
        ui::SetHint(b, hint);
        ui::SetShowHint(b, true);
        b->setAccessibleName(hint);
        return b;
    };
    auto panel = [form](QWidget* parent, const char* name) { return ui::Named(form, new QWidget(parent), name); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top: the tool bar that serves as the menu bar.
    CoolBarM = panel(this, "CoolBarM");
    auto* coolLayout = new QHBoxLayout(CoolBarM);
    coolLayout->setContentsMargins(2, 1, 2, 1);
    ToolBarM = ui::Named(form, new QToolBar(CoolBarM), "ToolBarM");
    ToolBarM->setMovable(false);
    ToolBarM->setFloatable(false);
    ToolBarM->setMinimumWidth(220);
    ToolBarM->setAccessibleName(QStringLiteral("Menü"));
    // Builds one entry of the menu bar. With InstantPopup a press opens the attached menu at once,
    // so these buttons get no click handler. The menus do not exist yet; createMenus attaches them
    // at its end.
    auto menuButton = [&](const char* name, const QString& caption) {
        auto* b = ui::Named(form, new QToolButton(ToolBarM), name);
        b->setText(caption);
        b->setAutoRaise(true);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumSize(64, 21);
        // The buttons are the menu bar: no drop-down arrows beside the captions.
        b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        ToolBarM->addWidget(b);
        return b;
    };
    DateiB = menuButton("DateiB", QStringLiteral("&Datei"));
    BearbeitenB = menuButton("BearbeitenB", QStringLiteral("&Bearbeiten"));
    ObjekteB = menuButton("ObjekteB", QStringLiteral("&Objekte"));
    ProfileB = menuButton("ProfileB", QStringLiteral("&Profile"));
    HilfeB = menuButton("HilfeB", QStringLiteral("&Hilfe"));
    coolLayout->addWidget(ToolBarM, 1);
    NeuKopieS = speed(CoolBarM, "NeuKopieS", QStringLiteral("Neue Kopie"), 24);
    coolLayout->addWidget(NeuKopieS);
    auto* topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    topLine->setFrameShadow(QFrame::Sunken);
    root->addWidget(CoolBarM);
    root->addWidget(topLine);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(2, 2, 2, 2);
    middle->setSpacing(3);
    root->addLayout(middle, 1);

    // ---- Left column ----
    auto* left = plainPanel(this);
    left->setMinimumWidth(186);
    left->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(3);
    middle->addWidget(left);

    PanelV = panel(left, "PanelV");
    auto* zoomGrid = new QGridLayout(PanelV);
    zoomGrid->setContentsMargins(2, 2, 2, 2);
    zoomGrid->setSpacing(2);
    VergroesserungL = label(PanelV, "VergroesserungL", QStringLiteral("Vergrößerung:"));
    zoomGrid->addWidget(VergroesserungL, 0, 0, 1, 2);
    Prozent = paintBox(PanelV, "Prozent", 120, 47);
    Prozent->setAccessibleName(QStringLiteral("Vergrößerung"));
    Prozent->setCursor(Qt::PointingHandCursor);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->setSpacing(2);
    zoomRow->addWidget(Prozent);
    ProzentL = label(PanelV, "ProzentL", QStringLiteral("Prozent:"));
    ProzentE = ui::Named(form, new QLineEdit(PanelV), "ProzentE");
    ProzentE->setMaxLength(4);
    ProzentE->setFixedWidth(48);
    ProzentE->setAccessibleName(QStringLiteral("Prozent"));
    ProzentC = button(PanelV, "ProzentC", QStringLiteral("C"));
    ProzentC->setFixedWidth(24);
    ProzentC->setAccessibleName(QStringLiteral("100 %"));
    // The percent editor shares a row with the drawn Prozent display. Layouts skip hidden widgets,
    // so the three parts take no room until they are shown. A left click on Prozent reaches
    // ProzentClick through eventFilter; leaving the field or pressing Enter ends in ProzentEExit
    // or ProzentEReturn.
    for (QWidget* w : std::initializer_list<QWidget*>{ProzentL, ProzentE, ProzentC}) {
        zoomRow->addWidget(w);
        w->hide();
    }
    zoomRow->addStretch(1);
    zoomGrid->addLayout(zoomRow, 1, 0);
    auto* zoomButtons = new QVBoxLayout;
    zoomButtons->setSpacing(1);
    SCP = speed(PanelV, "SCP", QStringLiteral("Vergrößern"), 23);
    SCM = speed(PanelV, "SCM", QStringLiteral("Verkleinern"), 23);
    zoomButtons->addWidget(SCP);
    zoomButtons->addWidget(SCM);
    zoomGrid->addLayout(zoomButtons, 1, 1);
    leftLayout->addWidget(PanelV);

    FormatC = ui::Named(form, new ui::PageControl(left), "FormatC");
    FormatC->setIconSize(QSize(32, 15));
    FormatC->setUsesScrollButtons(false);
    FormatC->tabBar()->setExpanding(true);

    // Formats sheet.
    TabSheet3 = panel(FormatC, "TabSheet3");
    {
        auto* l = new QGridLayout(TabSheet3);
        l->setContentsMargins(4, 6, 4, 4);
        l->setVerticalSpacing(4);
        OriginalFormatL = label(TabSheet3, "OriginalFormatL", QStringLiteral("Original:"));
        OriginalFormatC = combo(TabSheet3, "OriginalFormatC");
        KopieFormatL = label(TabSheet3, "KopieFormatL", QStringLiteral("Kopie:"));
        KopieFormatC = combo(TabSheet3, "KopieFormatC");
        OriginalFormatL->setBuddy(OriginalFormatC);
        KopieFormatL->setBuddy(KopieFormatC);
        l->addWidget(OriginalFormatL, 0, 0, 1, 2);
        l->addWidget(OriginalFormatC, 1, 0, 1, 2);
        l->addWidget(KopieFormatL, 2, 0, 1, 2);
        l->addWidget(KopieFormatC, 3, 0, 1, 2);
        auto* checks = new QVBoxLayout;
        DrehenC = check(TabSheet3, "DrehenC", QStringLiteral("Drehen"));
        SpiegelnC = check(TabSheet3, "SpiegelnC", QStringLiteral("Spiegeln"));
        BuchkopieC = check(TabSheet3, "BuchkopieC", QStringLiteral("BuchkopieC"));
        checks->addWidget(DrehenC);
        checks->addWidget(SpiegelnC);
        checks->addWidget(BuchkopieC);
        checks->addStretch(1);
        l->addLayout(checks, 4, 0);
        VorschauB = paintBox(TabSheet3, "VorschauB", 45, 45);
        VorschauB->setAccessibleName(QStringLiteral("Anordnung"));
        l->addWidget(VorschauB, 4, 1, Qt::AlignTop | Qt::AlignRight);
        l->setRowStretch(5, 1);
    }
    FormatC->addPage(TabSheet3, QString());
    // Icons and hints are set by page index, which follows the order of the addPage calls and not
    // the numbers in the sheet names: TabSheet3 is page 0, TabSheet1 page 1 and TabSheet2 page 2.
    // Moving an addPage call means moving its indexes too.
    FormatC->setTabIcon(0, artwork::TabImage(0));
    FormatC->setTabToolTip(0, QStringLiteral("Formate"));

    // Colour depth and quality sheet.
    TabSheet1 = panel(FormatC, "TabSheet1");
    {
        auto* l = new QGridLayout(TabSheet1);
        l->setContentsMargins(4, 6, 4, 4);
        l->setVerticalSpacing(2);
        SchwarzweissR = radio(TabSheet1, "SchwarzweissR", QStringLiteral("Schwarzweiß"));
        GraustufenR = radio(TabSheet1, "GraustufenR", QStringLiteral("Graustufen"));
        Zwei56R = radio(TabSheet1, "Zwei56R", QStringLiteral("256 Farben"));
        EchtfarbenR = radio(TabSheet1, "EchtfarbenR", QStringLiteral("16 Mio. Farben"));
        // Radio buttons with the same parent exclude each other in Qt. All eight on this sheet
        // share TabSheet1, so without separate groups a choice of scan quality would clear the
        // colour depth. This group holds the four depths, qualityGroup_ the four qualities.
        colourGroup_ = new QButtonGroup(this);
        int row = 0;
        for (QRadioButton* r : {SchwarzweissR, GraustufenR, Zwei56R, EchtfarbenR}) {
            colourGroup_->addButton(r);
            l->addWidget(r, row++, 0);
        }
        // This default, like the checked Normal below, is set before connectHandlers runs, so
        // FarbtiefenRClick and QualitaetRClick are not called for it.
        EchtfarbenR->setChecked(true);
        auto* templ = new QVBoxLayout;
        VorlageL = label(TabSheet1, "VorlageL", QStringLiteral("Vorlage scannen:"));
        VorlageL->setWordWrap(true);
        VorlagenB = paintBox(TabSheet1, "VorlagenB", 53, 53);
        VorlagenB->setAccessibleName(QStringLiteral("Vorlage"));
        templ->addWidget(VorlageL);
        templ->addWidget(VorlagenB, 0, Qt::AlignHCenter);
        l->addLayout(templ, 0, 1, 4, 1);

        QualitaetL = label(TabSheet1, "QualitaetL", QStringLiteral("Scanqualität:"));
        l->addWidget(QualitaetL, 4, 0, 1, 2);
        Hoch = radio(TabSheet1, "Hoch", QStringLiteral("Hoch"));
        Normal = radio(TabSheet1, "Normal", QStringLiteral("Normal"));
        Niedrig = radio(TabSheet1, "Niedrig", QStringLiteral("Niedrig"));
        Frei = radio(TabSheet1, "Frei", QStringLiteral("Frei: "));
        qualityGroup_ = new QButtonGroup(this);
        // Rows 0 to 3 hold the colour depths and row 4 the caption, so the quality buttons start
        // at 5. The loop leaves row at 8, where the free resolution goes, and the stretch takes
        // row 9. QualitaetB spans rows 5 to 8 beside them; another button in the loop would need a
        // larger span.
        row = 5;
        for (QRadioButton* r : {Hoch, Normal, Niedrig}) {
            qualityGroup_->addButton(r);
            ui::SetShowHint(r, true);
            l->addWidget(r, row++, 0);
        }
        // Frei belongs to the same exclusive group but stays out of the loop, because it shares
        // its row with the input field and the unit, and because no hint is switched on for it.
        qualityGroup_->addButton(Frei);
        Normal->setChecked(true);
        auto* freeRow = new QHBoxLayout;
        freeRow->setSpacing(2);
        freeRow->addWidget(Frei);
        FreiE = ui::Named(form, new QLineEdit(TabSheet1), "FreiE");
        // Five characters are enough for 32767, the upper limit of the validator below.
        // QIntValidator treats a number with as many digits as the limit, such as 40000, as
        // unfinished input and lets it stand while typing, so the text in the field is not yet a
        // checked value.
        FreiE->setMaxLength(5);
        FreiE->setFixedWidth(44);
        FreiE->setAccessibleName(QStringLiteral("Freie Auflösung"));
        // What a scanner can be sent (TW_FIX32's whole part).
        FreiE->setValidator(new QIntValidator(1, 32767, FreiE));
        FreiL = label(TabSheet1, "FreiL", QStringLiteral("dpi"));
        freeRow->addWidget(FreiE);
        freeRow->addWidget(FreiL);
        freeRow->addStretch(1);
        l->addLayout(freeRow, row, 0);
        QualitaetB = paintBox(TabSheet1, "QualitaetB", 53, 52);
        QualitaetB->setAccessibleName(QStringLiteral("Scanqualität"));
        l->addWidget(QualitaetB, 5, 1, 4, 1, Qt::AlignCenter);
        l->setRowStretch(row + 1, 1);
    }
    FormatC->addPage(TabSheet1, QString());
    FormatC->setTabIcon(1, artwork::TabImage(1));
    FormatC->setTabToolTip(1, QStringLiteral("Farbtiefe und Scanqualität"));

    // Adjustments sheet.
    TabSheet2 = panel(FormatC, "TabSheet2");
    {
        auto* l = new QGridLayout(TabSheet2);
        l->setContentsMargins(4, 6, 4, 4);
        l->setVerticalSpacing(0);
        FarbanpassungB = paintBox(TabSheet2, "FarbanpassungB", 21, 133);
        FarbanpassungB->setAccessibleName(QStringLiteral("Farbanpassung"));
        l->addWidget(FarbanpassungB, 0, 0, 5, 1, Qt::AlignTop);
        // Builds one slider with its value label and returns both, so that std::tie can fill the
        // two members in one line. The scale ends at 100 and starts at 0 or 1 as the caller asks.
        // The middle, 50, is the starting position, and the label beside it starts as "0 %": the
        // scale counts from the middle, not from the left end.
        auto slider = [&](const char* name, const char* labelName, const QString& accessible, int min, int row) {
            auto* s = ui::Named(form, new QSlider(Qt::Horizontal, TabSheet2), name);
            s->setRange(min, 100);
            s->setValue(50);
            s->setTickPosition(QSlider::TicksBelow);
            s->setTickInterval(10);
            s->setPageStep(10);
            s->setAccessibleName(accessible);
            s->setFixedHeight(26);
            auto* value = label(TabSheet2, labelName, QStringLiteral("0 %"));
            value->setMinimumWidth(36);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->addWidget(s, row, 1);
            l->addWidget(value, row, 2);
            return std::pair{s, value};
        };
        std::tie(HelligkeitS, HelligkeitL) = slider("HelligkeitS", "HelligkeitL", QStringLiteral("Helligkeit"), 0, 0);
        std::tie(KontrastS, KonstrastL) = slider("KontrastS", "KonstrastL", QStringLiteral("Kontrast"), 1, 1);
        std::tie(FarbenS, FarbenL) = slider("FarbenS", "FarbenL", QStringLiteral("Farben"), 1, 2);
        std::tie(GammaS, GammaL) = slider("GammaS", "GammaL", QStringLiteral("Gamma"), 1, 3);
        std::tie(SchaerfeS, SchaerfeL) = slider("SchaerfeS", "SchaerfeL", QStringLiteral("Schärfe"), 0, 4);
        // Left empty here; FormCreate fills it from ColorPresets once the handlers are connected.
        FarbStandardC = combo(TabSheet2, "FarbStandardC");
        FarbStandardC->setAccessibleName(QStringLiteral("Farbvorgabe"));
        l->addWidget(FarbStandardC, 5, 0, 1, 3);
        l->setRowStretch(6, 1);
    }
    FormatC->addPage(TabSheet2, QString());
    FormatC->setTabIcon(2, artwork::TabImage(2));
    FormatC->setTabToolTip(2, QStringLiteral("Farbanpassung"));
    leftLayout->addWidget(FormatC, 1);

    Panel6 = panel(left, "Panel6");
    Panel6->setMinimumHeight(75);
    {
        auto* l = new QGridLayout(Panel6);
        l->setContentsMargins(2, 2, 2, 2);
        l->setSpacing(3);
        BilderSeiteL = label(Panel6, "BilderSeiteL", QStringLiteral("Bilder/Seite:"));
        // The cast back to DropDownList is valid because combo() configures and returns the very
        // box passed to it. The special type is needed for setOnDropDown in connectHandlers, where
        // the list is renewed each time it opens.
        BilderSeiteC = static_cast<ui::DropDownList*>(combo(Panel6, "BilderSeiteC", new ui::DropDownList(Panel6)));
        ui::SetHint(BilderSeiteC, QStringLiteral("Verkleinern Sie die Größe der Kopie, wenn hier nur 1 angezeigt wird."));
        ui::SetShowHint(BilderSeiteC, true);
        BilderSeiteL->setBuddy(BilderSeiteC);
        BilderL = label(Panel6, "BilderL", QStringLiteral("Bilder:"));
        BilderE = ui::Named(form, new QLineEdit(QStringLiteral("Vorschau"), Panel6), "BilderE");
        BilderE->setReadOnly(true);
        BilderE->setAccessibleName(QStringLiteral("Bild"));
        BilderS = ui::Named(form, new ui::UpDown(Panel6), "BilderS");
        // With both limits at 0 the arrows have a single position to stand on, which fits the text
        // "Vorschau" that BilderE starts with. BilderE is read-only, so a picture is chosen with
        // the arrows and not by typing.
        BilderS->setRange(0, 0);
        BilderS->setAccessibleName(QStringLiteral("Bild wählen"));
        BilderL->setBuddy(BilderE);
        auto* pictureRow = new QHBoxLayout;
        pictureRow->setSpacing(0);
        pictureRow->addWidget(BilderE, 1);
        pictureRow->addWidget(BilderS);
        BildLadenB = button(Panel6, "BildLadenB", QStringLiteral("Bild &laden"));
        VorschauB2 = button(Panel6, "VorschauB2", QStringLiteral("&Vorschau"));
        l->addWidget(BilderSeiteL, 0, 0);
        l->addWidget(BilderSeiteC, 0, 1);
        l->addWidget(BilderL, 1, 0);
        l->addLayout(pictureRow, 1, 1);
        l->addWidget(BildLadenB, 2, 0);
        l->addWidget(VorschauB2, 2, 1);
    }
    leftLayout->addWidget(Panel6);

    // ---- Centre ----
    Panel1 = panel(this, "Panel1");
    {
        auto* l = new QVBoxLayout(Panel1);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        OriginalKopie = ui::Named(form, new ui::PageControl(Panel1), "OriginalKopie");
        OriginalKopie->setAttribute(Qt::WA_Hover);
        OriginalS = panel(OriginalKopie, "OriginalS");
        ScannerPanel = panel(OriginalS, "ScannerPanel");
        // Qt offers drags only to widgets that accept drops, and looks upward from the one under
        // the mouse until it finds one. The paint boxes cover this panel but are not set to accept
        // drops here, so the panel receives the events, and eventFilter decides about them.
        ScannerPanel->setAcceptDrops(true);
        ScannerFrame = paintBox(ScannerPanel, "ScannerFrame", 0, 0);
        ui::SetTag(ScannerFrame, 3);
        ScannerFrame->setAccessibleName(QStringLiteral("Scannerbett"));
        ScannerPB = paintBox(ScannerPanel, "ScannerPB", 0, 0);
        ui::SetTag(ScannerPB, kScannerPaneTag);
        ScannerPB->setAccessibleName(QStringLiteral("Vorlage"));
        // Without tracking Qt reports mouse moves only while a button is held. eventFilter passes
        // the moves over this box on to OriginalKopieMouseMove together with the buttons, so that
        // method also hears of moves with no button down. KopiePB is set up in the same way.
        ScannerPB->setMouseTracking(true);
        OriginalKopie->addPage(OriginalS, QStringLiteral("Scanner"));

        KopieS = panel(OriginalKopie, "KopieS");
        KopiePanel = panel(KopieS, "KopiePanel");
        KopieFrame = paintBox(KopiePanel, "KopieFrame", 0, 0);
        ui::SetTag(KopieFrame, 4);
        KopieFrame->setAccessibleName(QStringLiteral("Kopierpapier"));
        KopiePB = paintBox(KopiePanel, "KopiePB", 0, 0);
        ui::SetTag(KopiePB, kCopyPaneTag);
        KopiePB->setAccessibleName(QStringLiteral("Kopie"));
        KopiePB->setMouseTracking(true);
        KopieFix = ui::Named(form, new ui::SpeedButton(KopiePanel), "KopieFix");
        KopieFix->setGroupIndex(1);
        KopieFix->setAllowAllUp(true);
        KopieFix->setFixedSize(20, 17);
        KopieFix->setIcon(artwork::ButtonIcon("KopieFix"));
        KopieFix->setIconSize(QSize(14, 12));
        ui::SetHint(KopieFix, QStringLiteral("Größe fixieren"));
        ui::SetShowHint(KopieFix, true);
        KopieFix->setAccessibleName(QStringLiteral("Größe fixieren"));
        OriginalKopie->addPage(KopieS, QStringLiteral("Kopie"));

        // The page is built at every start, although FormCreate hides it, because other code
        // depends on its parts: FormCreate hands DummyPanel to the scanner model, and Prot
        // switches the TWAIN log. ShowDebugSheet brings the page into view.
        DebugS = panel(OriginalKopie, "DebugS");
        {
            auto* d = new QGridLayout(DebugS);
            TWAINInfo = ui::Named(form, new QListWidget(DebugS), "TWAINInfo");
            TWAINInfo->setMinimumSize(273, 341);
            TWAINInfo->setAccessibleName(QStringLiteral("TWAIN-Informationen"));
            DummyPanel = panel(DebugS, "DummyPanel");
            DummyPanel->setFixedSize(69, 41);
            Prot = check(DebugS, "Prot", QStringLiteral("Protkolldatei erstellen"));
            d->addWidget(TWAINInfo, 0, 0, 3, 1);
            d->addWidget(DummyPanel, 0, 1, Qt::AlignTop);
            d->addWidget(Prot, 1, 1, Qt::AlignTop);
            d->setColumnStretch(2, 1);
            d->setRowStretch(2, 1);
        }
        OriginalKopie->addPage(DebugS, QStringLiteral("Debug-Infos"));
        l->addWidget(OriginalKopie, 1);
        Panel2 = panel(Panel1, "Panel2");
        Panel2->setFixedHeight(4);
        l->addWidget(Panel2);
    }
    middle->addWidget(Panel1, 1);

    // ---- Right column ----
    auto* right = plainPanel(this);
    right->setMinimumWidth(146);
    right->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(3);
    middle->addWidget(right);

    AnzahlP = panel(right, "AnzahlP");
    {
        auto* l = new QGridLayout(AnzahlP);
        l->setContentsMargins(2, 2, 2, 2);
        l->setSpacing(2);
        KopienL = label(AnzahlP, "KopienL", QStringLiteral("Kopien:"));
        l->addWidget(KopienL, 0, 0, 1, 2);
        auto* countRow = new QHBoxLayout;
        countRow->setSpacing(2);
        Anzahl = paintBox(AnzahlP, "Anzahl", 85, 49);
        Anzahl->setAccessibleName(QStringLiteral("Kopien"));
        Anzahl->setCursor(Qt::PointingHandCursor);
        countRow->addWidget(Anzahl);
        AnzahlE = ui::Named(form, new QLineEdit(AnzahlP), "AnzahlE");
        // Three characters limit the count to 999. The field has no validator; eventFilter keeps
        // out keys that are neither digits nor editing keys.
        AnzahlE->setMaxLength(3);
        AnzahlE->setFixedWidth(48);
        AnzahlE->setAccessibleName(QStringLiteral("Anzahl der Kopien"));
        AnzahlC = button(AnzahlP, "AnzahlC", QStringLiteral("C"));
        AnzahlC->setFixedWidth(24);
        AnzahlC->setAccessibleName(QStringLiteral("Eine Kopie"));
        // Hidden at the start like the percent editor. A left click on the drawn count goes to
        // AnzahlClick; Enter or loss of focus goes to AnzahlEExit.
        AnzahlE->hide();
        AnzahlC->hide();
        countRow->addWidget(AnzahlE);
        countRow->addWidget(AnzahlC);
        countRow->addStretch(1);
        l->addLayout(countRow, 1, 0);
        auto* updown = new QVBoxLayout;
        updown->setSpacing(1);
        KopienUp = button(AnzahlP, "KopienUp", QString());
        Kopiendown = button(AnzahlP, "Kopiendown", QString());
        KopienUp->setIcon(artwork::ButtonIcon("KopienUp"));
        Kopiendown->setIcon(artwork::ButtonIcon("Kopiendown"));
        KopienUp->setAccessibleName(QStringLiteral("Eine Kopie mehr"));
        Kopiendown->setAccessibleName(QStringLiteral("Eine Kopie weniger"));
        for (QPushButton* b : {KopienUp, Kopiendown}) {
            b->setFixedSize(29, 24);
            updown->addWidget(b);
        }
        l->addLayout(updown, 1, 1);
    }
    rightLayout->addWidget(AnzahlP);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(3);
    TextS = speed(right, "TextS", QStringLiteral("Text oder Stempel einfügen"), 30);
    MarkerS = speed(right, "MarkerS", QStringLiteral("Textmarker einfügen"), 30);
    TippExS = speed(right, "TippExS", QStringLiteral("Abdeckung einfügen"), 30);
    LupeS = speed(right, "LupeS", QStringLiteral("Lupe"), 30);
    // Tracking makes the buttons report moves without a pressed button; eventFilter hands those
    // positions to MarkerSMouseMove for all four.
    for (ui::SpeedButton* b : {TextS, MarkerS, TippExS, LupeS}) {
        b->setMouseTracking(true);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    rightLayout->addLayout(tools);
    Trenner = ui::Named(form, new QFrame(right), "Trenner");
    Trenner->setFrameShape(QFrame::HLine);
    Trenner->setFrameShadow(QFrame::Sunken);
    rightLayout->addWidget(Trenner);
    rightLayout->addStretch(1);

    Panel5 = panel(right, "Panel5");
    Panel5->setMinimumHeight(257);
    {
        auto* l = new QVBoxLayout(Panel5);
        l->setContentsMargins(2, 2, 2, 2);
        l->setSpacing(3);
        FeederC = combo(Panel5, "FeederC");
        FeederC->setAccessibleName(QStringLiteral("Einzug"));
        FeederC->hide();
        SeitenkopienC = check(Panel5, "SeitenkopienC", QStringLiteral("Seitenkopien"));
        RaenderkopierenC = check(Panel5, "RaenderkopierenC", QStringLiteral("Ränder kopieren"));
        KachelnAktivC = check(Panel5, "KachelnAktivC", QStringLiteral("Ausdruck kacheln"));
        l->addWidget(FeederC);
        l->addWidget(SeitenkopienC);
        l->addWidget(RaenderkopierenC);
        l->addWidget(KachelnAktivC);
        auto* tiles = new QGridLayout;
        tiles->setHorizontalSpacing(4);
        KachelBreiteL = label(Panel5, "KachelBreiteL", QStringLiteral("Breite"));
        KachelBreiteC = combo(Panel5, "KachelBreiteC");
        KachelHoeheL = label(Panel5, "KachelHoeheL", QStringLiteral("Höhe"));
        KachelHoeheC = combo(Panel5, "KachelHoeheC");
        // The index is one less than the number of sheets: index 0 is "1x" and index 2 is "3 x".
        // FormCreate selects index 0 in both lists, a single sheet. The lists and their labels
        // start disabled, which matches the unchecked KachelnAktivC.
        const QStringList sheets = {QStringLiteral("1x"),  QStringLiteral("2 x"), QStringLiteral("3 x"),
                                    QStringLiteral("4 x"), QStringLiteral("5 x"), QStringLiteral("6 x")};
        for (QComboBox* c : {KachelBreiteC, KachelHoeheC}) {
            c->addItems(sheets);
            c->setEnabled(false);
        }
        KachelBreiteL->setBuddy(KachelBreiteC);
        KachelHoeheL->setBuddy(KachelHoeheC);
        KachelBreiteL->setEnabled(false);
        KachelHoeheL->setEnabled(false);
        tiles->addWidget(KachelBreiteL, 0, 0);
        tiles->addWidget(KachelBreiteC, 0, 1);
        tiles->addWidget(KachelHoeheL, 1, 0);
        tiles->addWidget(KachelHoeheC, 1, 1);
        l->addLayout(tiles);
        l->addStretch(1);
        auto* buttons = new QHBoxLayout;
        ScannenB = button(Panel5, "ScannenB", QStringLiteral("&Scannen"));
        DruckenB = button(Panel5, "DruckenB", QStringLiteral("D&rucken"));
        for (QPushButton* b : {ScannenB, DruckenB}) {
            ui::SetShowHint(b, true);
            // Needed for the moves that eventFilter passes to ScannenBMouseMove and
            // DruckenBMouseMove while no button is pressed.
            b->setMouseTracking(true);
            buttons->addWidget(b);
        }
        l->addLayout(buttons);
        KopierenB = button(Panel5, "KopierenB", QString());
        KopierenB->setMinimumSize(130, 100);
        KopierenB->setIcon(artwork::ButtonIcon("KopierenB"));
        KopierenB->setIconSize(QSize(96, 72));
        KopierenB->setAccessibleName(QStringLiteral("Kopieren"));
        KopierenB->setToolTip(QStringLiteral("Kopieren"));
        l->addWidget(KopierenB, 0, Qt::AlignHCenter);
    }
    rightLayout->addWidget(Panel5);

    // ---- Bottom ----
    TessolanStatus = ui::Named(form, new ui::StatusBar(this), "TessolanStatus");
    TessolanStatus->setFixedHeight(19);
    TessolanStatus->addPanel(130, QStringLiteral(" "));
    TessolanStatus->addPanel(130);
    TessolanStatus->addPanel(50);
    TessolanStatus->setAccessibleName(QStringLiteral("Statuszeile"));
    root->addWidget(TessolanStatus);

    // ---- Non-visual ----
    auto timer = [form](const char* name, int ms) {
        // Timers are created switched off, because their handlers work with a window that is not
        // finished yet. connectHandlers sets the handlers, and FormCreate starts RahmenTimer once
        // the printer, scanner and job objects exist; the other two are left off there.
        auto* t = ui::Named(form, new ui::Timer(form), name);
        t->setInterval(ms);
        t->setEnabled(false);
        return t;
    };
    RahmenTimer = timer("RahmenTimer", 300);
    TrackTimer = timer("TrackTimer", 300);
    // Counts idle time in the percent and copy count editors: eventFilter restarts it at each key
    // press in them, so DisplayTimerTimer runs after 5000 ms without a key.
    DisplayTimer = timer("DisplayTimer", 5000);
    PrinterSetup = ui::Named(form, new TPrinterSetupDialog(form), "PrinterSetup");
    OpenPicture = ui::Named(form, new ui::FileDialog(ui::FileDialog::Mode::Open, form), "OpenPicture");
    // Entries come in pairs of caption and pattern, all parted by a bar. The order decides which
    // filter number belongs to which format, so a new format belongs at the end unless the code
    // that reads the number changes with it.
    OpenPicture->Filter = QStringLiteral(
        "Bitmaps (*.bmp)|*.bmp|JPEG Bilddatei (*.jpg)|*.jpg|JPEG Bilddatei (*.jpeg)|*.jpeg|TIF Bilddatei "
        "(*.tif)|*.tif|TIF Bilddatei (*.tiff)|*.tiff");
    SaveDialog = ui::Named(form, new ui::FileDialog(ui::FileDialog::Mode::Save, form), "SaveDialog");
    SaveDialog->Filter = QStringLiteral(
        "Bitmaps (*.bmp)|*.bmp|JPEG Bilddatei (*.jpg)|*.jpg|JPEG Bilddatei (*.jepg)|*.jpeg|TIF Bilddatei "
        "(*.tif)|*.tif|TIF Bilddatei (*.tiff)|*.tiff");
    SaveDialog->DefaultExt = QStringLiteral("BMP");
    SaveDialog->OverwritePrompt = true;
    OpenKopie = ui::Named(form, new ui::FileDialog(ui::FileDialog::Mode::Open, form), "OpenKopie");
    SaveKopie = ui::Named(form, new ui::FileDialog(ui::FileDialog::Mode::Save, form), "SaveKopie");
    // Both job dialogs share one filter and one extension, so a saved job shows up again in the
    // open dialog. The question before overwriting is set for the save dialog alone.
    for (ui::FileDialog* d : {OpenKopie, SaveKopie}) {
        d->Filter = QStringLiteral("Tessolan 2000 Dateien (*.VXZ)|*.VXZ");
        d->DefaultExt = QStringLiteral("VXZ");
    }
    SaveKopie->OverwritePrompt = true;
    FontDialog = ui::Named(form, new ui::FontDialog(form), "FontDialog");
    ColorDialog = ui::Named(form, new ui::ColorDialog(form), "ColorDialog");
}

void TTessolanF::createMenus()
{
    auto* form = this;
    // Plain objects that carry a name and nothing else. The visible menu bar consists of the tool
    // buttons, and the menus belong to the form or to their parent menu.
    MainMenu = ui::Named(form, new QObject(form), "MainMenu");
    ActionList1 = ui::Named(form, new QObject(form), "ActionList1");

    // With a null parent the menu belongs to the form and stays unattached until the tool buttons
    // receive it at the end of this method. With a menu as parent it is also inserted there as a
    // submenu, at the place the call has in the sequence. The order of calls is therefore the
    // order on screen.
    auto menu = [form](QWidget* parentMenu, const char* name, const QString& caption) {
        auto* m = ui::Named(form, new QMenu(caption, parentMenu ? parentMenu : form), name);
        if (auto* pm = qobject_cast<QMenu*>(parentMenu))
            pm->addMenu(m);
        return m;
    };
    auto item = [form](QMenu* m, const char* name, const QString& caption) {
        auto* a = ui::Named(form, new QAction(caption, m), name);
        m->addAction(a);
        return a;
    };
    // A name is given only to separators that other code has to find again, for instance to hide
    // them together with the entries around them.
    auto separator = [form](QMenu* m, const char* name = nullptr) {
        QAction* a = m->addSeparator();
        if (name)
            ui::Named(form, a, name);
        return a;
    };
    // A menu item shows its action's shortcut; the action on the window runs it.
    auto shortcutText = [](QAction* a, const QKeySequence& keys) { ui::SetMenuShortcutText(a, keys); };

    DateiM = menu(nullptr, "DateiM", QStringLiteral("&Datei"));
    NeueKopieM = item(DateiM, "NeueKopieM", QStringLiteral("&Neue Kopie"));
    KopieladenM = item(DateiM, "KopieladenM", QStringLiteral("Kopieauftrag &laden..."));
    KopiespeichernM = item(DateiM, "KopiespeichernM", QStringLiteral("Kopieauftrag &speichern.."));
    separator(DateiM);
    ScannerauswaehlenM = item(DateiM, "ScannerauswaehlenM", QStringLiteral("Scanner &auswählen..."));
    VorschauscannenM = item(DateiM, "VorschauscannenM", QStringLiteral("&Vorschau scannen"));
    separator(DateiM);
    EinstellungenM = item(DateiM, "EinstellungenM", QStringLiteral("&Einstellungen..."));
    SpracheLanguage1 = menu(DateiM, "SpracheLanguage1", QStringLiteral("S&prache/Language"));
    // A submenu is shown or hidden through its entry in the parent menu, which is menuAction();
    // hiding the QMenu object itself would leave the entry in place.
    SpracheLanguage1->menuAction()->setVisible(false);
    DeutschM = item(SpracheLanguage1, "DeutschM", QStringLiteral("&Deutsch"));
    EnglischM = item(SpracheLanguage1, "EnglischM", QStringLiteral("&Englisch"));
    separator(DateiM);
    DruckenM = item(DateiM, "DruckenM", QStringLiteral("D&rucken..."));
    // Ctrl+D belongs to DruckenA, created at the end of this method. If this item held the same
    // shortcut as well, Qt would find two live owners for the key, report it as ambiguous and
    // trigger neither. The item therefore only displays the keys. The same holds for the other
    // shortcutText calls.
    shortcutText(DruckenM, QKeySequence(Qt::CTRL | Qt::Key_D));
    DruckereinstellungM = item(DateiM, "DruckereinstellungM", QStringLiteral("Dr&uckereinstellung..."));
    separator(DateiM);
    KopiesendenM = item(DateiM, "KopiesendenM", QStringLiteral("&Kopie als e-mail senden"));
    KopieTrennM = separator(DateiM, "KopieTrennM");
    BeendenM = item(DateiM, "BeendenM", QStringLiteral("&Beenden"));
    // This item has no second action for its key, so it owns the shortcut itself. Adding it to the
    // window ties the key to the window, whether or not the menu has ever been opened. InhaltM is
    // handled in the same way.
    BeendenM->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    addAction(BeendenM);

    BearbeitenM = menu(nullptr, "BearbeitenM", QStringLiteral("&Bearbeiten"));
    KopierenM = item(BearbeitenM, "KopierenM", QStringLiteral("&Kopieren"));
    shortcutText(KopierenM, QKeySequence(Qt::CTRL | Qt::Key_C));
    EinfuegenM = item(BearbeitenM, "EinfuegenM", QStringLiteral("&Einfügen"));
    shortcutText(EinfuegenM, QKeySequence(Qt::CTRL | Qt::Key_V));
    separator(BearbeitenM);
    BildladenM = item(BearbeitenM, "BildladenM", QStringLiteral("Bild &laden"));
    BildspeichernM = item(BearbeitenM, "BildspeichernM", QStringLiteral("Bild &speichern"));
    BildTrennerM = separator(BearbeitenM, "BildTrennerM");
    BildloeschenM = item(BearbeitenM, "BildloeschenM", QStringLiteral("&Aktuelles Bild löschen"));

    ObjekteM = menu(nullptr, "ObjekteM", QStringLiteral("&Objekte"));
    TexteinfuegenM = item(ObjekteM, "TexteinfuegenM", QStringLiteral("&Text einfügen..."));
    shortcutText(TexteinfuegenM, QKeySequence(Qt::CTRL | Qt::Key_T));
    StempeleinfuegenM = menu(ObjekteM, "StempeleinfuegenM", QStringLiteral("Stempel &einfügen"));
    Dummy1 = separator(StempeleinfuegenM, "Dummy1");
    StempelbearbeitenM = item(StempeleinfuegenM, "StempelbearbeitenM", QStringLiteral("&Stempel löschen..."));
    ObjektalsStempelspeichernM =
        item(StempeleinfuegenM, "ObjektalsStempelspeichernM", QStringLiteral("&Objekt als Stempel speichern..."));
    // The tag -1 marks the entries that are always part of this menu, so that code walking through
    // it can tell them from entries with another tag. The two fixed entries of StempelM get the
    // same tag in createPopups. A new fixed entry needs the tag too.
    for (QAction* a : {Dummy1, StempelbearbeitenM, ObjektalsStempelspeichernM})
        ui::SetTag(a, -1);
    TextmarkerEinfuegenM = item(ObjekteM, "TextmarkerEinfuegenM", QStringLiteral("Text&marker einfügen"));
    shortcutText(TextmarkerEinfuegenM, QKeySequence(Qt::CTRL | Qt::Key_M));
    AbdeckungeinfuegenM = item(ObjekteM, "AbdeckungeinfuegenM", QStringLiteral("&Abdeckung einfügen"));
    shortcutText(AbdeckungeinfuegenM, QKeySequence(Qt::CTRL | Qt::Key_A));
    separator(ObjekteM);
    HintergrundfarbeM = menu(ObjekteM, "HintergrundfarbeM", QStringLiteral("&Füllfarbe"));
    KeineM = item(HintergrundfarbeM, "KeineM", QStringLiteral("&Keine"));
    separator(HintergrundfarbeM);
    RotM = item(HintergrundfarbeM, "RotM", QStringLiteral("&Rot"));
    GruenM = item(HintergrundfarbeM, "GruenM", QStringLiteral("&Grün"));
    GelbM = item(HintergrundfarbeM, "GelbM", QStringLiteral("G&elb"));
    BlauM = item(HintergrundfarbeM, "BlauM", QStringLiteral("&Blau"));
    LilaM = item(HintergrundfarbeM, "LilaM", QStringLiteral("&Lila"));
    TuerkisM = item(HintergrundfarbeM, "TuerkisM", QStringLiteral("&Türkis"));
    separator(HintergrundfarbeM);
    WeissM = item(HintergrundfarbeM, "WeissM", QStringLiteral("&Weiß"));
    GrauM = item(HintergrundfarbeM, "GrauM", QStringLiteral("&Grau"));
    SchwarzM = item(HintergrundfarbeM, "SchwarzM", QStringLiteral("&Schwarz"));
    separator(HintergrundfarbeM);
    WeitereM = item(HintergrundfarbeM, "WeitereM", QStringLiteral("&Weitere..."));
    // Qt flips a checkable item by itself before its handler runs, and since these items are in no
    // QActionGroup, it does not clear the others. The marks are therefore right only if code sets
    // them; the menu's aboutToShow signal calls ToolBarMMouseDown in time for that.
    for (QAction* a : {KeineM, RotM, GruenM, GelbM, BlauM, LilaM, TuerkisM, WeitereM})
        a->setCheckable(true);
    RahmenM = menu(ObjekteM, "RahmenM", QStringLiteral("&Rahmen"));
    KeinerM = item(RahmenM, "KeinerM", QStringLiteral("&Keiner"));
    separator(RahmenM);
    N05mmM = item(RahmenM, "N05mmM", QStringLiteral("0,5 mm"));
    N10mmM = item(RahmenM, "N10mmM", QStringLiteral("1,0 mm"));
    N15mmM = item(RahmenM, "N15mmM", QStringLiteral("1,5 mm"));
    N20mmM = item(RahmenM, "N20mmM", QStringLiteral("2,0 mm"));
    for (QAction* a : {KeinerM, N05mmM, N10mmM, N15mmM, N20mmM})
        a->setCheckable(true);
    FreiTrennM = separator(RahmenM);
    // The separator is hidden along with FreiM below, since otherwise a line with nothing under it
    // would close the menu. Whoever shows one has to show the other.
    FreiTrennM->setVisible(false);
    FreiM = item(RahmenM, "FreiM", QStringLiteral("&Frei..."));
    FreiM->setVisible(false);
    separator(ObjekteM);
    TextbearbeitenM = item(ObjekteM, "TextbearbeitenM", QStringLiteral("Text &bearbeiten"));
    shortcutText(TextbearbeitenM, QKeySequence(Qt::CTRL | Qt::Key_B));
    SchriftM = item(ObjekteM, "SchriftM", QStringLiteral("&Schrift..."));
    shortcutText(SchriftM, QKeySequence(Qt::CTRL | Qt::Key_S));
    AusrichtenM = menu(ObjekteM, "AusrichtenM", QStringLiteral("&Ausrichten"));
    LinksbuendigM = item(AusrichtenM, "LinksbuendigM", QStringLiteral("&Linksbündig"));
    ZentrierenM = item(AusrichtenM, "ZentrierenM", QStringLiteral("&Zentrieren"));
    RechtsbuendigM = item(AusrichtenM, "RechtsbuendigM", QStringLiteral("&Rechtsbündig"));
    for (QAction* a : {LinksbuendigM, ZentrierenM, RechtsbuendigM})
        a->setCheckable(true);
    TextdrehenM = menu(ObjekteM, "TextdrehenM", QStringLiteral("Text &drehen"));
    TextdrehenM->menuAction()->setVisible(false);
    D0M = item(TextdrehenM, "D0M", QStringLiteral("0°"));
    D90M = item(TextdrehenM, "D90M", QStringLiteral("90°"));
    D180M = item(TextdrehenM, "D180M", QStringLiteral("180°"));
    D270M = item(TextdrehenM, "D270M", QStringLiteral("270°"));
    for (QAction* a : {D0M, D90M, D180M, D270M})
        a->setCheckable(true);
    separator(ObjekteM);
    ObjektloeschenM = item(ObjekteM, "ObjektloeschenM", QStringLiteral("&Objekt löschen"));
    shortcutText(ObjektloeschenM, QKeySequence(Qt::CTRL | Qt::Key_Delete));

    ProfileM = menu(nullptr, "ProfileM", QStringLiteral("&Profile"));
    N6 = separator(ProfileM, "N6");
    ProfilebearbeitenM = item(ProfileM, "ProfilebearbeitenM", QStringLiteral("&Profile bearbeiten/löschen..."));

    HilfeM = menu(nullptr, "HilfeM", QStringLiteral("&Hilfe"));
    InhaltM = item(HilfeM, "InhaltM", QStringLiteral("&Inhalt"));
    InhaltM->setShortcut(QKeySequence::HelpContents);
    addAction(InhaltM);
    TipsundTricksM = item(HilfeM, "TipsundTricksM", QStringLiteral("&Tips und Tricks..."));
    N3 = separator(HilfeM, "N3");
    InfozuTessolanM = item(HilfeM, "InfozuTessolanM", QStringLiteral("Informationen zu &Tessolan im Internet..."));
    InfoM = item(HilfeM, "InfoM", QStringLiteral("Inf&o..."));

    // Attached last, when all entries are in place. From here on a press on the button opens the
    // menu, and the menu's aboutToShow signal is the place where its entries are brought up to
    // date.
    DateiB->setMenu(DateiM);
    BearbeitenB->setMenu(BearbeitenM);
    ObjekteB->setMenu(ObjekteM);
    ProfileB->setMenu(ProfileM);
    HilfeB->setMenu(HilfeM);

    // The actions whose shortcuts work anywhere in the window.
    auto action = [form](const char* name, const QString& caption, const QKeySequence& keys) {
        // These actions are children of the window and sit in no menu. form->addAction makes the
        // shortcut live, and WindowShortcut lets it work whichever child has the focus. In
        // connectHandlers each gets the handler of its menu counterpart: DruckenA and DruckenM
        // both end in DruckenBClick.
        auto* a = ui::Named(form, new QAction(caption, form), name);
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        form->addAction(a);
        return a;
    };
    DruckenA = action("DruckenA", QStringLiteral("D&rucken"), QKeySequence(Qt::CTRL | Qt::Key_D));
    KopierenC = action("KopierenC", QStringLiteral("&Kopieren"), QKeySequence(Qt::CTRL | Qt::Key_C));
    MarkerEinfuegenM =
        action("MarkerEinfuegenM", QStringLiteral("Text&marker einfügen"), QKeySequence(Qt::CTRL | Qt::Key_M));
    EinfuegenA = action("EinfuegenA", QStringLiteral("&Einfügen"), QKeySequence(Qt::CTRL | Qt::Key_V));
    TextEinfuegenA = action("TextEinfuegenA", QStringLiteral("&Text einfügen..."), QKeySequence(Qt::CTRL | Qt::Key_T));
    AbdeckungeinfuegenA =
        action("AbdeckungeinfuegenA", QStringLiteral("&Abdeckung einfügen"), QKeySequence(Qt::CTRL | Qt::Key_A));
    SchriftA = action("SchriftA", QStringLiteral("&Schrift..."), QKeySequence(Qt::CTRL | Qt::Key_S));
    ObjektLoeschenA =
        action("ObjektLoeschenA", QStringLiteral("&Objekt löschen"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    Textbearbeiten = action("Textbearbeiten", QStringLiteral("Text &bearbeiten"), QKeySequence(Qt::CTRL | Qt::Key_B));
}

void TTessolanF::createPopups()
{
    auto* form = this;
    // The popups belong to the form and stay hidden until code opens them at a screen position.
    // They are made once and reused, so state left in an entry is still there the next time the
    // menu opens.
    auto popup = [form](const char* name) { return ui::Named(form, new QMenu(form), name); };
    auto item = [form](QMenu* m, const char* name, const QString& caption) {
        auto* a = ui::Named(form, new QAction(caption, m), name);
        m->addAction(a);
        return a;
    };

    // The menu for the scanner side: eventFilter opens it for a context menu request on ScannerPB
    // or ScannerFrame, and ToolsMenuP for one on the copy page.
    VorschauMenuP = popup("VorschauMenuP");
    VorschauscannenP = item(VorschauMenuP, "VorschauscannenP", QStringLiteral("&Vorschau scannen"));
    VorschauMenuP->addSeparator();
    EndgueltigscannenP = item(VorschauMenuP, "EndgueltigscannenP", QStringLiteral("&Endgültig scannen"));
    DruckenP = item(VorschauMenuP, "DruckenP", QStringLiteral("&Drucken"));
    VorschauMenuP->addSeparator();
    BildladenP = item(VorschauMenuP, "BildladenP", QStringLiteral("&Bild laden..."));
    BildspeichernP = item(VorschauMenuP, "BildspeichernP", QStringLiteral("&Bild speichern..."));
    BildTrennP = ui::Named(form, VorschauMenuP->addSeparator(), "BildTrennP");
    AktuellesBildloeschenP = item(VorschauMenuP, "AktuellesBildloeschenP", QStringLiteral("&Aktuelles Bild löschen"));

    ToolsMenuP = popup("ToolsMenuP");
    TexteinfuegenTM = item(ToolsMenuP, "TexteinfuegenTM", QStringLiteral("&Text einfügen"));
    TextmarkereinfuegenTM = item(ToolsMenuP, "TextmarkereinfuegenTM", QStringLiteral("Text&marker einfügen"));
    AbdeckungeinfuegenTM = item(ToolsMenuP, "AbdeckungeinfuegenTM", QStringLiteral("&Abdeckung einfügen"));
    ToolsMenuP->addSeparator();
    ObjektloeschenTM = item(ToolsMenuP, "ObjektloeschenTM", QStringLiteral("&Objekt löschen"));

    ColorMenuP = popup("ColorMenuP");
    RotPM = item(ColorMenuP, "RotPM", QStringLiteral("&Rot"));
    GruenPM = item(ColorMenuP, "GruenPM", QStringLiteral("&Grün"));
    GelbPM = item(ColorMenuP, "GelbPM", QStringLiteral("G&elb"));
    BlauPM = item(ColorMenuP, "BlauPM", QStringLiteral("&Blau"));
    LilaPM = item(ColorMenuP, "LilaPM", QStringLiteral("&Lila"));
    TuerkisPM = item(ColorMenuP, "TuerkisPM", QStringLiteral("&Türkis"));
    ColorMenuP->addSeparator();
    Weitere1 = item(ColorMenuP, "Weitere1", QStringLiteral("&Weitere..."));

    AbdeckungMenuP = popup("AbdeckungMenuP");
    WeissPM = item(AbdeckungMenuP, "WeissPM", QStringLiteral("&Weiß"));
    GrauPM = item(AbdeckungMenuP, "GrauPM", QStringLiteral("&50% Grau"));
    SchwarzPM = item(AbdeckungMenuP, "SchwarzPM", QStringLiteral("&Schwarz"));
    AbdeckungMenuP->addSeparator();
    Weitere2 = item(AbdeckungMenuP, "Weitere2", QStringLiteral("&Weitere..."));

    GrayMenuP = popup("GrayMenuP");
    G20P = item(GrayMenuP, "G20P", QStringLiteral("20% Grau"));
    G40P = item(GrayMenuP, "G40P", QStringLiteral("40% Grau"));
    G60P = item(GrayMenuP, "G60P", QStringLiteral("60% Grau"));
    G80P = item(GrayMenuP, "G80P", QStringLiteral("80% Grau"));
    GrayMenuP->addSeparator();
    GWeitereP = item(GrayMenuP, "GWeitereP", QStringLiteral("&Weitere"));

    StempelM = popup("StempelM");
    TexteinfuegenP = item(StempelM, "TexteinfuegenP", QStringLiteral("Text einfügen..."));
    N4 = ui::Named(form, StempelM->addSeparator(), "N4");
    // The same mark as for the fixed entries of the stamp submenu in createMenus.
    ui::SetTag(TexteinfuegenP, -1);
    ui::SetTag(N4, -1);
}

// Wraps a user command so that the busy gate is held while it runs. It returns a closure instead
// of running f, so the result can be connected to a signal or, as eventFilter does, be called on
// the spot. The closure captures this and must not outlive the window.
std::function<void()> TTessolanF::command(std::function<void()> f)
{
    return [this, f = std::move(f)] {
        // A local object, so the gate is released on every way out, also when an exception passes.
        // It is taken before RunGuarded and thus covers whatever that does about an error. Holds
        // can nest: a command that changes a check box runs the box's handler, which is a command
        // as well.
        ui::BusyGate::Hold hold = busy_->hold();
        ui::RunGuarded(f);
    };
}

void TTessolanF::connectHandlers()
{
    // Connects an entry to a method without parameters; the checked flag that triggered() carries
    // is dropped. Naming the window as context makes Qt cut the connection when the window is
    // destroyed.
    auto on = [this](QAction* a, void (TTessolanF::*handler)()) {
        connect(a, &QAction::triggered, this, command([this, handler] { (this->*handler)(); }));
    };
    auto click = [this](QAbstractButton* b, void (TTessolanF::*handler)()) {
        ui::OnClicked(b, command([this, handler] { (this->*handler)(); }));
    };
    // The control's type is left open so that one helper serves check boxes, radio buttons,
    // sliders, line edits and lists; ui::OnChanged has to accept the type that is passed.
    auto changed = [this](auto* control, void (TTessolanF::*handler)()) {
        ui::OnChanged(control, command([this, handler] { (this->*handler)(); }));
    };

    // File menu.
    on(NeueKopieM, &TTessolanF::NeueKopieMClick);
    on(KopieladenM, &TTessolanF::KopieladenMClick);
    on(KopiespeichernM, &TTessolanF::KopiespeichernMClick);
    on(ScannerauswaehlenM, &TTessolanF::ScannerauswaehlenMClick);
    on(VorschauscannenM, &TTessolanF::VorschauscannenMClick);
    on(EinstellungenM, &TTessolanF::EinstellungenMClick);
    on(EnglischM, &TTessolanF::EnglischMClick);
    // Printing has four ways in: this item, DruckenA with its shortcut, DruckenP in the scanner
    // popup and the button DruckenB. All call DruckenBClick without saying where the call came
    // from, so a check that printing needs belongs in that method and not at one of the entries.
    on(DruckenM, &TTessolanF::DruckenBClick);
    on(DruckereinstellungM, &TTessolanF::DruckersetupBClick);
    on(KopiesendenM, &TTessolanF::KopiesendenMClick);
    on(BeendenM, &TTessolanF::BeendenMClick);
    // Edit menu.
    on(KopierenM, &TTessolanF::KopierenMClick);
    on(EinfuegenM, &TTessolanF::EinfuegenMClick);
    on(BildladenM, &TTessolanF::BildLadenBClick);
    on(BildspeichernM, &TTessolanF::BildspeichernMClick);
    on(BildloeschenM, &TTessolanF::BildloeschenMClick);
    // Objects menu.
    on(TexteinfuegenM, &TTessolanF::TexteinfuegenMClick);
    on(StempelbearbeitenM, &TTessolanF::StempelbearbeitenMClick);
    on(ObjektalsStempelspeichernM, &TTessolanF::ObjektalsStempelspeichernMClick);
    on(TextmarkerEinfuegenM, &TTessolanF::MarkerSClick);
    on(AbdeckungeinfuegenM, &TTessolanF::AbdeckungeinfuegenTMClick);
    on(KeineM, &TTessolanF::KeineMClick);
    on(RotM, &TTessolanF::RotMClick);
    on(GruenM, &TTessolanF::GruenMClick);
    on(GelbM, &TTessolanF::GelbMClick);
    on(BlauM, &TTessolanF::BlauMClick);
    on(LilaM, &TTessolanF::LilaMClick);
    on(TuerkisM, &TTessolanF::TuerkisMClick);
    on(WeissM, &TTessolanF::WeissMClick);
    on(GrauM, &TTessolanF::GrauMClick);
    on(SchwarzM, &TTessolanF::SchwarzMClick);
    on(WeitereM, &TTessolanF::WeitereMClick);
    on(KeinerM, &TTessolanF::KeinerMClick);
    on(N05mmM, &TTessolanF::N05mmMClick);
    on(N10mmM, &TTessolanF::N10mmMClick);
    on(N15mmM, &TTessolanF::N15mmMClick);
    on(N20mmM, &TTessolanF::N20mmMClick);
    on(TextbearbeitenM, &TTessolanF::TextbearbeitenMClick);
    on(SchriftM, &TTessolanF::SchriftMClick);
    on(LinksbuendigM, &TTessolanF::LinksbuendigMClick);
    on(ZentrierenM, &TTessolanF::ZentrierenMClick);
    on(RechtsbuendigM, &TTessolanF::RechtsbuendigMClick);
    on(ObjektloeschenM, &TTessolanF::ObjektloeschenMClick);
    // Profile and help menus.
    on(ProfilebearbeitenM, &TTessolanF::ProfilebearbeitenMClick);
    on(InhaltM, &TTessolanF::InhaltMClick);
    on(TipsundTricksM, &TTessolanF::TipsundTricksMClick);
    on(InfozuTessolanM, &TTessolanF::Tessolan20imInternet1Click);
    on(InfoM, &TTessolanF::InfoMClick);
    // Actions.
    on(DruckenA, &TTessolanF::DruckenBClick);
    on(KopierenC, &TTessolanF::KopierenMClick);
    on(MarkerEinfuegenM, &TTessolanF::MarkerSClick);
    on(EinfuegenA, &TTessolanF::EinfuegenMClick);
    on(TextEinfuegenA, &TTessolanF::TexteinfuegenMClick);
    on(AbdeckungeinfuegenA, &TTessolanF::AbdeckungeinfuegenTMClick);
    on(SchriftA, &TTessolanF::SchriftMClick);
    on(ObjektLoeschenA, &TTessolanF::ObjektloeschenMClick);
    on(Textbearbeiten, &TTessolanF::TextbearbeitenMClick);
    // Popups.
    on(VorschauscannenP, &TTessolanF::VorschauscannenMClick);
    on(EndgueltigscannenP, &TTessolanF::ScannenBClick);
    on(DruckenP, &TTessolanF::DruckenBClick);
    on(BildladenP, &TTessolanF::BildLadenBClick);
    on(BildspeichernP, &TTessolanF::BildspeichernMClick);
    on(AktuellesBildloeschenP, &TTessolanF::BildloeschenMClick);
    on(TexteinfuegenTM, &TTessolanF::TexteinfuegenTMClick);
    on(TextmarkereinfuegenTM, &TTessolanF::TextmarkereinfuegenTMClick);
    on(AbdeckungeinfuegenTM, &TTessolanF::AbdeckungeinfuegenTMClick);
    on(ObjektloeschenTM, &TTessolanF::ObjektloeschenMClick);
    on(RotPM, &TTessolanF::RotPMClick);
    on(GruenPM, &TTessolanF::GruenPMClick);
    on(GelbPM, &TTessolanF::GelbPMClick);
    on(BlauPM, &TTessolanF::BlauPMClick);
    on(LilaPM, &TTessolanF::LilaPMClick);
    on(TuerkisPM, &TTessolanF::TuerkisPMClick);
    // WeitereMClick serves the "Weitere" entry of four menus: the fill colour menu and the three
    // colour popups. It receives no sender, so anything that differs between them must come from
    // the state of the window.
    on(Weitere1, &TTessolanF::WeitereMClick);
    on(WeissPM, &TTessolanF::WeissPMClick);
    on(GrauPM, &TTessolanF::GrauPMClick);
    on(SchwarzPM, &TTessolanF::SchwarzPMClick);
    on(Weitere2, &TTessolanF::WeitereMClick);
    on(G20P, &TTessolanF::G20PClick);
    on(G40P, &TTessolanF::G40PClick);
    on(G60P, &TTessolanF::G60PClick);
    on(G80P, &TTessolanF::G80PClick);
    on(GWeitereP, &TTessolanF::WeitereMClick);
    on(TexteinfuegenP, &TTessolanF::TexteinfuegenMClick);
    // The signal comes just before the menu appears, which is the last moment to enable or check
    // its entries. No hold is taken here; when eventFilter opens one of the first two popups, its
    // command already has one.
    connect(ToolsMenuP, &QMenu::aboutToShow, this, [this] { ui::RunGuarded([this] { ToolsMenuPPopup(); }); });
    connect(VorschauMenuP, &QMenu::aboutToShow, this, [this] { ui::RunGuarded([this] { VorschauMenuPPopup(); }); });
    connect(StempelM, &QMenu::aboutToShow, this, [this] { ui::RunGuarded([this] { StempelMPopup(); }); });
    // The tool bar's buttons bring the menu states up to date before their menu drops.
    for (QMenu* m : {DateiM, BearbeitenM, ObjekteM, ProfileM, HilfeM})
        connect(m, &QMenu::aboutToShow, this, [this] { ui::RunGuarded([this] { ToolBarMMouseDown(); }); });

    // Buttons.
    click(NeuKopieS, &TTessolanF::NeueKopieMClick);
    click(SCM, &TTessolanF::SCMClick);
    click(SCP, &TTessolanF::SCPClick);
    click(ProzentC, &TTessolanF::ProzentCClick);
    click(BildLadenB, &TTessolanF::BildLadenBClick);
    click(VorschauB2, &TTessolanF::VorschauscannenMClick);
    click(KopieFix, &TTessolanF::KopieFixClick);
    click(AnzahlC, &TTessolanF::AnzahlCClick);
    // Both arrows share one method, which is told by its argument which button was pressed. The
    // click helper takes only methods without parameters, so these two are connected by hand.
    ui::OnClicked(KopienUp, command([this] { KopienUpClick(KopienUp); }));
    ui::OnClicked(Kopiendown, command([this] { KopienUpClick(Kopiendown); }));
    click(TextS, &TTessolanF::TextSClick);
    click(MarkerS, &TTessolanF::MarkerSClick);
    click(TippExS, &TTessolanF::TippExSClick);
    click(LupeS, &TTessolanF::LupeSClick);
    click(ScannenB, &TTessolanF::ScannenBClick);
    click(DruckenB, &TTessolanF::DruckenBClick);
    click(KopierenB, &TTessolanF::KopierenBClick);
    // The control passes a bool that BilderSClick does not take, so it is dropped here. The
    // trailing parentheses run the wrapped command at once.
    BilderS->setOnClick([this](bool) { command([this] { BilderSClick(); })(); });

    // Controls whose handlers run on every change, by the user or by code.
    changed(DrehenC, &TTessolanF::DrehenCClick);
    changed(SpiegelnC, &TTessolanF::SpiegelnCClick);
    changed(BuchkopieC, &TTessolanF::BuchkopieCClick);
    // These handlers also run when code sets a button, for example while a profile is brought into
    // the controls. A handler that writes back to the job has to allow for that; FormCreate keeps
    // Updating at 1 while it sets up the controls.
    for (QRadioButton* r : {SchwarzweissR, GraustufenR, Zwei56R, EchtfarbenR})
        changed(r, &TTessolanF::FarbtiefenRClick);
    for (QRadioButton* r : {Hoch, Normal, Niedrig, Frei})
        changed(r, &TTessolanF::QualitaetRClick);
    changed(FreiE, &TTessolanF::FreiEChange);
    for (QSlider* s : {HelligkeitS, KontrastS, FarbenS, GammaS, SchaerfeS})
        changed(s, &TTessolanF::TrackSChange);
    changed(SeitenkopienC, &TTessolanF::SeitenkopienCClick);
    changed(RaenderkopierenC, &TTessolanF::RaenderkopierenCClick);
    changed(KachelnAktivC, &TTessolanF::KachelnAktivCClick);
    changed(Prot, &TTessolanF::ProtClick);
    changed(ProzentE, &TTessolanF::ProzentEChange);
    // Combo boxes: only the user's choice runs the handler.
    changed(OriginalFormatC, &TTessolanF::OriginalFormatCChange);
    changed(KopieFormatC, &TTessolanF::KopieFormatCChange);
    changed(FarbStandardC, &TTessolanF::FarbStandardCChange);
    changed(BilderSeiteC, &TTessolanF::BilderSeiteCChange);
    // The list offers what fits the copy page as it is when it drops down.
    BilderSeiteC->setOnDropDown([this] { UpdateBilderProSeite(); });
    changed(FeederC, &TTessolanF::FeederCChange);
    changed(KachelBreiteC, &TTessolanF::KachelStatusChange);
    changed(KachelHoeheC, &TTessolanF::KachelStatusChange);

    // Enter closes an inline editor, as leaving it does.
    connect(ProzentE, &QLineEdit::returnPressed, this, command([this] { ProzentEReturn(); }));
    // A QLineEdit with a validator sends returnPressed only for acceptable text. ProzentE and
    // AnzahlE have none, so Enter always gets here, even with an empty field. FreiE has one, and
    // its Enter key is taken in eventFilter instead.
    connect(AnzahlE, &QLineEdit::returnPressed, this, command([this] { AnzahlEExit(); }));
    // textEdited is sent for the user's typing and not for setText, so code that writes the count
    // into the field does not trigger AnzahlETyped.
    connect(AnzahlE, &QLineEdit::textEdited, this, command([this] { AnzahlETyped(); }));

    // Timers.
    RahmenTimer->setOnTimer([this] { RahmenTimerTimer(); });
    // Timer ticks and paint calls go straight to their methods, without command(), so they do not
    // hold the busy gate. They can arrive whenever events are processed, also while a command is
    // waiting in a dialog.
    TrackTimer->setOnTimer([this] { TrackTimerTimer(); });
    DisplayTimer->setOnTimer([this] { DisplayTimerTimer(); });

    // Paint boxes.
    KopiePB->setOnPaint([this] { KopiePBPaint(); });
    ScannerPB->setOnPaint([this] { ScannerPBPaint(); });
    ScannerFrame->setOnPaint([this] { OriginalKopieFramePaint(ScannerFrame); });
    KopieFrame->setOnPaint([this] { OriginalKopieFramePaint(KopieFrame); });
    VorschauB->setOnPaint([this] { VorschauBPaint(); });
    VorlagenB->setOnPaint([this] { VorlagenBPaint(); });
    QualitaetB->setOnPaint([this] { QualitaetBPaint(); });
    Anzahl->setOnPaint([this] { AnzahlPaint(); });
    Prozent->setOnPaint([this] { ProzentPaint(); });
    // This box has no paint method of its own. The canvas is cleared first so that nothing of the
    // last picture shows through, then the icon strip is drawn at the top left. The flag depends
    // on the height; createComponents fixes the box at 133 pixels, so it is true with that size.
    FarbanpassungB->setOnPaint([this] {
        FarbanpassungB->clearCanvas();
        QPainter p(&FarbanpassungB->canvas());
        p.drawImage(0, 0, artwork::SliderIcons(FarbanpassungB->height() >= 133));
    });
    TessolanStatus->setOnDrawPanel(
        [this](ui::StatusBar& bar, int index, const QRect& rect, QPainter& painter) {
            TessolanStatusDrawPanel(bar, index, rect, painter);
        });

    // Page controls.
    OriginalKopie->setOnChange([this] { OriginalKopieChange(); });

    // Mouse, keys, drops and resizes come through the event filter.
    for (QObject* o : std::initializer_list<QObject*>{ScannerPB, KopiePB, ScannerFrame, KopieFrame, Prozent, Anzahl,
                                                      ScannerPanel, OriginalS, KopieS, ProzentE, AnzahlE, FreiE, TextS,
                                                      MarkerS, TippExS, LupeS, ScannenB, DruckenB})
        o->installEventFilter(this);
    // Enter presses the focused push button, as Space does: a dialog's
    // buttons do this of themselves, a main window's do not.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->installEventFilter(this);

    // The engine's job file routines report their progress here.
    JobArchiveProgress = [this](int percent) { ZipArchiveProgress(percent); };
}

// ---- Events --------------------------------------------------------------

namespace {

// Decides whether a key press may reach one of the number fields. True lets it through: "7"
// passes, "a" and "," do not. It looks at a single key press and not at the resulting text, so
// limits on the value have to be checked elsewhere.
bool isDigitOrBackspace(const QKeyEvent* e)
{
    if (e->key() == Qt::Key_Backspace)
        return true;
    // Moving and deleting keys pass; what they do is the field's own business.
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        break;
    }
    const QString t = e->text();
    if (t.isEmpty())
        return true;  // modifiers alone
    // The comparison is with the ASCII digits, so digits of other scripts are refused, and so is a
    // key event that delivers more than one character at once.
    return t.size() == 1 && t[0] >= u'0' && t[0] <= u'9';
}

}  // namespace

// The one place where events of the watched widgets are turned into method calls. Returning true
// ends the event here; falling through lets the later blocks see it and then the widget itself.
// Several blocks can act on one event, so their order counts, and a new early return can cut off
// blocks further down.
bool TTessolanF::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
            const auto* e = static_cast<QKeyEvent*>(event);
            const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
            // The Enter key of the number pad carries KeypadModifier, which is masked out so that
            // both keys count as plain Enter. With Ctrl, Shift or Alt held the event goes on as
            // usual.
            if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                // While the key is held down the repeats cause no further clicks, so one long
                // press cannot start a second copy run. The event is still used up, for a repeat
                // and for a disabled button alike.
                if (!e->isAutoRepeat() && button->isEnabled())
                    button->click();
                return true;
            }
        }
    }
    // Null for anything that is not a paint box. It is also used by the context menu block below,
    // which is why it is worked out outside the mouse handling.
    auto* pane = qobject_cast<ui::PaintBox*>(watched);
    if (pane && (pane == ScannerPB || pane == KopiePB)) {
        if (type == QEvent::MouseButtonPress) {
            const auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            // A press starts a command and holds the busy gate while its method runs; moves and
            // the release are only guarded. The closure refers to local variables, which is fine
            // because it is called before they go out of scope. The event is not used up here.
            command([&] { OriginalKopieMouseDown(pane, e->button(), p.x(), p.y()); })();
        } else if (type == QEvent::MouseMove) {
            const auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            ui::RunGuarded([&] { OriginalKopieMouseMove(pane, e->buttons(), p.x(), p.y()); });
        } else if (type == QEvent::MouseButtonRelease) {
            // In a release event buttons() lists what is still held, so it is empty after the only
            // button was let go. The press handler, by contrast, gets button(), the one that
            // changed.
            const auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            ui::RunGuarded([&] { OriginalKopieMouseUp(pane, e->buttons(), p.x(), p.y()); });
        }
    }
    if (type == QEvent::ContextMenu && pane) {
        const auto* e = static_cast<QContextMenuEvent*>(event);
        // The page and the frame behind it open the same menu, so the spot within the pane does
        // not matter. Any other paint box, such as Prozent, yields null and the event goes on to
        // the widget.
        QMenu* menu = (pane == ScannerPB || pane == ScannerFrame) ? VorschauMenuP
                      : (pane == KopiePB || pane == KopieFrame) ? ToolsMenuP
                                                                  : nullptr;
        if (menu) {
            // Run as a command, so the gate is held as long as ui::Popup takes. globalPos is in
            // screen coordinates, so the menu needs no conversion from the pane.
            command([&] { ui::Popup(*menu, e->globalPos()); })();
            return true;
        }
    }
    // The type is tested first, because the cast to a mouse event is valid for that type alone.
    // The drawn percent and count displays act on the release of the left button; other buttons
    // pass through.
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == Prozent) {
            command([this] { ProzentClick(); })();
            return true;
        }
        if (watched == Anzahl) {
            command([this] { AnzahlClick(); })();
            return true;
        }
    }
    // These moves are only observed: none of the branches returns, so the buttons still get the
    // event for their own highlighting and hints.
    if (type == QEvent::MouseMove) {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (watched == TextS || watched == MarkerS || watched == TippExS || watched == LupeS) {
            const QPoint p = e->position().toPoint();
            MarkerSMouseMove(p.x(), p.y());
        } else if (watched == ScannenB) {
            ui::RunGuarded([this] { ScannenBMouseMove(); });
        } else if (watched == DruckenB) {
            ui::RunGuarded([this] { DruckenBMouseMove(); });
        }
    }
    // The order within this block matters: the key is judged first, then Enter and the idle timer
    // are dealt with, and only at the end is an unwanted key held back. So a refused letter still
    // counts as activity.
    if (type == QEvent::KeyPress && (watched == ProzentE || watched == AnzahlE || watched == FreiE)) {
        const auto* e = static_cast<QKeyEvent*>(event);
        const bool pass = isDigitOrBackspace(e);
        // Taken from the key press itself, so the check runs even for text the validator does not
        // accept, for which the field would send no returnPressed. Enter is on the list of passed
        // keys, so the field receives it afterwards.
        if (watched == FreiE && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter))
            command([this] { FreiEExit(); })();
        // Off and on again starts the 5000 ms anew. With a key at second 4, the timer fires at
        // second 9 at the earliest. FreiE is always visible and has no idle limit.
        if (watched != FreiE)
            ui::RunGuarded([this] { DisplayTimer->setEnabled(false); DisplayTimer->setEnabled(true); });
        if (!pass)
            return true;
    }
    if (type == QEvent::FocusIn && watched == FreiE)
        command([this] { FreiEEnter(); })();
    // The three fields differ here. FreiE is checked depending on why the focus went; the percent
    // and count editors close for any reason, but only while visible, so a focus change that
    // arrives after they were hidden does not run their exit method again.
    if (type == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Another window coming to the front (or a menu) leaves the field
        // where it is; only the user leaving it checks it.
        if (watched == FreiE) {
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                command([this] { FreiEExit(); })();
        } else if (watched == ProzentE && ProzentE->isVisible())
            command([this] { ProzentEExit(); })();
        else if (watched == AnzahlE && AnzahlE->isVisible())
            command([this] { AnzahlEExit(); })();
    }
    if (watched == ScannerPanel) {
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            // Drag enter, drag move and drop events all derive from QDropEvent in Qt, so one cast
            // serves for the data and the drop action.
            auto* e = static_cast<QDropEvent*>(event);
            // Refused while a command holds the gate, so a picture cannot be dropped into the
            // middle of a scan, for example. The test is repeated at every move, and the cursor
            // changes as soon as the gate is free. Links of any kind are let in here; the drop
            // picks out the local files.
            if (e->mimeData()->hasUrls() && !busy_->busy()) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            // Also returned after ignore(), so that the panel's own handling cannot change the
            // answer just given.
            return true;
        }
        if (type == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            QStringList files;
            for (const QUrl& url : e->mimeData()->urls()) {
                // Only files on this machine: a dropped web address is no picture file.
                if (url.isLocalFile())
                    files << url.toLocalFile();
            }
            e->acceptProposedAction();
            // A drop that contains no local file ends here without starting a command. Otherwise
            // HandleDroppedFiles gets all paths of the drop in one list, in the order of the data.
            if (!files.isEmpty())
                command([&] { HandleDroppedFiles(files); })();
            return true;
        }
    }
    // The sheets change size with the page control; the visible one counts.
    if ((watched == OriginalS || watched == KopieS) && type == QEvent::Resize
        && watched == OriginalKopie->currentWidget())
        ui::RunGuarded([this] { OriginalKopieResize(); });
    return QWidget::eventFilter(watched, event);
}

void TTessolanF::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window appears, also after it was hidden or minimised,
    // but the start-up work must run once. The flag is set before the call, so a further show
    // event that arrives while FormShow opens the tip window does not start it again.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TTessolanF::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event comes when the window gains activation and when it loses it; isActiveWindow picks
    // out the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TTessolanF::closeEvent(QCloseEvent* event)
{
    // The busy gate holds back a close while a long command runs; here the
    // close goes through and ends the program with the other windows.
    QWidget::closeEvent(event);
    // The main window's close ends the program, whatever other windows show
    // (a quit request would ask each of them first and could be refused).
    if (event->isAccepted())
        QCoreApplication::exit(win::kExitOk);
}

// ---- Start-up and shutdown -------------------------------------------------

void TTessolanF::applyPlacement()
{
    // Read under the object name "TessolanF", the same one FormDestroy writes with. Changing that
    // name makes the stored placement unreachable. A Left of -1 is taken as no placement, and the
    // bounds set before stay.
    const TRect r = ReadRegRect(objectName());
    if (r.Left == -1)
        return;
    // The stored right and bottom lie one past the last pixel, while QRect counts its right and
    // bottom as inside. Left 38 and right 678 thus become a QRect from 38 to 677 with a width of
    // 640. Without the subtraction the window would grow by a pixel at each start.
    const QRect stored(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
    // The same difference appears in the test below: a desktop 1920 wide has right() at 1919, so a
    // stored right of 1920 just fits and 1921 is turned down.
    const QRect desktop = desktopRect();
    // A placement from a larger screen, an empty one, or one that lies
    // wholly off every screen keeps the form's bounds.
    if (stored.width() <= 0 || stored.height() <= 0 || r.Right > desktop.right() + 1 || r.Bottom > desktop.bottom() + 1
        || !ui::VisibleOnSomeScreen(stored))
        return;
    // Sets the area without the title bar and borders, which is also what geometry() returns in
    // FormDestroy, so saving and restoring does not shift the window. The minimum size set before
    // still applies.
    setGeometry(stored);
}

void TTessolanF::FormCreate()
{
    // The help page: our own HTML page in the program folder.
    qApp->setProperty("HelpFile", ProgramFolder() + QStringLiteral("tessolan.html"));
    MenuUpdating = 0;
    Scanning = 0;
    MainStatusBar = TessolanStatus;
    // Marks the set-up phase until it is cleared near the end. The handlers are already connected,
    // so setting a check box below calls them before the job and the models are all there.
    Updating = 1;
    OriginalKopie->setPageVisible(DebugS, false);

    setMinimumSize(kMinWidth, kMinHeight);
    // The default bounds come first and the stored placement may replace them, so applyPlacement
    // can simply return when it has nothing usable. The sheets are fitted after that, when the
    // window has its size, because the models created below are given the paint boxes on them.
    setGeometry(kFormBounds);
    applyPlacement();
    fitSheets();
    SlidersPending = 0;

    ZoomBackground = artwork::ZoomBackground();
    CountBackground = artwork::CountBackground();
    IconStrip = artwork::IconStrip();

    // Each model is owned by a unique_ptr, and the global next to it is a plain pointer for the
    // rest of the program. The global is set right after the object is made, since the following
    // steps may use it. Setting or clearing one without the other would leave a stale pointer.
    drucker_ = std::make_unique<TDruckerInfo>(KopieFrame, KopiePB);
    DruckerInfo = drucker_.get();
    scanner_ = std::make_unique<TScannerInfo>(ScannerFrame, ScannerPB, DummyPanel,
                                              arguments_.isEmpty() ? QString() : arguments_.front());
    ScannerInfo = scanner_.get();
    mail_ = std::make_unique<TMailInfo>();
    MailInfo = mail_.get();

    // These three calls run after the printer, scanner and mail objects exist but before the job
    // does, so what they reach must manage without ScanBitmapList. The views are refreshed again
    // further down, when the job is there.
    FillDebugInfo();
    RefreshViews(kAll);
    UpdateFeederList();

    // Built last because it takes the scanner and printer objects as arguments and relies on them
    // for as long as it lives. Both places that take the models down therefore delete it first.
    job_ = std::make_unique<TScanBitmapList>(ScannerInfo, DruckerInfo);
    ScanBitmapList = job_.get();

    Dragging = 0;
    Painting = 0;
    SeitenkopienC->setChecked(ScanBitmapList->Collate);
    KachelHoeheC->setCurrentIndex(0);
    KachelBreiteC->setCurrentIndex(0);
    RahmenTimer->setEnabled(true);
    // The sliders got their values before the handlers were connected, so no change signal has run
    // this method yet. It is called by hand to bring everything that depends on the sliders into
    // line with them.
    TrackSChange();
    FarbStandardC->clear();
    // The entries keep the order of ColorPresets, so a list index is also the index of the preset.
    // Sorting the list or adding an entry in front would break that match.
    for (const TColorPreset& preset : ColorPresets)
        FarbStandardC->addItem(preset.Name);
    FarbStandardC->setCurrentIndex(0);
    InsertAtMouse = 0;
    UpdateBilderProSeite();
    RefreshViews(kAll);
    // Cleared only when controls, models and views agree. The quick start below runs after this
    // point, so the control changes it causes are treated like those at any later time.
    Updating = 0;
    QualitaetB->update();

    if (!arguments_.isEmpty() && arguments_.front().toUpper() == QStringLiteral("QUICKSTART")
        && !CurrentProfile.isEmpty()) {
        // The job passes through in three steps: the profile is read into the options and the job,
        // the options are applied to the job, and then the controls are set from the job. The
        // leading colons call the free functions and not methods of this class with the same
        // names.
        TCopyOptions options;
        ::LoadProfile(CurrentProfile, options, *ScanBitmapList);
        ::SetOptions(*ScanBitmapList, options);
        SyncControlsFromJob();
        KopieFrame->update();
        ScannerFrame->update();
    }
    // Only a stored 1 turns the tips off; any other value leaves them on. The result is kept for
    // FormShow, which opens the tip window.
    ShowTips = ReadRegInteger(QStringLiteral("Tip_Off")) != 1 ? 1 : 0;
    FocusTipOnce = 0;
}

void TTessolanF::FormShow()
{
    ui::RunGuarded([this] {
        try {
            // Translation waits until the first show, when all controls and menus exist, because
            // it works on the finished form. The flag can be set before the start or by
            // EnglischMClick.
            if (LanguageFlag == 1)
                TranslateForm(kLanguageFileName);
            if (ShowTips) {
                auto* tips = new TTipF(nullptr);
                tips->RegistryKey = QStringLiteral("\\Software\\Quorvex\\Tessolan 2.0");
                tips->show();
                // The main window becomes active while it is being shown and may cover the tips.
                // This flag asks FormActivate to bring them to the front again, once.
                FocusTipOnce = 1;
            }
        } catch (...) {
            // The window shows whatever failed here.
        }
    });
}

void TTessolanF::FormActivate()
{
    if (!FocusTipOnce)
        return;
    // Cleared before the tip window is activated. The main window loses its activation through
    // that, and when the user later clicks back into it, the tips must not push themselves forward
    // a second time.
    FocusTipOnce = 0;
    // The tip window has no parent and no member points to it, so it is looked for among all
    // top-level windows. If it was closed in the meantime, the loop finds nothing and the main
    // window stays active.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* tips = qobject_cast<TTipF*>(w); tips && tips->isVisible()) {
            tips->activateWindow();
            tips->raise();
        }
    }
}

void TTessolanF::FormDestroy()
{
    // Lets the method be called more than once. A second run would otherwise save the placement
    // again and use models that are already gone.
    if (destroyed_)
        return;
    destroyed_ = true;
    // The right and bottom edges are computed from the size, because QRect::right() is one
    // smaller: a left of 38 and a width of 640 give 678. applyPlacement takes the 1 off again when
    // it reads the value.
    const QRect g = geometry();
    WriteRegRect(TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}, objectName());
    // The timers are children of the window and outlive the models by a little. Stopping them
    // first makes sure that no tick asks for a printer, scanner or job that has been deleted.
    RahmenTimer->setEnabled(false);
    TrackTimer->setEnabled(false);
    DisplayTimer->setEnabled(false);
    // The callback holds a pointer to this window, so it has to go before the window does;
    // otherwise the next job file that is read or written would report to a destroyed object.
    JobArchiveProgress = nullptr;
    ScanBitmapList = nullptr;
    // First of the models, since it was built on the scanner and the printer. As with the others,
    // its global is cleared beforehand, so code run by the destructor finds null and not an object
    // that is being taken apart.
    job_.reset();
    DruckerInfo = nullptr;
    drucker_.reset();
    MailInfo = nullptr;
    mail_.reset();
    ZoomBackground = QImage();
    CountBackground = QImage();
    IconStrip = QImage();
    // Cleared only if it still points to this window's bar; a bar set by someone else is left
    // alone.
    if (MainStatusBar == TessolanStatus)
        MainStatusBar = nullptr;
    // The scanner model stores nothing at the end; its panel goes with the window.
    ScannerInfo = nullptr;
    scanner_.reset();
}

void TTessolanF::fitSheets()
{
    // Every sheet of the page control has the size of the visible one, so
    // both panes are laid out even while their sheet is not shown.
    QWidget* current = OriginalKopie->currentWidget();
    const QSize size = current ? current->size() : QSize();
    // The visible sheet gets its size from the page control and is left out. DebugS is not in the
    // list, as it has no panes to place. When a window resize reaches the visible sheet,
    // eventFilter calls OriginalKopieResize.
    for (QWidget* sheet : {OriginalS, KopieS}) {
        if (sheet != current)
            sheet->resize(size);
    }
    // Geometry is handed down from the outside in: sheet, then panel, then frame. Each level reads
    // the size just set on the one above, so the order must stay. The two page boxes are not
    // placed here.
    ScannerPanel->setGeometry(0, 0, OriginalS->width(), OriginalS->height());
    ScannerFrame->setGeometry(0, 0, ScannerPanel->width(), ScannerPanel->height());
    KopiePanel->setGeometry(0, 0, KopieS->width(), KopieS->height());
    KopieFrame->setGeometry(0, 0, KopiePanel->width(), KopiePanel->height());
    // The frames fill their panels completely, so they have to lie at the bottom, or they would
    // cover the pages and receive their mouse events. KopieFix is raised last and thus stays
    // clickable above the copy page.
    ScannerFrame->lower();
    KopieFrame->lower();
    ScannerPB->raise();
    KopiePB->raise();
    KopieFix->raise();
}

void TTessolanF::ShowDebugSheet()
{
    // Undoes the hiding done in FormCreate. The page was filled at the start, so it can be shown
    // at any time without further work, and showing it twice does no harm.
    OriginalKopie->setPageVisible(DebugS, true);
}

// ---- Window commands ---------------------------------------------------

void TTessolanF::InhaltMClick()
{
    // The path was stored as a property of the application in FormCreate, so other windows can
    // read it from there without knowing this one.
    THelpF::ShowHelp(qApp->property("HelpFile").toString(), this);
}

void TTessolanF::TipsundTricksMClick()
{
    // Keeps the tips to one window: if one is open it is brought to the front, and the method ends
    // without creating another. Tip windows are found by type among the top-level windows, as in
    // FormActivate.
    if (TipWindowOpen) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* tips = qobject_cast<TTipF*>(w)) {
                tips->activateWindow();
                tips->raise();
            }
        }
        return;
    }
    auto* tips = new TTipF(nullptr);
    tips->RegistryKey = QStringLiteral("\\Software\\Quorvex\\Tessolan 2.0");
    tips->show();
}

void TTessolanF::InfoMClick()
{
    // The dialog lives on the stack, so it is gone as soon as ShowModal returns; nothing may keep
    // a pointer to it.
    TAboutF about(this);
    ui::ShowModal(about);
}

void TTessolanF::ProtClick()
{
    // Copies the check box into the process-wide switch that main sets to false before the window
    // exists. The handler runs on every change of the box, so the two stay in step as long as the
    // switch is changed through it.
    TwainLogEnabled = Prot->isChecked();
}

void TTessolanF::EnglischMClick()
{
    // The flag has the value that FormShow tests for, but that method runs once, so the window
    // already on screen is translated here directly.
    LanguageFlag = 1;
    TranslateForm(kLanguageFileName);
}
