// The windows on a 1280 x 1024 screen with a large desktop font (144 dpi,
// no high-DPI scaling): nothing is cut, and every window fits the screen.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "windows/scannersetupf.h"
#include "windows/textf.h"
#include "windows/tipf.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

using windowtesting::CutTexts;
using windowtesting::CutTextsOnEverySheet;
using windowtesting::MainWindowTest;
using windowtesting::WhollyOnAScreen;

class LargeFont : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The environment of this program: fonts at 144 dpi on a screen
        // that is not scaled.
        ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
        ASSERT_GE(QFontInfo(QApplication::font()).pixelSize(), 16);
    }
};

TEST_F(LargeFont, TheMainWindowShowsEveryTextWholeAndFitsTheScreen)
{
    TTessolanF& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    pump(50);
    EXPECT_TRUE(WhollyOnAScreen(w));
    {
        const QStringList cut = CutTextsOnEverySheet(w);
        EXPECT_TRUE(cut.isEmpty()) << "at the first size " << w.width() << " x " << w.height() << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
    w.resize(100, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == w.minimumSize(); }));
    pump(50);
    {
        const QStringList cut = CutTextsOnEverySheet(w);
        EXPECT_TRUE(cut.isEmpty()) << "at the smallest size " << w.width() << " x " << w.height() << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
}

TEST_F(LargeFont, TheTextEditorSettingsAndTipsShowEveryTextWhole)
{
    TTessolanF& w = open(QStringList(), true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    {
        TTextF editor(&w);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        auto* overflow = editor.StandardToolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_TRUE(!overflow || !overflow->isVisible()) << "tools behind the overflow button";
        EXPECT_TRUE(editor.StempelC->isVisible()) << "the stamp list";
        EXPECT_TRUE(WhollyOnAScreen(editor));
    }
    {
        TScannerSetupF setup(&w);
        setup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
        {
            const QStringList cut = CutTextsOnEverySheet(setup);
            EXPECT_TRUE(cut.isEmpty()) << ": " << cut.join(QStringLiteral("; ")).toStdString();
        }
        EXPECT_TRUE(WhollyOnAScreen(setup));
    }
    TTipF* tips = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<TTipF*>(top); t && t->isVisible())
            tips = t;
    ASSERT_TRUE(tips);
    // Every tip in turn.
    for (int i = 0; i < 4; ++i) {
        {
            const QStringList cut = CutTexts(*tips);
            EXPECT_TRUE(cut.isEmpty()) << "tip " << tips->TipL->text().toStdString() << ": " << cut.join(QStringLiteral("; ")).toStdString();
        }
        EXPECT_TRUE(WhollyOnAScreen(*tips));
        tips->WeiterB->click();
    }
}

}  // namespace
