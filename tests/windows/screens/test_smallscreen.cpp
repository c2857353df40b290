// The windows on a 640 x 480 screen: each lands wholly on it, the main
// window, the magnifier opened from its button and the tips window alike.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/statusbar.h"
#include "windows/lupefrm.h"
#include "windows/tipf.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;
using windowtesting::WhollyOnAScreen;

class SmallScreen : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(640, 480));
    }
};

TEST_F(SmallScreen, TheMainWindowAndTheTipsWindowLieWhollyOnIt)
{
    TTessolanF& w = open(QStringList(), true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return WhollyOnAScreen(w); }))
        << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << " x "
        << w.frameGeometry().height();
    // Its copy button and status bar are on the screen.
    for (QWidget* part : std::initializer_list<QWidget*>{w.KopierenB, w.TessolanStatus}) {
        const QRect onScreen(part->mapToGlobal(QPoint(0, 0)), part->size());
        EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(onScreen))
            << part->objectName().toStdString();
    }
    TTipF* tips = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<TTipF*>(top); t && t->isVisible())
            tips = t;
    ASSERT_TRUE(tips);
    EXPECT_TRUE(QTest::qWaitFor([&] { return WhollyOnAScreen(*tips); }));
}

TEST_F(SmallScreen, TheMagnifierFromItsButtonLiesWhollyOnIt)
{
    TfrmLupe lupe;
    frmLupe = &lupe;
    TTessolanF& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The button near the top of the screen: the lens would start above it.
    const QPoint mouse(5, 5);
    w.LastMouseX = mouse.x();
    w.LastMouseY = mouse.y();
    QTest::mouseClick(w.LupeS, Qt::LeftButton, {}, mouse);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lupe.isVisible(); }));
    EXPECT_TRUE(WhollyOnAScreen(lupe)) << lupe.x() << "," << lupe.y();
    close();
    frmLupe = nullptr;
}

}  // namespace
