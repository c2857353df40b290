// The main window as the program opens it: its components, start-up order,
// placement, menu states, shortcuts, the busy state of long commands, the
// views it keeps in line with the job, and a preview scan from the menu.
#include "tests/windows/windowtesting.h"

#include "engine/druckerinfo.h"
#include "engine/jobcommands.h"
#include "engine/mailinfo.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/busygate.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/programend.h"
#include "platform/win/inifile.h"
#include "platform/win/registry.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include "twain/twainsession.h"
#include <QToolButton>

#include <map>

namespace {

using windowtesting::MainWindowTest;

// ---- Components ------------------------------------------------------------

struct ComponentRow {
    // Looked up with findChild and added to the failure messages, so it has to match the object
    // name in the form letter for letter, odd spellings such as "KonstrastL" included.
    const char* name;
    ui::ComponentKind kind;
    // Zero except on the two frames and the two paint boxes, which carry 1 to 4 (ScannerPB 1,
    // KopiePB 2, ScannerFrame 3, KopieFrame 4).
    int tag;
    const char* parent;  // the component it lies on ("" for the form itself)
};

using K = ui::ComponentKind;
// The rows are checked one by one, so their order carries no meaning. The check runs from the
// table to the window only: a component added to the form but not here goes unnoticed, while a
// renamed or moved one fails.
const ComponentRow kComponents[] = {
    {"ToolBarM", K::Other, 0, "CoolBarM"},
    {"DateiB", K::ToolButton, 0, "ToolBarM"},
    {"BearbeitenB", K::ToolButton, 0, "ToolBarM"},
    {"ObjekteB", K::ToolButton, 0, "ToolBarM"},
    {"ProfileB", K::ToolButton, 0, "ToolBarM"},
    {"HilfeB", K::ToolButton, 0, "ToolBarM"},
    {"Prozent", K::Other, 0, "PanelV"},
    {"SCM", K::SpeedButton, 0, "PanelV"},
    {"SCP", K::SpeedButton, 0, "PanelV"},
    {"ProzentE", K::Other, 0, "PanelV"},
    {"ProzentC", K::Button, 0, "PanelV"},
    {"ProzentL", K::Label, 0, "PanelV"},
    {"VergroesserungL", K::Label, 0, "PanelV"},
    {"TabSheet3", K::TabSheet, 0, "FormatC"},
    {"TabSheet1", K::TabSheet, 0, "FormatC"},
    {"TabSheet2", K::TabSheet, 0, "FormatC"},
    {"OriginalFormatC", K::ComboBox, 0, "TabSheet3"},
    {"KopieFormatC", K::ComboBox, 0, "TabSheet3"},
    {"DrehenC", K::CheckBox, 0, "TabSheet3"},
    {"SpiegelnC", K::CheckBox, 0, "TabSheet3"},
    {"BuchkopieC", K::CheckBox, 0, "TabSheet3"},
    {"VorschauB", K::Other, 0, "TabSheet3"},
    {"SchwarzweissR", K::RadioButton, 0, "TabSheet1"},
    {"GraustufenR", K::RadioButton, 0, "TabSheet1"},
    {"Zwei56R", K::RadioButton, 0, "TabSheet1"},
    {"EchtfarbenR", K::RadioButton, 0, "TabSheet1"},
    {"VorlagenB", K::Other, 0, "TabSheet1"},
    {"Hoch", K::RadioButton, 0, "TabSheet1"},
    {"Normal", K::RadioButton, 0, "TabSheet1"},
    {"Niedrig", K::RadioButton, 0, "TabSheet1"},
    {"Frei", K::RadioButton, 0, "TabSheet1"},
    {"FreiE", K::Other, 0, "TabSheet1"},
    {"FreiL", K::Label, 0, "TabSheet1"},
    {"QualitaetB", K::Other, 0, "TabSheet1"},
    {"HelligkeitS", K::Other, 0, "TabSheet2"},
    {"KontrastS", K::Other, 0, "TabSheet2"},
    {"FarbenS", K::Other, 0, "TabSheet2"},
    {"GammaS", K::Other, 0, "TabSheet2"},
    {"SchaerfeS", K::Other, 0, "TabSheet2"},
    {"HelligkeitL", K::Label, 0, "TabSheet2"},
    {"KonstrastL", K::Label, 0, "TabSheet2"},
    {"FarbenL", K::Label, 0, "TabSheet2"},
    {"GammaL", K::Label, 0, "TabSheet2"},
    {"SchaerfeL", K::Label, 0, "TabSheet2"},
    {"FarbanpassungB", K::Other, 0, "TabSheet2"},
    {"FarbStandardC", K::ComboBox, 0, "TabSheet2"},
    {"BilderSeiteC", K::ComboBox, 0, "Panel6"},
    {"BilderE", K::Other, 0, "Panel6"},
    {"BilderS", K::Other, 0, "Panel6"},
    {"BildLadenB", K::Button, 0, "Panel6"},
    {"VorschauB2", K::Button, 0, "Panel6"},
    {"Anzahl", K::Other, 0, "AnzahlP"},
    {"KopienUp", K::Button, 0, "AnzahlP"},
    {"Kopiendown", K::Button, 0, "AnzahlP"},
    {"AnzahlE", K::Other, 0, "AnzahlP"},
    {"AnzahlC", K::Button, 0, "AnzahlP"},
    {"KopienL", K::Label, 0, "AnzahlP"},
    {"TextS", K::SpeedButton, 0, ""},
    {"MarkerS", K::SpeedButton, 0, ""},
    {"TippExS", K::SpeedButton, 0, ""},
    {"LupeS", K::SpeedButton, 0, ""},
    {"FeederC", K::ComboBox, 0, "Panel5"},
    {"SeitenkopienC", K::CheckBox, 0, "Panel5"},
    {"RaenderkopierenC", K::CheckBox, 0, "Panel5"},
    {"KachelnAktivC", K::CheckBox, 0, "Panel5"},
    {"KachelBreiteL", K::Label, 0, "Panel5"},
    {"KachelBreiteC", K::ComboBox, 0, "Panel5"},
    {"KachelHoeheL", K::Label, 0, "Panel5"},
    {"KachelHoeheC", K::ComboBox, 0, "Panel5"},
    {"ScannenB", K::Button, 0, "Panel5"},
    {"DruckenB", K::Button, 0, "Panel5"},
    {"KopierenB", K::Button, 0, "Panel5"},
    {"Panel2", K::Other, 0, "Panel1"},
    {"OriginalKopie", K::Other, 0, "Panel1"},
    {"OriginalS", K::TabSheet, 0, "OriginalKopie"},
    {"KopieS", K::TabSheet, 0, "OriginalKopie"},
    {"DebugS", K::TabSheet, 0, "OriginalKopie"},
    {"ScannerPanel", K::Other, 0, "OriginalS"},
    {"ScannerFrame", K::Other, 3, "ScannerPanel"},
    {"ScannerPB", K::Other, 1, "ScannerPanel"},
    {"KopiePanel", K::Other, 0, "KopieS"},
    {"KopieFrame", K::Other, 4, "KopiePanel"},
    {"KopieFix", K::SpeedButton, 0, "KopiePanel"},
    {"KopiePB", K::Other, 2, "KopiePanel"},
    {"TWAINInfo", K::Other, 0, "DebugS"},
    {"DummyPanel", K::Other, 0, "DebugS"},
    {"Prot", K::CheckBox, 0, "DebugS"},
    {"TessolanStatus", K::Other, 0, ""},
};

// The component's owner in the widget tree: the nearest named ancestor
// (a sheet's page counts, the page control's inner stack does not).
QString namedParentOf(const QObject* o, const QObject* form)
{
    // Climbs from the direct parent and stops short of the form, so a component that lies straight
    // on the form gives a null string instead of the form's own name.
    for (const QObject* p = o->parent(); p && p != form; p = p->parent()) {
        const QString n = p->objectName();
        // Qt names some of its internal helper widgets with the prefix "qt_". Skipping them, and
        // unnamed containers, gives the page control as the parent of a sheet and not the stack
        // between the two.
        if (!n.isEmpty() && !n.startsWith(QLatin1String("qt_")))
            return n;
    }
    return QString();
}

TEST_F(MainWindowTest, EveryComponentWithItsKindTagAndParent)
{
    TTessolanF& w = open();
    for (const ComponentRow& row : kComponents) {
        // findChild searches the whole tree below the form, and asking for QObject finds widgets
        // and non-visual objects alike.
        auto* c = w.findChild<QObject*>(QLatin1String(row.name));
        // Has to be an ASSERT: the checks below use the pointer.
        ASSERT_TRUE(c) << row.name;
        EXPECT_EQ(ui::KindOf(c), row.kind) << row.name;
        EXPECT_EQ(ui::Tag(c), row.tag) << row.name;
        // Rows with an empty parent get no parent check at all, so for those the table only
        // records that they lie on the form.
        if (*row.parent) {
            EXPECT_EQ(namedParentOf(c, &w), QLatin1String(row.parent)) << row.name;
        }
        EXPECT_TRUE(ui::Components(&w).contains(c)) << row.name << " is not registered with the form";
    }
    // Menus, popups, actions and non-visual components are there by name too.
    for (const char* name :
         {"MainMenu", "DateiM", "NeueKopieM", "BeendenM", "StempeleinfuegenM", "Dummy1", "ProfileM", "N6",
          "ProfilebearbeitenM", "HilfeM", "InfoM", "ActionList1", "DruckenA", "KopierenC", "MarkerEinfuegenM",
          "EinfuegenA", "TextEinfuegenA", "AbdeckungeinfuegenA", "SchriftA", "ObjektLoeschenA", "Textbearbeiten",
          "VorschauMenuP", "ToolsMenuP", "ColorMenuP", "AbdeckungMenuP", "GrayMenuP", "StempelM", "RahmenTimer",
          "TrackTimer", "DisplayTimer", "PrinterSetup", "OpenPicture", "SaveDialog", "OpenKopie", "SaveKopie",
          "FontDialog", "ColorDialog"})
        EXPECT_TRUE(w.findChild<QObject*>(QLatin1String(name))) << name;
    // The fixed items of the stamp submenu and popup carry Tag -1.
    for (QAction* a : {w.Dummy1, w.StempelbearbeitenM, w.ObjektalsStempelspeichernM, w.TexteinfuegenP, w.N4})
        EXPECT_EQ(ui::Tag(a), -1) << a->objectName().toStdString();
    // Timers as the form has them.
    EXPECT_EQ(w.RahmenTimer->interval(), 300);
    // The frame timer runs from the start, whereas the display timer below has to wait until
    // something enables it.
    EXPECT_TRUE(w.RahmenTimer->enabled());
    EXPECT_EQ(w.TrackTimer->interval(), 300);
    EXPECT_EQ(w.DisplayTimer->interval(), 5000);
    EXPECT_FALSE(w.DisplayTimer->enabled());
    // The status bar's panels.
    ASSERT_EQ(w.TessolanStatus->panelCount(), 3);
    // The form's 130 pixels, or more where the font needs it for a size.
    EXPECT_GE(w.TessolanStatus->panelWidth(0), 130);
    // Compared with panel 0 and not with a number, because the width may grow with the font;
    // whatever it becomes, the two panels stay alike.
    EXPECT_EQ(w.TessolanStatus->panelWidth(1), w.TessolanStatus->panelWidth(0));
    // The debug sheet is hidden.
    EXPECT_FALSE(w.OriginalKopie->pageVisible(w.DebugS));
    // The filter has the form "description|pattern". The extension in the next check is written
    // without its dot.
    EXPECT_EQ(w.OpenKopie->Filter, QStringLiteral("Tessolan 2000 Dateien (*.VXZ)|*.VXZ"));
    EXPECT_EQ(w.SaveKopie->DefaultExt, QStringLiteral("VXZ"));
}

// Goes through every widget of the window, so a newly added control is covered without an entry in
// a list. A control passes if it has a text, a label that names it, or an accessible name.
TEST_F(MainWindowTest, EveryControlWithoutTextHasAnAccessibleName)
{
    TTessolanF& w = open();
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the window did, so the result does not
        // hang on the window being on screen. Unnamed widgets and Qt's inner ones are left out.
        if (!c->isVisibleTo(&w) || c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // Only widgets the user operates count here. Panels, labels and frames need no name of
        // their own and drop out at the next test.
        const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<ui::PaintBox*>(c)
                             || qobject_cast<QSlider*>(c) || qobject_cast<QComboBox*>(c)
                             || qobject_cast<QLineEdit*>(c) || qobject_cast<ui::UpDown*>(c);
        if (!control)
            continue;
        const auto* b = qobject_cast<QAbstractButton*>(c);
        // Assistive software reads a button's own text, so only buttons without text, such as
        // those with just a picture, go on to the name check.
        if (b && !b->text().isEmpty())
            continue;
        // A combo box or field with a label that names it is found by that label.
        bool labelled = false;
        // The label's buddy is what ties it to its control; a label that merely stands beside a
        // field does not count.
        for (QLabel* l : w.findChildren<QLabel*>())
            labelled = labelled || l->buddy() == c;
        if (labelled)
            continue;
        EXPECT_FALSE(c->accessibleName().isEmpty()) << c->objectName().toStdString();
    }
}

// ---- Start-up ------------------------------------------------------------

TEST_F(MainWindowTest, CreatingTheWindowBuildsTheEngineObjectsAndFreesThemAtTheEnd)
{
    TTessolanF& w = open();
    EXPECT_EQ(TessolanF, &w);
    ASSERT_TRUE(DruckerInfo);
    ASSERT_TRUE(ScannerInfo);
    ASSERT_TRUE(MailInfo);
    ASSERT_TRUE(ScanBitmapList);
    // The job has to work on the same printer and scanner objects as the globals. A second
    // instance would let the views and the job drift apart.
    EXPECT_EQ(ScanBitmapList->DruckerInfo, DruckerInfo);
    // The cast turns the global into the base class pointer that the job holds, so both sides of
    // the comparison have one type.
    EXPECT_EQ(ScanBitmapList->ScannerInfo, static_cast<TBasisInfo*>(ScannerInfo));
    EXPECT_EQ(ScannerInfo->Frame, w.ScannerFrame);
    EXPECT_EQ(ScannerInfo->Pane, w.ScannerPB);
    EXPECT_EQ(DruckerInfo->Frame, w.KopieFrame);
    EXPECT_EQ(DruckerInfo->Pane, w.KopiePB);
    EXPECT_EQ(MainStatusBar, w.TessolanStatus);
    // The job holds the default picture and the scanner's source is known.
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    EXPECT_FALSE(ScannerInfo->SourceName.isEmpty());
    // The debug list carries the source and the printer.
    ASSERT_GE(w.TWAINInfo->count(), 17);
    EXPECT_TRUE(w.TWAINInfo->item(2)->text().startsWith(QStringLiteral("Produktname: Noname")));
    EXPECT_EQ(w.TWAINInfo->item(5)->text(), QStringLiteral("Tessolan Version: Zorbel 1.0"));
    EXPECT_EQ(w.TWAINInfo->item(11)->text(), QStringLiteral("Drucker"));
    // One entry for each colour preset, with the first one selected for a fresh job.
    EXPECT_EQ(w.FarbStandardC->count(), kColorPresetCount);
    EXPECT_EQ(w.FarbStandardC->currentIndex(), 0);

    // Ends the window's life: w must not be used after this line. The checks that follow look at
    // the globals and the registry only.
    close();
    EXPECT_EQ(TessolanF, nullptr);
    EXPECT_EQ(ScanBitmapList, nullptr);
    EXPECT_EQ(DruckerInfo, nullptr);
    EXPECT_EQ(MailInfo, nullptr);
    EXPECT_EQ(ScannerInfo, nullptr);
    EXPECT_EQ(MainStatusBar, nullptr);
    // The job stored its colour depth and quality on the way out.
    EXPECT_EQ(ReadRegInteger(QStringLiteral("ZielFarbtiefe")), 4);
    EXPECT_EQ(ReadRegInteger(QStringLiteral("ScannQualitaet")), 1);
}

TEST_F(MainWindowTest, AStartWithoutScannerSourceUnwindsAndLeavesNothingBehind)
{
    // No Source Manager in the Windows folder: the scanner model refuses.
    for (const char* name : {"TWAIN_32.DLL", "TWAIN.DLL"})
        QFile::remove(folders.windowsFolder() + QLatin1String(name));
    WriteRegInteger(QStringLiteral("NoTreiberDialog"), 0);
    // The answer has to be queued before the window is built, as the message appears while the
    // constructor is still running.
    boxes->answer(win::IDOK);
    try {
        // Built directly on the stack so that the exception from the constructor lands in this
        // try. A constructor that throws never gets its own destructor run, so the globals checked
        // below must be cleared by the unwinding itself.
        TTessolanF w;
        ADD_FAILURE() << "the start was not refused";
    } catch (const win::ProgramEnd& end) {
        EXPECT_EQ(end.code(), win::kExitRefused);
    }
    // Exactly one message, and an ASSERT because the next line reads the first entry.
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("TWAIN")));
    EXPECT_EQ(TessolanF, nullptr);
    EXPECT_EQ(DruckerInfo, nullptr);
    EXPECT_EQ(ScannerInfo, nullptr);
    EXPECT_EQ(MainStatusBar, nullptr);
}

TEST_F(MainWindowTest, QuickStartAppliesTheCurrentProfileInAnyLetterCase)
{
    // A profile with book copy and two copies per page, made as the program makes it.
    {
        TTessolanF& w = open();
        // Seven copies and a set rotation differ from what a fresh job has (one copy, see the end
        // of this test), so finding them after the restart proves that they came from the profile.
        ScanBitmapList->Copies = 7;
        ScanBitmapList->SetRotate(true);
        TCopyOptions options;
        GetOptions(*ScanBitmapList, options);
        ASSERT_TRUE(SaveProfile(options, QStringLiteral("Brief"), *ScanBitmapList));
        (void)w;
        // Closing here ends the job that held the values, which leaves the profile file as their
        // only carrier into the next start.
        close();
    }
    // Section "Actual", key "Profile": this entry names the profile that a quick start applies. It
    // is written straight to the file.
    win::IniFile(ProfileFilePath()).writeString(QStringLiteral("Actual"), QStringLiteral("Profile"), QStringLiteral("Brief"));
    // The store has to be initialised again after the file was changed directly, and before the
    // window opens and asks for the current profile.
    InitProfileStore();
    TTessolanF& w = open({QStringLiteral("quickstart")});
    EXPECT_EQ(ScanBitmapList->Copies, 7);
    EXPECT_TRUE(ScanBitmapList->GetRotate());
    EXPECT_TRUE(w.DrehenC->isChecked()) << "the controls follow the profile";
    close();

    // Without a current profile the quick start does nothing.
    win::IniFile(ProfileFilePath()).eraseSection(QStringLiteral("Actual"));
    // Same order as above: change the file, initialise the store, then open. If the old entry were
    // still in force, the count below would be 7 and not 1.
    InitProfileStore();
    open({QStringLiteral("QUICKSTART")});
    EXPECT_EQ(ScanBitmapList->Copies, 1);
}

// ---- Placement -----------------------------------------------------------

TEST_F(MainWindowTest, PlacementIsStoredAndRestoredWithoutCreeping)
{
    TTessolanF& w = open();
    // A little larger than the smallest the window can be, within the screen.
    w.setGeometry(10, 30, w.minimumWidth() + 10, w.minimumHeight() + 20);
    pump();
    // Read back after the events have run instead of trusting the numbers asked for, since the
    // platform may have adjusted the window in the meantime.
    const QRect placed = w.geometry();
    // A placement that reaches past the screen is not restored, so one that does not fit would
    // make the loop below fail for the wrong reason.
    ASSERT_LE(placed.right(), QGuiApplication::primaryScreen()->geometry().right());
    close();
    // Each round restores what the round before stored. If saving and restoring disagreed by a
    // frame's width, the window would wander by that amount on every start, and comparing with the
    // first placement shows it.
    for (int run = 0; run < 3; ++run) {
        TTessolanF& again = open();
        EXPECT_EQ(again.geometry(), placed) << "run " << run;
        close();
    }
}

TEST_F(MainWindowTest, PlacementsThatDoNotFitKeepTheFormBounds)
{
    // The cases that must not fit are derived from the real screen, so they hold at any
    // resolution. With a right edge of 1919, the stored right edge becomes 2219.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The size the window takes without a placement: the form's, or what its
    // layout needs at the font in use.
    const QSize unplaced = open().size();
    close();
    struct Case {
        const char* what;
        TRect stored;
        // Whether the window takes the stored placement. If not, it keeps the size it has without
        // one.
        bool applied;
    } cases[] = {
        {"fits", {30, 40, 790, 580}, true},
        {"negative left and top that still show", {-20, -10, 760, 500}, true},
        {"from a wider screen", {10, 10, screen.right() + 300, 500}, false},
        {"from a taller screen", {10, 10, 700, screen.bottom() + 300}, false},
        {"wholly left of every screen", {-5000, 10, -4300, 500}, false},
        {"wholly above every screen", {10, -4000, 700, -3500}, false},
        {"empty", {300, 300, 300, 300}, false},
    };
    for (const Case& c : cases) {
        // Written before the window opens, as the placement is read during start-up. It also
        // overwrites whatever the previous round stored when it closed.
        WriteRegRect(c.stored, QStringLiteral("TessolanF"));
        TTessolanF& w = open();
        const QRect g = w.geometry();
        // TRect's right and bottom lie one past the last pixel, while the corner of a QRect is the
        // last pixel itself. {30, 40, 790, 580} therefore becomes the corners (30, 40) and (789,
        // 579), a size of 760 by 540.
        const QRect stored(QPoint(c.stored.Left, c.stored.Top), QPoint(c.stored.Right - 1, c.stored.Bottom - 1));
        // The platform may nudge a window that starts off the screen's edge
        // by its frame.
        if (c.applied) {
            // The Manhattan length adds the two offsets, so 2 pixels across and 2 down still pass,
            // but 3 and 2 do not. The size gets no such allowance.
            EXPECT_LE((g.topLeft() - stored.topLeft()).manhattanLength(), 4) << c.what;
            EXPECT_EQ(g.size(), stored.size()) << c.what;
        } else {
            // Only the size is compared for a refused placement; where the window then appears is
            // not fixed by this test.
            EXPECT_EQ(g.size(), unplaced) << c.what;
        }
        close();
    }
}

TEST_F(MainWindowTest, TheWindowCannotBeMadeSmallerThan640By480)
{
    TTessolanF& w = open();
    // Asks for far less than the minimum; the window has to stop at its own limit. The checks use
    // "at least" because the layout may need more than 640 by 480 with a larger font.
    w.resize(300, 200);
    pump();
    EXPECT_GE(w.width(), 640);
    EXPECT_GE(w.height(), 480);
}

// ---- Menu states ---------------------------------------------------------

TEST_F(MainWindowTest, MenuItemsFollowTheJob)
{
    TTessolanF& w = open();
    // The states are worked out from the job at the moment of this call, not when the job changes.
    // Each change below therefore needs another call before its checks.
    w.WMInitMenu();
    for (QAction* a : {w.KopierenM, w.BildspeichernM, w.BildloeschenM, w.KopiesendenM, w.KopiespeichernM,
                       w.SchriftM, w.TextbearbeitenM, w.ObjektloeschenM, w.ObjektalsStempelspeichernM})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    // Pages in the job, the preview shown: only deleting the picture stays off.
    ScanBitmapList->Pictures.push_back(ScanBitmapList->NewPicture());
    // Index 0 is the preview, which cannot be deleted. The picture just added has index 1.
    ScanBitmapList->Current = 0;
    w.WMInitMenu();
    for (QAction* a : {w.KopierenM, w.BildspeichernM, w.KopiesendenM, w.KopiespeichernM})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(w.BildloeschenM->isEnabled());
    ScanBitmapList->Current = 1;
    w.WMInitMenu();
    EXPECT_TRUE(w.BildloeschenM->isEnabled());

    // A selected highlighter: object items on, text-only items off; its
    // white fill checks "Weitere".
    TRectList& copy = *ScanBitmapList->CopyList;
    // The new object is also the selected one: the setters after it name no object and act on the
    // selection.
    copy.AddObject(TRect{0, 0, 5000, 1000}, okHighlighter);
    copy.SetObjectColor(RGB(255, 255, 255));
    copy.SetObjectBorder(10);
    w.WMInitMenu();
    EXPECT_TRUE(w.ObjektloeschenM->isEnabled());
    // A submenu is switched on and off through its menuAction, the entry that stands in the parent
    // menu, so that is where the state is read.
    EXPECT_TRUE(w.HintergrundfarbeM->menuAction()->isEnabled());
    EXPECT_FALSE(w.TextbearbeitenM->isEnabled());
    EXPECT_FALSE(w.SchriftM->isEnabled());
    EXPECT_FALSE(w.AusrichtenM->menuAction()->isEnabled());
    // White is not matched to WeissM here but falls to WeitereM. The fill set next, 255, 128, 255,
    // is matched by LilaM, and the check has to leave WeitereM again.
    EXPECT_TRUE(w.WeitereM->isChecked());
    EXPECT_FALSE(w.WeissM->isChecked());
    // The border of 10 set above selects this entry.
    EXPECT_TRUE(w.N10mmM->isChecked());
    copy.SetObjectColor(RGB(255, 128, 255));
    w.WMInitMenu();
    EXPECT_TRUE(w.LilaM->isChecked());
    EXPECT_FALSE(w.WeitereM->isChecked());

    // A text object: all on, alignment checked.
    copy.AddObject(TRect{0, 2000, 5000, 3000}, okText);
    // Alignment 2 is the right-aligned entry, as the two checks at the end show.
    copy.SetObjectAlignment(2);
    w.WMInitMenu();
    EXPECT_TRUE(w.TextbearbeitenM->isEnabled());
    EXPECT_TRUE(w.SchriftM->isEnabled());
    EXPECT_TRUE(w.RechtsbuendigM->isChecked());
    EXPECT_FALSE(w.LinksbuendigM->isChecked());
}

TEST_F(MainWindowTest, ProfileAndStampItemsAreRebuiltAndKeepTheirNames)
{
    TTessolanF& w = open();
    w.WMInitMenu();
    // No profiles: the separator and the edit item only.
    ASSERT_EQ(w.ProfileM->actions().size(), 2);

    // The lists are set directly, without the profile file, since the menus are rebuilt from these
    // globals.
    ProfileNames = {QStringLiteral("Brief & Fax"), QStringLiteral("Foto")};
    StampNames = {QStringLiteral("Eingang"), QStringLiteral("Kopie & Co")};
    w.WMInitMenu();
    w.WMInitMenu();  // twice: nothing doubles
    const QList<QAction*> profiles = w.ProfileM->actions();
    // Two profiles in front of the two fixed entries counted above. Had the second call added
    // instead of rebuilt, there would be six.
    ASSERT_EQ(profiles.size(), 4);
    // The entry's data keeps the name as it is, and its text has the ampersand doubled. Code that
    // needs the profile's name has to take the data, as the text no longer matches.
    EXPECT_EQ(profiles[0]->data().toString(), QStringLiteral("Brief & Fax"));
    EXPECT_EQ(profiles[0]->text(), QStringLiteral("Brief && Fax")) << "an & is shown, not a mnemonic";
    // Profile entries begin with Tag 1, whereas the stamps below begin with 0. Both stay clear of
    // the -1 of the fixed stamp items.
    EXPECT_EQ(ui::Tag(profiles[0]), 1);
    // The separator stays behind the profiles: new entries go in front of it, not at the end of
    // the menu.
    EXPECT_EQ(profiles[2], w.N6);
    const QList<QAction*> stamps = w.StempeleinfuegenM->actions();
    ASSERT_EQ(stamps.size(), 5);
    EXPECT_EQ(ui::Tag(stamps[0]), 0);
    EXPECT_EQ(ui::Tag(stamps[1]), 1);
    EXPECT_EQ(stamps[1]->data().toString(), QStringLiteral("Kopie & Co"));
    EXPECT_EQ(stamps[2], w.Dummy1);
    // The two lists are globals and outlive this window, so they are emptied for whatever opens
    // next.
    ProfileNames.clear();
    StampNames.clear();
}

// ---- Shortcuts and the busy state ------------------------------------------

TEST_F(MainWindowTest, ShortcutsRunTheirCommands)
{
    TTessolanF& w = open();
    w.activateWindow();
    // Qt matches a shortcut against the active window, so keys sent before the activation has
    // arrived would run nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    struct Case {
        QAction* action;
        QKeySequence keys;
    } cases[] = {
        {w.DruckenA, QKeySequence(Qt::CTRL | Qt::Key_D)},      {w.KopierenC, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {w.MarkerEinfuegenM, QKeySequence(Qt::CTRL | Qt::Key_M)}, {w.EinfuegenA, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {w.TextEinfuegenA, QKeySequence(Qt::CTRL | Qt::Key_T)}, {w.AbdeckungeinfuegenA, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {w.SchriftA, QKeySequence(Qt::CTRL | Qt::Key_S)},       {w.ObjektLoeschenA, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
        {w.Textbearbeiten, QKeySequence(Qt::CTRL | Qt::Key_B)},
    };
    // The commands behind the keys ask and offer: their dialogs are
    // cancelled, their popups closed unchosen, their messages acknowledged.
    ui::ScopedDialogHandler dialogs([](QDialog& d) { d.reject(); });
    ui::ScopedPopupHandler popups([](QMenu&) {});
    // One answer for each shortcut, queued in advance because the messages come up while the key
    // press is still being handled.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        boxes->answer(win::IDOK);
    for (const Case& c : cases) {
        // A new spy in each round, so its count starts at zero for this one key.
        QSignalSpy spy(c.action, &QAction::triggered);
        // A dialog or popup of the command before may have taken the activation away, so the
        // window is made active again for every key.
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keySequence(&w, c.keys);
        // Two actions with the same keys would make the shortcut ambiguous, and Qt then triggers
        // neither. A count of 0 can therefore mean a clash and not just a missing key.
        EXPECT_EQ(spy.count(), 1) << c.action->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, WhileALongCommandRunsTheUserCannotStartAnotherOrClose)
{
    TTessolanF& w = open();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QSignalSpy print(w.DruckenA, &QAction::triggered);
    QSignalSpy click(w.KopierenB, &QPushButton::clicked);
    {
        // The gate stays shut as long as this object lives. The inner block sets its end, so
        // everything after the closing brace runs with the gate open again.
        ui::BusyGate::Hold hold = w.Busy().hold();
        QTest::mouseClick(w.KopierenB, Qt::LeftButton);
        QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_D));
        // QWidget::close returns false when the close event was refused. The request is
        // remembered, though, as the end of the test shows.
        EXPECT_FALSE(w.close()) << "the close waits";
        EXPECT_TRUE(w.isVisible());
        // The program itself goes on: the animation ticks and paints.
        pump(400);
    }
    // The click and the keys sent while the gate was shut did not reach their commands. Only the
    // request to close is kept for later.
    EXPECT_EQ(click.count(), 0);
    EXPECT_EQ(print.count(), 0);
    // The postponed close is carried out from the event loop, so the loop needs a turn after the
    // hold has ended.
    pump(50);
    EXPECT_FALSE(w.isVisible()) << "the close asked for meanwhile is carried out";
}

// ---- Views ---------------------------------------------------------------

TEST_F(MainWindowTest, StatusBarShowsTheSizesInTheUnitOfTheSettings)
{
    struct Case {
        int unit;
        const char* original;
    } cases[] = {{0, "21.00 cm x 29.70 cm"}, {1, "8.27 x 11.70"}};
    for (const Case& c : cases) {
        // Set before the window opens, so that start-up and the update below both work with the
        // same unit. Unit 0 writes "cm" behind the numbers, unit 1 gives the bare numbers.
        MeasurementUnit = c.unit;
        TTessolanF& w = open();
        w.UpdateStatusSizes();
        EXPECT_EQ(w.TessolanStatus->panelText(0), QLatin1String(c.original));
        // Only the beginning is fixed, because the number behind it depends on the job's settings.
        EXPECT_TRUE(w.TessolanStatus->panelText(2).startsWith(QStringLiteral("Estimated file size: ")))
            << w.TessolanStatus->panelText(2).toStdString();
        close();
    }
}

TEST_F(MainWindowTest, ControlsFollowTheJobAfterItChanges)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    job.SetRotate(true);
    job.SetMirror(true);
    job.Collate = true;
    DruckerInfo->SetPrintableArea(true);
    DruckerInfo->Poster = true;
    // The boxes list the sheets from 1 upwards, so the index is one less than the count: 3 across
    // is index 2, and 2 down is index 1.
    DruckerInfo->SetSheetsAcross(3);
    DruckerInfo->SetSheetsDown(2);
    // A locked original switches off the choice of its format and the book copy, which two of the
    // checks below rely on.
    job.OriginalList->Locked = true;
    job.Pictures.push_back(job.NewPicture());
    // The setters above do not have to reach the controls by themselves; this one call carries the
    // whole state over.
    w.SyncControlsFromJob();
    EXPECT_TRUE(w.DrehenC->isChecked());
    EXPECT_TRUE(w.SpiegelnC->isChecked());
    EXPECT_TRUE(w.SeitenkopienC->isChecked());
    EXPECT_TRUE(w.KachelnAktivC->isChecked());
    EXPECT_TRUE(w.KachelBreiteC->isEnabled());
    EXPECT_EQ(w.KachelBreiteC->currentIndex(), 2);
    EXPECT_EQ(w.KachelHoeheC->currentIndex(), 1);
    // With poster printing and the printable area both set, the box shows its check mark but
    // cannot be changed by the user.
    EXPECT_FALSE(w.RaenderkopierenC->isEnabled());
    EXPECT_TRUE(w.RaenderkopierenC->isChecked());
    EXPECT_FALSE(w.OriginalFormatC->isEnabled());
    EXPECT_FALSE(w.BuchkopieC->isEnabled());
    // The picture added above has become the current one: the job held one picture, so the new one
    // has index 1.
    EXPECT_EQ(job.Current, 1);
    // Back at zero, so the sync has undone every step by which it raised the value.
    EXPECT_EQ(w.Updating, 0);
    job.OriginalList->Locked = false;
}

TEST_F(MainWindowTest, SlidersShowThePictureAndChangeNothing)
{
    TTessolanF& w = open();
    TDIB& picture = *ScanBitmapList->Pictures[0];
    // The picture's values run from 0 to 100 and the labels from -100 to 100 percent, label = 2 *
    // value - 100. So 0 shows as -100 %, 50 as 0 % and 100 as 100 %.
    picture.SetBrightness(0);
    picture.SetContrast(100);
    picture.SetSaturation(50);
    w.UpdateImageSelector();
    EXPECT_EQ(w.HelligkeitS->value(), 0);
    EXPECT_EQ(w.HelligkeitL->text(), QStringLiteral("-100 %"));
    EXPECT_EQ(w.KonstrastL->text(), QStringLiteral("100 %"));
    EXPECT_EQ(w.FarbenL->text(), QStringLiteral("0 %"));
    EXPECT_EQ(w.GammaL->text(), QStringLiteral("1.00"));
    // Index -1 is a combo box with nothing selected.
    EXPECT_EQ(w.FarbStandardC->currentIndex(), -1) << "no preset has these values";
    // Setting a slider from code sends the same change signal as moving it by hand. If that were
    // passed on, showing a picture would write to it, so the value has to be what was set above.
    EXPECT_EQ(picture.GetBrightness(), 0);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("Preview"));
    // With a single picture in the job there is nothing to step through.
    EXPECT_FALSE(w.BilderS->isEnabled());
}

TEST_F(MainWindowTest, BothPanesShowTheirPicturesAndTheFramesTheirRulers)
{
    TTessolanF& w = open();
    w.resize(1000, 760);
    pump(200);
    const QImage scanner = canvasOf(w.ScannerPB);
    // Guards the pixel read below against an empty or tiny image.
    ASSERT_GT(scanner.width(), 100);
    // The default picture is a white page: the scanner pane is white with
    // the marching frame at its edge.
    EXPECT_EQ(QColor(scanner.pixel(scanner.width() / 2, scanner.height() / 2)), QColor(Qt::white));
    const QImage frame = canvasOf(w.ScannerFrame);
    int dark = 0;
    // Walks along one row of pixels close to the top edge and counts the dark ones, a grey value
    // below 100 out of 255.
    for (int x = 0; x < frame.width(); ++x)
        dark += qGray(frame.pixel(x, 3)) < 100 ? 1 : 0;
    EXPECT_GT(dark, 10) << "ruler ticks along the top";
    w.OriginalKopie->setActivePage(w.KopieS);
    // Called directly, so the test does not depend on the page change set from code raising it.
    w.OriginalKopieChange();
    pump(100);
    const QImage copy = canvasOf(w.KopiePB);
    EXPECT_GT(copy.width(), 100);
}

TEST_F(MainWindowTest, PreviewScanFromTheFileMenuFillsTheScannerPane)
{
    TTessolanF& w = open();
    w.resize(1000, 760);
    // The pane's size follows the window's, and the scan is drawn at that size. Starting before
    // the window has settled would check a picture about to be drawn anew.
    ASSERT_TRUE(waitFor([&] { return w.size() == QSize(1000, 760); })) << "the window takes its size";
    QCoreApplication::sendPostedEvents();
    w.VorschauscannenM->trigger();
    // The test scanner's colour pattern: many colours, not a white page, once
    // the pane has drawn the scan at its size.
    qsizetype colours = 0;
    // The condition is evaluated again and again until it holds or the time runs out, with a fresh
    // copy of the pane each time, because the drawing follows the scan with a delay.
    const bool shown = waitFor([&] {
        const QImage pane = canvasOf(w.ScannerPB);
        QSet<QRgb> seen;
        // Every seventh pixel in both directions is enough to tell a pattern from a page and keeps
        // each round quick: a pane of 700 by 900 gives 100 * 129 = 12,900 samples instead of
        // 630,000.
        for (int y = 0; y < pane.height(); y += 7)
            for (int x = 0; x < pane.width(); x += 7)
                seen.insert(pane.pixel(x, y));
        // Kept outside the lambda so that the message after a failure can give the last count.
        colours = seen.size();
        return colours > 8;
    });
    EXPECT_TRUE(shown) << "the pane shows " << colours << " colours";
    // The scan must have left its running state, or later commands would still find one in
    // progress.
    EXPECT_EQ(w.Scanning, 0);
    EXPECT_EQ(w.OriginalKopie->activePage(), w.OriginalS);
}

}  // namespace

namespace {

using windowtesting::MainWindowTest;

TEST_F(MainWindowTest, HelpShowsTheProgramsPageOrSaysItIsMissing)
{
    TTessolanF& w = open();
    // Written after the window has opened: the page is looked for when the command runs, not at
    // start-up.
    testsupport::WriteFile(folders.programFolder() + QStringLiteral("tessolan.html"),
                           "<html><body><h1>Tessolan 2000</h1><p>Hilfe</p></body></html>");
    w.InhaltM->trigger();
    pump(100);
    // The help window is a top-level window of its own and not found below the main form, hence
    // the search by name through all of them. A hidden one does not count.
    QWidget* help = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("HelpF") && top->isVisible())
            help = top;
    ASSERT_TRUE(help);
    auto* browser = help->findChild<QTextBrowser*>(QStringLiteral("Browser"));
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Hilfe")));
    // Closed before the second half, which expects a message in place of the window.
    help->close();

    QFile::remove(folders.programFolder() + QStringLiteral("tessolan.html"));
    boxes->answer(win::IDOK);
    w.InhaltM->trigger();
    // Exactly one message in the whole test, so the first half, with the page present, has shown
    // none.
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("tessolan.html")));
}

// ---- Keyboard ------------------------------------------------------------

// Enter presses the focused push button, as Space does, on every push button
// of the window.
TEST_F(MainWindowTest, EnterPressesTheFocusedPushButton)
{
    TTessolanF& w = open();
    // With its command: the count goes up and down.
    for (const auto& [button, copies] : {std::pair{w.KopienUp, 2}, std::pair{w.KopienUp, 3}, std::pair{w.Kopiendown, 2}}) {
        // The count starts at 1 and goes to 2, 3 and back to 2, so each round depends on the one
        // before, and the order of the pairs matters.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(ScanBitmapList->Copies, copies) << button->objectName().toStdString();
    }
    // Qt reports the keypad's key as Key_Enter and the main one as Key_Return, so a handler that
    // knows only one of them would fail here.
    QTest::keyClick(w.KopienUp, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(ScanBitmapList->Copies, 3) << "the keypad's Enter too";
    QTest::keyClick(w.KopienUp, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(ScanBitmapList->Copies, 3) << "Ctrl+Enter is no press";

    // Every other shown button gives its click; the commands themselves
    // (scan, print, copy, load) are cut off here.
    QStringList pressed;
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        // Hidden and disabled buttons take no key press. The two copy buttons were tried above
        // with their commands still attached.
        if (!b->isVisibleTo(&w) || !b->isEnabled() || b == w.KopienUp || b == w.Kopiendown)
            continue;
        // Cuts every receiver off the clicked signal, and so has to come before the spy is
        // attached, or the spy would be cut off too. The buttons of this window stay without their
        // commands from here on.
        QObject::disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), 1) << b->objectName().toStdString();
        pressed << b->objectName();
    }
    // Makes sure the loop really met the main buttons; if they were hidden or disabled, it would
    // have passed over them in silence.
    for (const char* name : {"KopierenB", "ScannenB", "DruckenB", "BildLadenB", "VorschauB2"})
        EXPECT_TRUE(pressed.contains(QLatin1String(name))) << name;
}

// No two controls of the window share an Alt letter (the English texts come
// from the language file), and Alt+P drops the Profiles menu.
TEST_F(MainWindowTest, EveryAltLetterOfTheWindowIsItsOwn)
{
    TTessolanF& w = open();
    // Confirms that the English texts are loaded and that P is the letter of this button, on which
    // the Alt+P check at the end rests.
    ASSERT_EQ(w.ProfileB->text(), QStringLiteral("&Profiles"));
    std::map<int, QStringList> byKey;
    auto note = [&](const QString& text, const QString& name) {
        // Gives Alt and the letter behind the ampersand, Alt+P for "&Profiles", and an empty
        // sequence for a text without such a letter. Case plays no part, so "&Profiles" and
        // "&print" would meet under one key.
        const QKeySequence keys = QKeySequence::mnemonic(text);
        if (!keys.isEmpty())
            byKey[keys[0].toCombined()] << name + QStringLiteral(" \"") + text + u'"';
    };
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
        if (b->isVisibleTo(&w))
            note(b->text(), b->objectName());
    // A label's Alt letter moves the focus to its buddy, so a label without one claims no letter.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w) && l->buddy())
            note(l->text(), l->objectName());
    // With an empty map the loop below would check nothing and pass.
    ASSERT_FALSE(byKey.empty());
    for (const auto& [key, names] : byKey)
        EXPECT_EQ(names.size(), 1) << names.join(QStringLiteral(", ")).toStdString();

    bool dropped = false;
    // The signal comes just before the menu appears, when there is nothing to close yet. The timer
    // of 0 ms puts the closing off until the event loop runs again, so the open menu does not hold
    // up the test.
    QObject::connect(w.ProfileM, &QMenu::aboutToShow, w.ProfileM, [&] {
        dropped = true;
        QTimer::singleShot(0, w.ProfileM, &QMenu::close);
    });
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dropped; })) << "Alt+P drops the Profiles menu";
}

TEST_F(MainWindowTest, TheLogSwitchOnTheDebugSheetSwitchesTheScannerLog)
{
    TTessolanF& w = open();
    // setChecked from code sends no clicked signal, so the log has to follow the change of state.
    // It does so while the sheet is still hidden.
    w.Prot->setChecked(true);
    EXPECT_TRUE(TwainLogEnabled);
    w.Prot->setChecked(false);
    EXPECT_FALSE(TwainLogEnabled);
    // The sheet is hidden after every start, as the first test checks, and shows only after this
    // call.
    w.ShowDebugSheet();
    EXPECT_TRUE(w.OriginalKopie->pageVisible(w.DebugS));
}

}  // namespace
