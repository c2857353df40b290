// The panes on a screen of scale factor 2 or 1.5 (the program runs once
// for each): the pictures are drawn at the screen's resolution, so the
// screen shows the picture's own pixels rather than the pane's enlarged.
#include "tests/windows/windowtesting.h"

#include "engine/pagepicture.h"
#include "engine/scannerinfo.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cmath>

namespace {

using windowtesting::MainWindowTest;

// What the X server shows of a widget, in screen pixels.
QImage onScreen(const QWidget* w)
{
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The share of pixels of the shown area that equal the bitmap's, over the
// bitmap's inside (the pane's marching frame runs along its edges). At a
// scale of 1.5 a pane pixel's edge may fall inside a screen pixel, and the
// window system rounds the pane's place: the best of the shifts by a pixel
// counts.
double sameShare(const QImage& shown, const QImage& bitmap, int margin)
{
    double best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int w = std::min(shown.width(), bitmap.width());
            const int h = std::min(shown.height(), bitmap.height());
            qint64 same = 0, all = 0;
            for (int y = margin; y < h - margin; ++y)
                for (int x = margin; x < w - margin; ++x) {
                    ++all;
                    same += shown.pixel(x + dx, y + dy) == bitmap.pixel(x, y) ? 1 : 0;
                }
            best = std::max(best, all ? double(same) / all : 0.0);
        }
    return best;
}

TEST_F(MainWindowTest, ThePanesShowThePictureAtTheScreensResolution)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    ASSERT_GT(scale, 1.2) << "this program runs with QT_SCALE_FACTOR set";
    TTessolanF& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(windowtesting::WhollyOnAScreen(w)) << "the pane is all on the screen";
    // A preview with more pixels than the screen shows of it.
    ScannerInfo->Resolutions[4][4] = TResolution{150, 150};
    w.VorschauscannenM->trigger();
    pump(100);
    const TDIB& picture = *ScanBitmapList->Pictures[0];
    ASSERT_GT(picture.DisplayWidth, 100);
    EXPECT_DOUBLE_EQ(picture.SourceBitmap.devicePixelRatio(), scale);
    EXPECT_EQ(picture.SourceBitmap.width(), static_cast<int>(std::ceil(picture.DisplayWidth * scale - 1e-9)));
    EXPECT_EQ(picture.SourceBitmap.height(), static_cast<int>(std::ceil(picture.DisplayHeight * scale - 1e-9)));

    // The screen shows the bitmap's pixels one for one.
    const int margin = static_cast<int>(std::ceil(3 * scale));
    ASSERT_EQ(picture.ScreenLeft, 0);
    ASSERT_EQ(picture.ScreenTop, 0);
    const QImage bitmap = picture.SourceBitmap.convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sameShare(onScreen(w.ScannerPB), bitmap, margin) > 0.98; }))
        << "share of the picture's pixels on the screen: " << sameShare(onScreen(w.ScannerPB), bitmap, margin);

    // The copy pane's thumbnail alike.
    w.OriginalKopie->setCurrentWidget(w.KopieS);
    w.OriginalKopieChange();
    pump(100);
    ASSERT_FALSE(ScanBitmapList->Thumbnails.empty());
    const QImage& thumbnail = ScanBitmapList->Thumbnails[0];
    EXPECT_DOUBLE_EQ(thumbnail.devicePixelRatio(), scale);
    const TRect tile = ScanBitmapList->CopyList->ToScreen(ScanBitmapList->CopyList->Tiles[0]);
    EXPECT_EQ(thumbnail.width(), static_cast<int>(std::ceil((tile.Right - tile.Left) * scale - 1e-9)));
}

}  // namespace
