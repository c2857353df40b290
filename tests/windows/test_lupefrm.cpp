// The magnifier on the offscreen platform: its two polygon tables, the window
// shape, the enlargement read back from the painted window with a known
// snapshot, clipping at the snapshot's edges, dragging, hiding and placement.
#include "tests/windows/windowtesting.h"

#include "platform/ui/speedbutton.h"
#include "windows/lupefrm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPolygonF>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using windowtesting::MainWindowTest;

QRect desktop()
{
    QRect r;
    for (const QScreen* s : QGuiApplication::screens())
        r = r.united(s->geometry());
    return r;
}

// Every screen pixel a colour of its own: red and green the low bits of x
// and y, blue their high bits.
QRgb patternAt(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0x0F) << 4 | ((y >> 8) & 0x0F));
}

QImage pattern(const QRect& area)
{
    QImage img(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            img.setPixel(x, y, patternAt(area.x() + x, area.y() + y));
    return img;
}

struct TableShape {
    const char* name;
    const QPolygon& table;
    int points;
    QRect bounds;  // of the points, as pixel edges
    bool repeatsFirst;
};

TEST(LupeTables, AreClosedPixelEdgeTracesOfTheirSize)
{
    const TableShape tables[] = {
        {"outline", LupeOutlineTable(), 456, QRect(QPoint(17, 9), QPoint(170, 160)), false},
        {"glass", LupeGlassTable(), 237, QRect(QPoint(25, 17), QPoint(123, 115)), true},
    };
    for (const TableShape& t : tables) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.table.size(), t.points);
        EXPECT_EQ(t.table.boundingRect(), t.bounds);
        const int distinct = t.repeatsFirst ? t.points - 1 : t.points;
        EXPECT_EQ(t.table.front() == t.table.back(), t.repeatsFirst);
        // Horizontal and vertical steps alternate all the way round,
        // closing step included; the outline's one diagonal step at the
        // ring's top, (94, 12) to (95, 13), is the only exception.
        for (int i = 0; i < distinct; ++i) {
            const QPoint a = t.table[i];
            const QPoint b = t.table[(i + 1) % distinct];
            const QPoint c = t.table[(i + 2) % distinct];
            if (a == QPoint(94, 12) || b == QPoint(94, 12))
                continue;
            const bool firstHorizontal = a.y() == b.y() && a.x() != b.x();
            const bool firstVertical = a.x() == b.x() && a.y() != b.y();
            ASSERT_TRUE(firstHorizontal || firstVertical) << "step " << i << " is not along a pixel edge";
            const bool secondHorizontal = b.y() == c.y() && b.x() != c.x();
            ASSERT_NE(firstHorizontal, secondHorizontal) << "steps " << i << " and " << i + 1 << " do not alternate";
        }
    }
}

TEST(LupeTables, StartAndEndAsTheOriginalsDo)
{
    const QPolygon& glass = LupeGlassTable();
    const QPolygon glassStart{QPoint(68, 17), QPoint(80, 17), QPoint(80, 18), QPoint(85, 18),
                              QPoint(85, 19), QPoint(89, 19), QPoint(89, 20), QPoint(91, 20)};
    const QPolygon glassEnd{QPoint(63, 19), QPoint(63, 18), QPoint(68, 18), QPoint(68, 17)};
    EXPECT_EQ(glass.mid(0, 8), glassStart);
    EXPECT_EQ(glass.mid(glass.size() - 4), glassEnd);
    const QPolygon& outline = LupeOutlineTable();
    const QPolygon outlineStart{QPoint(64, 9),  QPoint(83, 9),  QPoint(83, 10), QPoint(89, 10), QPoint(89, 11),
                                QPoint(93, 11), QPoint(93, 12), QPoint(94, 12), QPoint(95, 13), QPoint(97, 13)};
    const QPolygon outlineEnd{QPoint(55, 11), QPoint(59, 11), QPoint(59, 10), QPoint(64, 10)};
    EXPECT_EQ(outline.mid(0, 10), outlineStart);
    EXPECT_EQ(outline.mid(outline.size() - 4), outlineEnd);
}

TEST(LupeTables, RegionsHoldThePixelsInsideTheirPolygons)
{
    // Qt's polygon regions take a pixel when its centre lies inside, as the
    // tables are meant; checked against an independent point-in-polygon test.
    for (const QPolygon* table : {&LupeOutlineTable(), &LupeGlassTable()}) {
        const QRegion region(*table, Qt::OddEvenFill);
        const QPolygonF polygon(*table);
        int mismatches = 0;
        for (int y = 0; y < 169; ++y)
            for (int x = 0; x < 176; ++x)
                mismatches += region.contains(QPoint(x, y))
                                      != polygon.containsPoint(QPointF(x + 0.5, y + 0.5), Qt::OddEvenFill)
                                  ? 1
                                  : 0;
        EXPECT_EQ(mismatches, 0);
    }
    const QRegion outline(LupeOutlineTable(), Qt::OddEvenFill);
    const QRegion glass(LupeGlassTable(), Qt::OddEvenFill);
    EXPECT_EQ(glass.subtracted(outline), QRegion()) << "the glass lies inside the window";
    EXPECT_EQ(glass.boundingRect(), QRect(25, 17, 98, 98));
    EXPECT_EQ(outline.boundingRect(), QRect(17, 9, 153, 151));
    // The ring is round: the glass disc spans 98 pixels on its middle row and column.
    EXPECT_EQ(glass.intersected(QRect(0, 65, 176, 1)).boundingRect().width(), 98);
    EXPECT_EQ(glass.intersected(QRect(73, 0, 1, 169)).boundingRect().height(), 98);
    // The handle: the lower right corner of the window is part of it, the
    // upper right and lower left are not.
    EXPECT_TRUE(outline.contains(QPoint(160, 150)));
    EXPECT_FALSE(outline.contains(QPoint(165, 20)));
    EXPECT_FALSE(outline.contains(QPoint(20, 160)));
}

TEST(LupeTables, TheOutlineMaskHoldsThePixelsOfTheWindowsRegion)
{
    // The mask is read from the table row by row; the window's region is
    // built by Qt from the same table: they agree on every pixel, the
    // diagonal step at the ring's top included.
    const LupeMask mask = LupeOutlineMask();
    const QRegion region(LupeOutlineTable(), Qt::OddEvenFill);
    int inside = 0;
    for (int y = 0; y < 169; ++y) {
        for (int x = 0; x < 176; ++x) {
            const bool in = mask[static_cast<std::size_t>(y * 176 + x)];
            ASSERT_EQ(in, region.contains(QPoint(x, y))) << x << "," << y;
            inside += in ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 10000);
}

TEST(LupeTables, ThePictureIsTheLensInTwentyFourBits)
{
    const QImage& img = LupePicture();
    EXPECT_EQ(img.size(), QSize(176, 169));
    EXPECT_EQ(img.depth(), 24);
    // The picture is drawn to the window's shape: every pixel on the
    // outline's edge is dark, and glass and rim differ.
    const QRegion shape(LupeOutlineTable(), Qt::OddEvenFill);
    int edge = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (!shape.contains(QPoint(x, y)))
                continue;
            const bool onEdge = !shape.contains(QPoint(x + 1, y)) || !shape.contains(QPoint(x - 1, y))
                                || !shape.contains(QPoint(x, y + 1)) || !shape.contains(QPoint(x, y - 1));
            if (onEdge) {
                ++edge;
                ASSERT_LT(qGray(img.pixel(x, y)), 60) << x << "," << y;
            }
        }
    }
    EXPECT_GT(edge, 400);
    EXPECT_GT(qGray(img.pixel(73, 65)), 180) << "pale glass";
    EXPECT_NE(img.pixel(73, 65), img.pixel(20, 65)) << "glass and rim differ";
}

class Lupe : public ::testing::Test {
protected:
    void SetUp() override
    {
        lupe = std::make_unique<TfrmLupe>();
        desk = desktop();
        lupe->SetSnapshotSource([this] {
            ++grabs;
            return TScreenShot{screen, desk.topLeft()};
        });
        screen = pattern(desk);
    }

    // The window as painted, and the screen point a glass pixel shows.
    QImage painted() { return lupe->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    std::unique_ptr<TfrmLupe> lupe;
    QRect desk;
    QImage screen;
    int grabs = 0;
};

struct ZoomCase {
    double zoom;
    QSize block;  // the screen block the glass enlarges
};

class LupeZoom : public Lupe, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(LupeZoom, TheGlassShowsTheBlockAroundItsMiddleEnlarged)
{
    const ZoomCase z = GetParam();
    lupe->SetZoom(z.zoom);
    lupe->move(300, 200);
    lupe->show();
    const QRect source = lupe->SourceRect();
    ASSERT_EQ(source.size(), z.block);
    // The block's middle lies one pixel right of and below the screen pixel
    // under the glass's middle (74, 65).
    EXPECT_LE(std::abs(source.x() + source.width() / 2 - (300 + 75)), 1);
    EXPECT_LE(std::abs(source.y() + source.height() / 2 - (200 + 66)), 1);

    const QImage img = painted();
    const QRegion glass(LupeGlassTable(), Qt::OddEvenFill);
    int checked = 0;
    // The middle of each enlarged screen pixel shows that pixel.
    for (int j = 0; j < source.height(); ++j) {
        for (int i = 0; i < source.width(); ++i) {
            const QPoint at(static_cast<int>(25 + (i + 0.5) * 98.0 / source.width()),
                            static_cast<int>(17 + (j + 0.5) * 97.0 / source.height()));
            if (!glass.contains(at))
                continue;
            ASSERT_EQ(QColor(img.pixel(at)), QColor(patternAt(source.x() + i, source.y() + j)))
                << "glass pixel " << at.x() << "," << at.y();
            ++checked;
        }
    }
    EXPECT_GT(checked, source.width() * source.height() * 7 / 10);
}

INSTANTIATE_TEST_SUITE_P(Zooms, LupeZoom,
                         ::testing::Values(ZoomCase{2.0, QSize(49, 48)}, ZoomCase{3.0, QSize(33, 32)},
                                           ZoomCase{1.0, QSize(98, 97)}, ZoomCase{0.5, QSize(98, 97)}));

TEST_F(Lupe, AtZoomOneTheGlassShowsTheScreenUnderItOffsetByOnePixel)
{
    lupe->SetZoom(1);
    lupe->move(120, 90);
    lupe->show();
    const QImage img = painted();
    for (const QPoint p : {QPoint(40, 60), QPoint(73, 65), QPoint(100, 80)})
        EXPECT_EQ(QColor(img.pixel(p)), QColor(patternAt(120 + p.x() + 1, 90 + p.y() + 1)));
}

TEST_F(Lupe, SetZoomKeepsAtLeastOne)
{
    const std::pair<double, double> cases[] = {{0.5, 1.0}, {0.0, 1.0}, {-3.0, 1.0}, {1.0, 1.0}, {3.0, 3.0}};
    for (const auto& [in, out] : cases) {
        lupe->SetZoom(in);
        EXPECT_EQ(lupe->Zoom(), out) << in;
    }
    TfrmLupe fresh;
    EXPECT_EQ(fresh.Zoom(), 2.0);
}

TEST_F(Lupe, TheEnlargedBlockIsClippedToTheSnapshot)
{
    // A snapshot smaller than the desktop, the lens half over its left edge.
    const QRect covered(200, 100, 300, 300);
    screen = pattern(covered);
    lupe->SetSnapshotSource([&] { return TScreenShot{screen, covered.topLeft()}; });
    lupe->SetZoom(2);
    lupe->move(covered.left() - 74, 200);
    lupe->show();
    const QRect source = lupe->SourceRect();
    ASSERT_LT(source.left(), covered.left());
    ASSERT_GT(source.right(), covered.left());
    const QImage img = painted();
    const QImage bare = LupePicture().convertToFormat(QImage::Format_RGB32);
    // A row whose screen row is clear of rounding: (49 + 0.5) * 48 / 97 = 24.49.
    const int row = 17 + 49;
    for (int x = 30; x < 118; ++x) {
        const int screenX = source.left() + (x - 25) * source.width() / 98;
        const int screenY = source.top() + static_cast<int>((row - 17 + 0.5) * source.height() / 97.0);
        if (screenX < covered.left() - 1) {
            EXPECT_EQ(img.pixel(x, row), bare.pixel(x, row)) << "left of the snapshot the glass stays bare, x " << x;
        } else if (screenX > covered.left()) {
            EXPECT_EQ(QColor(img.pixel(x, row)), QColor(patternAt(screenX, screenY)))
                << "the snapshot keeps its scale, x " << x;
        }
    }
}

TEST_F(Lupe, EachShowTakesAFreshSnapshotAndASourceThatFailsKeepsTheOldOne)
{
    lupe->move(300, 200);
    lupe->show();
    EXPECT_EQ(grabs, 1);
    lupe->hide();
    EXPECT_EQ(grabs, 2) << "again when hidden";
    screen.fill(Qt::red);
    lupe->show();
    EXPECT_EQ(grabs, 3);
    EXPECT_EQ(QColor(painted().pixel(73, 65)), QColor(Qt::red));
    lupe->hide();

    lupe->SetSnapshotSource([] { return TScreenShot{}; });
    lupe->show();
    EXPECT_EQ(QColor(painted().pixel(73, 65)), QColor(Qt::red)) << "the former snapshot stays";
}

TEST_F(Lupe, DraggingFollowsTheMouseAlsoLeftOfTheWindow)
{
    lupe->move(400, 300);
    lupe->show();
    QTest::mousePress(lupe.get(), Qt::LeftButton, {}, QPoint(30, 40));
    // 100 pixels to the left: far beyond the grab point's distance from the edge.
    QMouseEvent moveLeft(QEvent::MouseMove, QPointF(-70, 40), QPointF(400 - 70, 340), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lupe.get(), &moveLeft);
    EXPECT_EQ(lupe->pos(), QPoint(300, 300));
    QMouseEvent moveDown(QEvent::MouseMove, QPointF(30, 60), QPointF(330, 360), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
    QApplication::sendEvent(lupe.get(), &moveDown);
    EXPECT_EQ(lupe->pos(), QPoint(300, 320));
    EXPECT_EQ(lupe->SourceRect().topLeft(), QPoint(300 + 24 + 26, 320 + 24 + 18)) << "the glass follows";
    QTest::mouseRelease(lupe.get(), Qt::LeftButton, {}, QPoint(30, 60));
    QMouseEvent after(QEvent::MouseMove, QPointF(80, 80), QPointF(380, 400), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(lupe.get(), &after);
    EXPECT_EQ(lupe->pos(), QPoint(300, 320)) << "no drag after the button is up";
}

TEST_F(Lupe, AnotherActiveWindowHidesItAndItStaysCreated)
{
    QWidget other;
    other.setGeometry(10, 10, 100, 100);
    other.show();
    lupe->move(300, 200);
    lupe->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lupe->isActiveWindow(); }));
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lupe->isVisible(); })) << "another window came to the front";
    lupe->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lupe->isActiveWindow(); }));
    EXPECT_TRUE(lupe->isVisible());
}

TEST_F(Lupe, NoSnapshotIsHeldBeforeTheFirstShow)
{
    // Created at start and hidden: no desktop-sized picture yet, and a
    // display change does not make one either.
    EXPECT_TRUE(lupe->Snapshot().Picture.isNull());
    QScreen* s = QGuiApplication::primaryScreen();
    emit s->geometryChanged(s->geometry());
    EXPECT_TRUE(lupe->Snapshot().Picture.isNull());
    EXPECT_EQ(grabs, 0);
    // The lens picture is drawn when the window first shows, not at the start.
    const auto* picture = lupe->findChild<QLabel*>(QStringLiteral("imgLupe"));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->pixmap().isNull());
    lupe->move(200, 150);
    lupe->show();
    EXPECT_EQ(grabs, 1);
    EXPECT_EQ(lupe->Snapshot().Picture.size(), desk.size());
    EXPECT_EQ(picture->pixmap().toImage().convertToFormat(LupePicture().format()), LupePicture());
}

TEST_F(Lupe, ADisplayChangeHidesItAndSizesTheSnapshotToTheDesktop)
{
    screen = QImage(10, 10, QImage::Format_RGB32);
    screen.fill(Qt::blue);
    lupe->move(300, 200);
    lupe->show();
    ASSERT_EQ(lupe->Snapshot().Picture.size(), QSize(10, 10));
    // What the platform reports when the resolution changes.
    QScreen* s = QGuiApplication::primaryScreen();
    emit s->geometryChanged(s->geometry());
    EXPECT_FALSE(lupe->isVisible());
    EXPECT_EQ(lupe->Snapshot().Picture.size(), desk.size());
}

TEST_F(Lupe, ItIsNeverShownOffEveryScreen)
{
    const QPoint places[] = {QPoint(-5000, -5000), QPoint(desk.right() + 400, 100), QPoint(100, desk.bottom() + 10)};
    for (const QPoint p : places) {
        lupe->move(p);
        lupe->show();
        const QPoint glassMiddle = lupe->pos() + QPoint(74, 65);
        EXPECT_NE(QGuiApplication::screenAt(glassMiddle), nullptr) << p.x() << "," << p.y();
        lupe->hide();
    }
    // A place partly off the screen is the user's choice and stays.
    lupe->move(-40, 10);
    lupe->show();
    EXPECT_EQ(lupe->pos(), QPoint(-40, 10));
}

TEST_F(Lupe, TheWindowIsShapedLikeTheLens)
{
    EXPECT_EQ(lupe->mask(), QRegion(LupeOutlineTable(), Qt::OddEvenFill));
    EXPECT_EQ(lupe->size(), QSize(176, 169));
    EXPECT_EQ(lupe->objectName(), QStringLiteral("frmLupe"));
    EXPECT_EQ(lupe->windowTitle(), QStringLiteral("Lupe"));
    EXPECT_EQ(lupe->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(lupe->windowFlags().testFlag(Qt::FramelessWindowHint));
}

// Without a grab of the screen (Wayland) the lens shows the program's own
// windows where they are, never itself.
TEST_F(Lupe, WithoutAScreenGrabTheProgramsOwnWindowsAreShown)
{
    QWidget page;
    page.setWindowFlags(Qt::FramelessWindowHint);
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(200, 30, 40));
    page.setPalette(pal);
    page.setGeometry(desk.left() + 300, desk.top() + 200, 120, 90);
    page.show();
    lupe->move(page.geometry().topLeft() + QPoint(20, 10));
    lupe->setVisible(true);
    QApplication::processEvents();

    const TScreenShot shot = GrabOwnWindows(lupe.get());
    ASSERT_FALSE(shot.Picture.isNull());
    EXPECT_EQ(shot.Picture.size(), desk.size());
    const auto at = [&](QPoint p) { return QColor(shot.Picture.pixel(p - shot.Origin)); };
    EXPECT_EQ(at(page.geometry().center()), QColor(200, 30, 40)) << "the window at its place";
    EXPECT_EQ(at(page.geometry().topLeft() + QPoint(60, 45)), QColor(200, 30, 40)) << "the lens is left out";
    EXPECT_EQ(at(desk.topLeft() + QPoint(5, 5)), QColor(96, 96, 104)) << "a plain background elsewhere";
    lupe->setVisible(false);
}

// The main window's magnifier button shows the one magnifier at zoom 2, up
// and left of the mouse (the mouse point taken in the highlighter button).
TEST_F(MainWindowTest, TheMagnifierButtonShowsTheLensNearTheMouse)
{
    TfrmLupe lupe;
    frmLupe = &lupe;
    int grabs = 0;
    lupe.SetSnapshotSource([&] {
        ++grabs;
        return TScreenShot{pattern(desktop()), desktop().topLeft()};
    });
    lupe.SetZoom(5);
    TTessolanF& w = open();
    w.move(60, 40);
    pump(50);
    const QPoint mouse(15, 12);
    QTest::mouseMove(w.LupeS, mouse);
    w.LastMouseX = mouse.x();
    w.LastMouseY = mouse.y();
    QTest::mouseClick(w.LupeS, Qt::LeftButton, {}, mouse);
    pump(50);
    EXPECT_TRUE(lupe.isVisible());
    EXPECT_EQ(lupe.Zoom(), 2.0);
    EXPECT_EQ(grabs, 1);
    EXPECT_EQ(lupe.pos(), w.MarkerS->mapToGlobal(mouse) - QPoint(134, 152));
    close();
    frmLupe = nullptr;
}

}  // namespace
