// The window layer's rules where the original toolkit differs from Qt:
// which setter runs a change handler, component kinds and order, Tag, hints,
// the persistent paint-box canvas, the timer and the modal-dialog seam.
#include "platform/ui/modal.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/radiogroup.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/timer.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/programend.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QCoreApplication>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One row of the handler table: a control, one action on it, and whether that action may run the
// change handler.
struct HandlerCase {
    const char* what;
    // Builds the control on parent, connects the counting handler and
    // returns the action to run.
    std::function<std::function<void()>(QWidget& parent, std::function<void()> handler)> build;
    // Says only whether the handler runs at all; how often is not compared.
    bool runs;
};

// Each build function first prepares the control, then connects the handler, and returns the
// action without running it. Changes made during preparation are therefore never counted. The
// controls belong to the parent, so the captured pointers hold as long as it lives.
const HandlerCase kHandlerCases[] = {
    {"check box ticked by code",
     [](QWidget& p, auto h) {
         auto* c = new QCheckBox(&p);
         ui::OnChanged(c, h);
         return std::function<void()>([c] { c->setChecked(true); });
     },
     true},
    {"check box clicked by the user",
     [](QWidget& p, auto h) {
         auto* c = new QCheckBox(&p);
         ui::OnChanged(c, h);
         return std::function<void()>([c] { c->click(); });
     },
     true},
    {"check box set to its current state by code",
     [](QWidget& p, auto h) {
         auto* c = new QCheckBox(&p);
         ui::OnChanged(c, h);
         // A new check box is unchecked, so this changes nothing and must stay silent.
         return std::function<void()>([c] { c->setChecked(false); });
     },
     false},
    {"radio button checked by code",
     [](QWidget& p, auto h) {
         auto* r = new QRadioButton(&p);
         ui::OnChanged(r, h);
         return std::function<void()>([r] { r->setChecked(true); });
     },
     true},
    {"radio button unchecked by code",
     [](QWidget& p, auto h) {
         auto* r = new QRadioButton(&p);
         // Checked before the handler is connected, so only the unchecking could be counted. A
         // radio button reports being chosen, not being released.
         r->setChecked(true);
         ui::OnChanged(r, h);
         return std::function<void()>([r] { r->setChecked(false); });
     },
     false},
    {"slider moved by code",
     [](QWidget& p, auto h) {
         auto* s = new QSlider(&p);
         s->setRange(0, 100);
         ui::OnChanged(s, h);
         // The slider starts at 0, so 42 is a real change inside the range set above.
         return std::function<void()>([s] { s->setValue(42); });
     },
     true},
    {"edit field text set by code",
     [](QWidget& p, auto h) {
         auto* e = new QLineEdit(&p);
         ui::OnChanged(e, h);
         return std::function<void()>([e] { e->setText(QStringLiteral("21.00")); });
     },
     true},
    {"edit field typed into",
     [](QWidget& p, auto h) {
         auto* e = new QLineEdit(&p);
         ui::OnChanged(e, h);
         return std::function<void()>([e] { QTest::keyClicks(e, QStringLiteral("7")); });
     },
     true},
    {"memo text set by code",
     [](QWidget& p, auto h) {
         auto* m = new QPlainTextEdit(&p);
         ui::OnChanged(m, h);
         return std::function<void()>([m] { m->setPlainText(QStringLiteral("x")); });
     },
     true},
    {"combo box entry selected by code",
     [](QWidget& p, auto h) {
         auto* c = new QComboBox(&p);
         // The first entry added to an empty combo box becomes the current one. Filling it before
         // connecting keeps that change out of the count.
         c->addItems({QStringLiteral("cm"), QStringLiteral("Zoll")});
         ui::OnChanged(c, h);
         // A real change from entry 0 to entry 1, which still must not run the handler: for a
         // combo box only the user's choice counts.
         return std::function<void()>([c] { c->setCurrentIndex(1); });
     },
     false},
    {"combo box entry picked by the user",
     [](QWidget& p, auto h) {
         auto* c = new QComboBox(&p);
         c->addItems({QStringLiteral("cm"), QStringLiteral("Zoll")});
         ui::OnChanged(c, h);
         // The Down key moves from entry 0 to entry 1 the way a user would, in contrast to the
         // case above.
         return std::function<void()>([c] { QTest::keyClick(c, Qt::Key_Down); });
     },
     true},
    {"radio group index set by code",
     [](QWidget& p, auto h) {
         auto* g = new ui::RadioGroup(&p);
         g->setItems({QStringLiteral("a"), QStringLiteral("b")});
         ui::OnChanged(g, h);
         return std::function<void()>([g] { g->setItemIndex(1); });
     },
     true},
    {"radio group entry clicked",
     [](QWidget& p, auto h) {
         auto* g = new ui::RadioGroup(&p);
         g->setItems({QStringLiteral("a"), QStringLiteral("b")});
         ui::OnChanged(g, h);
         // The entries are radio buttons found as children of the group; index 1 is the one
         // labelled "b".
         return std::function<void()>([g] { g->findChildren<QRadioButton*>().at(1)->click(); });
     },
     true},
    {"speed button Down set by code",
     [](QWidget& p, auto h) {
         auto* b = new ui::SpeedButton(&p);
         // Without a group the button could not stay down (see the group test below), and a silent
         // setDown would prove nothing.
         b->setGroupIndex(1);
         b->setAllowAllUp(true);
         ui::OnClicked(b, h);
         return std::function<void()>([b] { b->setDown(true); });
     },
     false},
    {"speed button clicked",
     [](QWidget& p, auto h) {
         auto* b = new ui::SpeedButton(&p);
         b->setGroupIndex(1);
         ui::OnClicked(b, h);
         return std::function<void()>([b] { b->click(); });
     },
     true},
    {"button clicked",
     [](QWidget& p, auto h) {
         auto* b = new QPushButton(&p);
         ui::OnClicked(b, h);
         return std::function<void()>([b] { b->click(); });
     },
     true},
};

TEST(WindowLayer, SetterRunsHandlerOrNotAsTheOriginal)
{
    for (const HandlerCase& c : kHandlerCases) {
        // A new parent for each row, so the control of one case is destroyed before the next one
        // is built.
        QWidget parent;
        parent.show();
        int runs = 0;
        const std::function<void()> act = c.build(parent, [&runs] { ++runs; });
        act();
        EXPECT_EQ(runs > 0, c.runs) << c.what;
    }
}

// Qt does not support exceptions that pass through its signal delivery, so the wrapper made by
// OnChanged has to catch them. The exception's text becomes the text of the message box.
TEST(WindowLayer, HandlerThatThrowsStaysInsideAndIsShownInTheErrorBox)
{
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    QCheckBox box;
    ui::OnChanged(&box, [] { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(box.setChecked(true));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("boom"));
    // The mask 0xF0 keeps the icon bits of the message box flags and ignores those for the
    // buttons.
    EXPECT_EQ(boxes.shown()[0].flags & 0xF0u, win::MB_ICONERROR);
}

// ProgramEnd is treated unlike other exceptions: it shows no error but leaves the event loop, and
// its code becomes the result of exec.
TEST(WindowLayer, ProgramEndInAHandlerEndsTheEventLoopWithItsCode)
{
    QCheckBox box;
    ui::OnChanged(&box, [] { throw win::ProgramEnd(win::kExitRefused); });
    // Put off until the loop runs, because a request to quit made before exec has no effect on it.
    QTimer::singleShot(0, &box, [&box] { box.setChecked(true); });
    EXPECT_EQ(QCoreApplication::exec(), win::kExitRefused);
}

TEST(WindowLayer, SpeedButtonsOfAGroupReleaseEachOther)
{
    QWidget parent;
    auto* a = new ui::SpeedButton(&parent);
    auto* b = new ui::SpeedButton(&parent);
    auto* other = new ui::SpeedButton(&parent);
    a->setGroupIndex(1);
    b->setGroupIndex(1);
    other->setGroupIndex(2);
    // Down in group 2 from the start; the clicks in group 1 must leave it alone.
    other->setDown(true);
    a->click();
    EXPECT_TRUE(a->isDown());
    b->click();
    EXPECT_FALSE(a->isDown());
    EXPECT_TRUE(b->isDown());
    EXPECT_TRUE(other->isDown());
    b->click();  // all up not allowed: stays down
    EXPECT_TRUE(b->isDown());
    // Now a click on the pressed button may release it and leave the group with none down.
    b->setAllowAllUp(true);
    b->click();
    EXPECT_FALSE(b->isDown());

    auto* plain = new ui::SpeedButton(&parent);  // group 0 never stays down
    plain->setDown(true);
    plain->click();
    EXPECT_FALSE(plain->isDown());
}

// An index past the end picks the last entry, so 7 of three entries gives 2. Anything below zero
// becomes -1, which means that no entry is chosen and is also the state after filling.
TEST(WindowLayer, RadioGroupIndexIsClamped)
{
    ui::RadioGroup g;
    g.setItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(g.itemIndex(), -1);
    g.setItemIndex(7);
    EXPECT_EQ(g.itemIndex(), 2);
    g.setItemIndex(-5);
    EXPECT_EQ(g.itemIndex(), -1);
    g.findChildren<QRadioButton*>().at(0)->click();
    g.findChildren<QRadioButton*>().at(0)->click();  // a second click keeps it chosen
    EXPECT_EQ(g.itemIndex(), 0);
    EXPECT_TRUE(g.findChildren<QRadioButton*>().at(0)->isChecked());
}

TEST(WindowLayer, KindsOfComponents)
{
    QWidget form;
    auto* tabs = new QTabWidget(&form);
    // A plain widget without a parent; addTab takes it over. Its kind cannot come from its class,
    // only from its place in the tab widget.
    auto* sheet = new QWidget;
    tabs->addTab(sheet, QStringLiteral("Seite"));
    QMenu menu;
    QAction* item = menu.addAction(QStringLiteral("&Datei"));
    QAction* separator = menu.addSeparator();
    struct Row {
        QObject* component;
        ui::ComponentKind kind;
    } rows[] = {
        {new ui::SpeedButton(&form), ui::ComponentKind::SpeedButton},
        {new QLabel(&form), ui::ComponentKind::Label},
        {new QCheckBox(&form), ui::ComponentKind::CheckBox},
        {item, ui::ComponentKind::MenuItem},
        {&menu, ui::ComponentKind::MenuItem},
        {separator, ui::ComponentKind::Other},
        {new QPushButton(&form), ui::ComponentKind::Button},
        {sheet, ui::ComponentKind::TabSheet},
        {new QToolButton(&form), ui::ComponentKind::ToolButton},
        {new QGroupBox(&form), ui::ComponentKind::GroupBox},
        {new QRadioButton(&form), ui::ComponentKind::RadioButton},
        {new ui::RadioGroup(&form), ui::ComponentKind::RadioGroup},
        {new QComboBox(&form), ui::ComponentKind::ComboBox},
        {new QLineEdit(&form), ui::ComponentKind::Other},
        {tabs, ui::ComponentKind::Other},
    };
    // A separator is an action like a menu item, yet it counts as Other, as do the edit field and
    // the tab widget itself.
    for (const Row& r : rows)
        EXPECT_EQ(ui::KindOf(r.component), r.kind) << r.component->metaObject()->className();

    auto* bitButton = new QToolButton(&form);
    // A kind set by hand goes before the one derived from the class, which for this button would
    // be ToolButton.
    ui::SetKind(bitButton, ui::ComponentKind::Button);
    EXPECT_EQ(ui::KindOf(bitButton), ui::ComponentKind::Button);
}

// The order is that of the calls to ui::Own, not of the widget tree: the two labels inside the
// group box are listed with the button between them, as they were registered.
TEST(WindowLayer, ComponentsInCreationOrderAcrossParents)
{
    QWidget form;
    // Own hands back the pointer it is given, so creating and registering fit in one expression.
    auto* group = ui::Own(&form, new QGroupBox(&form));
    group->setObjectName(QStringLiteral("EingabeG"));
    auto* first = ui::Own(&form, new QLabel(group));
    first->setObjectName(QStringLiteral("HinweisL"));
    auto* button = ui::Own(&form, new QPushButton(&form));
    button->setObjectName(QStringLiteral("OKB"));
    auto* second = ui::Own(&form, new QLabel(group));
    second->setObjectName(QStringLiteral("ZweitL"));
    ui::Own(&form, first);  // a second registration keeps the first place
    // A named child that was never registered is still found, but after all the registered ones.
    auto* unregistered = new QLabel(&form);
    unregistered->setObjectName(QStringLiteral("SpaetL"));
    new QLabel(&form);  // nameless: not a component

    QStringList names;
    for (QObject* c : ui::Components(&form))
        names << c->objectName();
    EXPECT_EQ(names, (QStringList{"EingabeG", "HinweisL", "OKB", "ZweitL", "SpaetL"}));

    // A deleted component drops out of the list by itself and the others keep their order.
    delete button;
    names.clear();
    for (QObject* c : ui::Components(&form))
        names << c->objectName();
    EXPECT_EQ(names, (QStringList{"EingabeG", "HinweisL", "ZweitL", "SpaetL"}));
}

// A tag is 0 until it is set and may be negative. A hint is stored apart from the tool tip and
// reaches it only while showing hints is switched on.
TEST(WindowLayer, TagAndHint)
{
    QPushButton b;
    EXPECT_EQ(ui::Tag(&b), 0);
    ui::SetTag(&b, -1);
    EXPECT_EQ(ui::Tag(&b), -1);

    ui::SetHint(&b, QStringLiteral("Größe fixieren"));
    EXPECT_EQ(b.toolTip(), QString());  // hint display off
    ui::SetShowHint(&b, true);
    EXPECT_EQ(b.toolTip(), QStringLiteral("Größe fixieren"));
    // Emptying the hint clears the tool tip at once, although showing is still on.
    ui::SetHint(&b, QString());
    EXPECT_EQ(b.toolTip(), QString());
}

// One pair of functions covers different Qt properties: the text of labels, boxes and actions, the
// title of menus and windows, and the label of a tab.
TEST(WindowLayer, CaptionOfEachKind)
{
    QWidget form;
    auto* tabs = new QTabWidget(&form);
    auto* sheet = new QWidget;
    tabs->addTab(sheet, QStringLiteral("Scanner"));
    QMenu menu(QStringLiteral("&Datei"));
    QAction* item = menu.addAction(QStringLiteral("&Beenden"));
    QObject* components[] = {new QLabel(&form), new QCheckBox(&form), new QGroupBox(&form), sheet, &menu, item, &form};
    for (QObject* c : components) {
        ui::SetCaption(c, QStringLiteral("English"));
        EXPECT_EQ(ui::Caption(c), QStringLiteral("English")) << c->metaObject()->className();
    }
    // The caption of a sheet is kept by the tab widget, so it is checked there too.
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("English"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("English"));
}

// The canvas is an image that outlives paint events. Drawing goes into it at any time, and
// painting the widget copies it to the screen.
TEST(PaintBox, CanvasDrawnOutsidePaintEventsIsShown)
{
    QWidget panel;
    auto* box = new ui::PaintBox(&panel);
    box->resize(40, 30);
    {
        // The block ends the painter before the canvas is shown and later resized.
        QPainter p(&box->canvas());
        p.fillRect(QRect(0, 0, 10, 10), Qt::red);
    }
    panel.show();
    const QImage shown = box->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(5, 5)), QColor(Qt::red));

    box->resize(80, 60);  // growing keeps what was drawn
    EXPECT_EQ(box->canvas().size(), QSize(80, 60));
    EXPECT_EQ(QColor(box->canvas().pixel(5, 5)), QColor(Qt::red));
    // The area gained by growing starts out transparent, with alpha 0.
    EXPECT_EQ(qAlpha(box->canvas().pixel(70, 50)), 0);

    int paints = 0;
    // The paint handler draws on the canvas and not on the widget. It runs before the canvas is
    // shown, so its blue square is already in the same grab.
    box->setOnPaint([&] {
        ++paints;
        QPainter p(&box->canvas());
        p.fillRect(QRect(20, 20, 5, 5), Qt::blue);
    });
    const QImage again = box->grab().toImage();
    // Qt may paint more than once for a grab, so only a lower limit is checked.
    EXPECT_GE(paints, 1);
    EXPECT_EQ(QColor(again.pixel(22, 22)), QColor(Qt::blue));
    box->clearCanvas();
    // This pixel was red before, so clearing makes the canvas transparent again and does not fill
    // it with a colour.
    EXPECT_EQ(qAlpha(box->canvas().pixel(5, 5)), 0);
}

TEST(Timer, SwitchingOnWhileRunningDoesNotRestart)
{
    ui::Timer t;
    t.setInterval(2000);
    t.setEnabled(true);
    ASSERT_TRUE(t.isRunning());
    QThread::msleep(300);
    t.setEnabled(true);
    // After 300 ms about 1700 of the 2000 are left. A restart would show nearly 2000 and fail.
    EXPECT_LE(t.remainingTime(), 1800);  // still counting from the first start

    t.setEnabled(false);
    EXPECT_FALSE(t.isRunning());
    t.setEnabled(true);
    EXPECT_GT(t.remainingTime(), 1800);  // off and on again restarts

    QThread::msleep(300);
    t.setInterval(1500);  // a new interval restarts
    // Counting on from the earlier start would leave about 1200 of the 1500, so more than 1300
    // proves the restart.
    EXPECT_GT(t.remainingTime(), 1300);

    // Interval 0 stops the timer even though it is still enabled. A bare QTimer would fire on
    // every turn of the event loop instead.
    t.setInterval(0);
    EXPECT_FALSE(t.isRunning());
}

TEST(Timer, HandlerRuns)
{
    ui::Timer t;
    int ticks = 0;
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    // The first tick throws and its error goes to the prepared message box. The second tick must
    // still come, so a failing handler does not stop the timer.
    t.setOnTimer([&] {
        if (++ticks == 1)
            throw std::runtime_error("shown");
    });
    t.setInterval(10);
    t.setEnabled(true);
    // Runs the event loop until two ticks have come, for at most five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000);
    EXPECT_GE(ticks, 2);
}

TEST(ModalSeam, HandlerAnswersTheDialog)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("TestF"));
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    {
        // The handler stands in for the user: it is called from within ShowModal, while the dialog
        // is visible, and its click on the button accepts the dialog.
        ui::ScopedDialogHandler seam([&](QDialog& d) {
            EXPECT_TRUE(d.isVisible());
            ok->click();
        });
        EXPECT_EQ(ui::ShowModal(dialog), QDialog::Accepted);
        EXPECT_FALSE(ui::LastDialogLeftOpen());
        EXPECT_EQ(seam.shown(), QStringList{QStringLiteral("TestF")});
    }
    {
        // A handler that leaves the dialog open must not block the test: ShowModal hides the
        // dialog, returns Rejected and sets the flag read below. The flag always speaks of the
        // latest dialog, having been false after the one before.
        ui::ScopedDialogHandler seam([](QDialog&) {});
        EXPECT_EQ(ui::ShowModal(dialog), QDialog::Rejected);
        EXPECT_TRUE(ui::LastDialogLeftOpen());
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace

namespace {

// New entries drop the old choice instead of clamping it: index 2 of three becomes -1 when a
// single entry is set.
TEST(WindowLayer, RadioGroupEntriesReplaced)
{
    ui::RadioGroup g;
    g.setItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    g.setItemIndex(2);
    g.setItems({QStringLiteral("x")});
    EXPECT_EQ(g.items(), QStringList{QStringLiteral("x")});
    EXPECT_EQ(g.itemIndex(), -1);
    g.setItems({QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(g.count(), 2);
    int changes = 0;
    ui::OnChanged(&g, [&] { ++changes; });
    // The last radio button found has to be "y", so the buttons of the earlier lists must already
    // be gone here.
    g.findChildren<QRadioButton*>().last()->click();
    EXPECT_EQ(g.itemIndex(), 1);
    // Going from no choice to entry 1 is one change and runs the handler once.
    EXPECT_EQ(changes, 1);
}

}  // namespace
