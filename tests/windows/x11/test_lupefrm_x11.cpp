// The magnifier on a real X server: it grabs the screen, shows a known
// pattern drawn there enlarged through its glass, is shaped like the lens,
// hides when another window becomes active, grabs afresh at the next show,
// and follows a real mouse drag.
#include "windows/lupefrm.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegion>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Every screen pixel a colour of its own, flipped when inverted.
QRgb patternAt(int x, int y, bool inverted)
{
    const QRgb c = qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0x0F) << 4 | ((y >> 8) & 0x0F));
    return inverted ? (~c | 0xFF000000u) : c;
}

// A frameless window that paints the pattern for the screen points it covers.
class PatternWindow : public QWidget {
public:
    PatternWindow() : QWidget(nullptr, Qt::FramelessWindowHint) { setAttribute(Qt::WA_OpaquePaintEvent); }
    bool inverted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage img(size(), QImage::Format_RGB32);
        const QPoint o = mapToGlobal(QPoint(0, 0));
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                img.setPixel(x, y, patternAt(o.x() + x, o.y() + y, inverted));
        QPainter(this).drawImage(0, 0, img);
    }
};

void pump(int ms)
{
    QTest::qWait(ms);
}

QImage onScreen(const QRect& r)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

class LupeOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        pattern.setGeometry(100, 100, 640, 520);
        pattern.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));
        pump(200);
    }

    // Checks the glass shows the pattern's screen block enlarged, reading
    // the middle of every enlarged pixel off the screen.
    void expectEnlarged(TfrmLupe& lupe, bool inverted)
    {
        const QRect source = lupe.SourceRect();
        const QImage seen = onScreen(lupe.geometry());
        const QRegion glass(LupeGlassTable(), Qt::OddEvenFill);
        int checked = 0;
        for (int j = 0; j < source.height(); ++j) {
            for (int i = 0; i < source.width(); ++i) {
                const QPoint at(static_cast<int>(25 + (i + 0.5) * 98.0 / source.width()),
                                static_cast<int>(17 + (j + 0.5) * 97.0 / source.height()));
                if (!glass.contains(at))
                    continue;
                ASSERT_EQ(QColor(seen.pixel(at)), QColor(patternAt(source.x() + i, source.y() + j, inverted)))
                    << "glass pixel " << at.x() << "," << at.y();
                ++checked;
            }
        }
        EXPECT_GT(checked, source.width() * source.height() * 7 / 10);
    }

    PatternWindow pattern;
};

class LupeZoomOnScreen : public LupeOnScreen, public ::testing::WithParamInterface<double> {};

TEST_P(LupeZoomOnScreen, TheGlassShowsThePatternUnderItEnlarged)
{
    TfrmLupe lupe;
    lupe.SetZoom(GetParam());
    lupe.move(260, 230);
    lupe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lupe));
    pump(300);
    const QRect source = lupe.SourceRect();
    EXPECT_EQ(source.width(), GetParam() == 2.0 ? 49 : 33);
    EXPECT_EQ(source.height(), GetParam() == 2.0 ? 48 : 32);
    expectEnlarged(lupe, false);

    // The window is shaped like the lens: beside the ring and the handle
    // the pattern window shows through; rim and handle are drawn.
    const QImage seen = onScreen(lupe.geometry());
    const QRegion shape(LupeOutlineTable(), Qt::OddEvenFill);
    int through = 0;
    for (const QPoint p : {QPoint(3, 3), QPoint(172, 4), QPoint(4, 165), QPoint(150, 30), QPoint(30, 150)}) {
        ASSERT_FALSE(shape.contains(p));
        EXPECT_EQ(QColor(seen.pixel(p)), QColor(patternAt(260 + p.x(), 230 + p.y(), false)))
            << "outside the lens at " << p.x() << "," << p.y();
        ++through;
    }
    EXPECT_EQ(through, 5);
    EXPECT_EQ(QColor(seen.pixel(17, 65)), QColor(LupePicture().pixel(17, 65))) << "the rim";
    EXPECT_EQ(QColor(seen.pixel(150, 140)), QColor(LupePicture().pixel(150, 140))) << "the handle";
}

INSTANTIATE_TEST_SUITE_P(Zooms, LupeZoomOnScreen, ::testing::Values(2.0, 3.0));

TEST_F(LupeOnScreen, AnotherActiveWindowHidesItAndTheNextShowGrabsAfresh)
{
    TfrmLupe lupe;
    lupe.SetZoom(2);
    lupe.move(300, 250);
    lupe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lupe));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lupe.isActiveWindow(); }, 3000));
    pattern.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lupe.isVisible(); }, 3000));

    pattern.inverted = true;
    pattern.repaint();
    pump(200);
    lupe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lupe));
    pump(300);
    expectEnlarged(lupe, true);
}

TEST_F(LupeOnScreen, ARealMouseDragMovesItAlsoLeftPastTheGrabPoint)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    TfrmLupe lupe;
    lupe.move(400, 300);
    lupe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lupe));
    pump(200);
    auto xdotool = [](const QStringList& args) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
        pump(150);
    };
    // Grab the rim 30 pixels from the window's left edge, then move the
    // mouse 120 pixels left and 40 down in steps, as a hand does.
    const QPoint grab(400 + 30, 300 + 65);
    xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y())});
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 4; ++step)
        xdotool({"mousemove", QString::number(grab.x() - 30 * step), QString::number(grab.y() + 10 * step)});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return lupe.pos() == QPoint(400 - 120, 300 + 40); }, 3000)) << "at " << lupe.pos().x() << "," << lupe.pos().y();
    // After the button is up the lens stays where it is.
    xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y())});
    EXPECT_EQ(lupe.pos(), QPoint(280, 340));
    // And it shows its new place's screen, taken when it was shown.
    expectEnlarged(lupe, false);
}

}  // namespace
