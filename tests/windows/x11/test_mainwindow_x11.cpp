// The main window on a real X server: what the screen shows at the smallest
// and at a large window size, and a preview scan seen on the screen.
#include "tests/windows/windowtesting.h"

#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

// What the X server shows of a widget.
QImage onScreen(QWidget* w)
{
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), w->width(), w->height()).toImage();
}

int distinctColours(const QImage& img, int step)
{
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += step)
        for (int x = 0; x < img.width(); x += step)
            colours.insert(img.pixel(x, y));
    return static_cast<int>(colours.size());
}

class OnScreen : public MainWindowTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(OnScreen, PanesRulersAndStatusBarShowOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TTessolanF& w = open();
    w.resize(GetParam());
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    pump(600);
    ASSERT_EQ(w.size(), GetParam());

    // The scanner pane shows the default picture, a white page, inside the
    // marching frame; the frame around it carries the rulers.
    const QImage pane = onScreen(w.ScannerPB);
    ASSERT_GT(pane.width(), 60);
    EXPECT_EQ(QColor(pane.pixel(pane.width() / 2, pane.height() / 2)), QColor(Qt::white));
    const QImage frame = onScreen(w.ScannerFrame);
    // The ticks stand on the pane's upper edge.
    int ticks = 0;
    const int tickRow = w.ScannerPB->y() - 3;
    ASSERT_GE(tickRow, 0);
    for (int x = w.ScannerPB->x(); x < w.ScannerPB->x() + w.ScannerPB->width(); ++x)
        ticks += qGray(frame.pixel(x, tickRow)) < 100 ? 1 : 0;
    EXPECT_GT(ticks, 5) << "ruler ticks along the top of the scanner bed";

    // The copy sheet: the white page with the copy tile's frame on it.
    w.OriginalKopie->setCurrentWidget(w.KopieS);
    w.OriginalKopieChange();
    pump(600);
    const QImage copy = onScreen(w.KopiePB);
    ASSERT_GT(copy.width(), 60);
    EXPECT_GE(distinctColours(copy, 2), 2) << "the copy tile's frame on the page";
    // The tile's dashed frame runs along the top: about every other pixel dark.
    int darkOnEdge = 0;
    for (int y = 0; y < 3; ++y) {
        int dark = 0;
        for (int x = 0; x < copy.width(); ++x)
            dark += qGray(copy.pixel(x, y)) < 128 ? 1 : 0;
        darkOnEdge = std::max(darkOnEdge, dark);
    }
    EXPECT_GT(darkOnEdge, copy.width() / 4) << "the tile's frame runs along the top";
    EXPECT_EQ(QColor(copy.pixel(copy.width() / 2, copy.height() / 2)), QColor(Qt::white)) << "the white page";

    // The status bar's texts are on the screen, not only in the widget.
    EXPECT_FALSE(w.TessolanStatus->panelText(0).trimmed().isEmpty());
    const QImage status = onScreen(w.TessolanStatus);
    EXPECT_GE(distinctColours(status, 1), 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OnScreen, ::testing::Values(QSize(640, 480), QSize(1280, 1024)));

TEST_F(MainWindowTest, APreviewScanFromTheFileMenuShowsTheTestPattern)
{
    TTessolanF& w = open();
    w.resize(900, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    pump(300);
    const int before = distinctColours(onScreen(w.ScannerPB), 5);
    w.VorschauscannenM->trigger();
    pump(600);
    const QImage after = onScreen(w.ScannerPB);
    EXPECT_GT(distinctColours(after, 5), before + 5) << "the colour pattern of the test scanner";
}

}  // namespace
