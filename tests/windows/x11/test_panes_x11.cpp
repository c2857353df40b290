// The scanner and copy panes on a real X server: each pane is laid out in the
// frame around it at whatever size the window comes up or changes to, and
// the rulers on the frame measure the pane as it is now.
#include "tests/windows/windowtesting.h"

#include "engine/devicemodel.h"
#include "engine/druckerinfo.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

constexpr int kRulerMargin = 25;
constexpr int kA5 = 2;

// True when the side's pane lies in its frame inside the rulers' margins and
// fills the room between them in one direction.
bool paneFitsFrame(const TBasisInfo& side, const QWidget* sheet)
{
    const QRect pane = side.Pane->geometry();
    const QSize frame = side.Frame->size();
    const int right = pane.right() + 1 + kRulerMargin;
    const int bottom = pane.bottom() + 1 + kRulerMargin;
    return frame == sheet->size() && pane.topLeft() == QPoint(kRulerMargin, kRulerMargin) && right <= frame.width()
           && bottom <= frame.height() && (right == frame.width() || bottom == frame.height());
}

// The frame shows the rulers of the pane as it is now: what the side paints
// on a fresh box of the frame's size and kind, once the window has painted.
void expectCurrentRulers(ui::PaintBox* frame, const TBasisInfo& side, const char* when)
{
    ui::PaintBox fresh;
    fresh.resize(frame->size());
    ui::SetTag(&fresh, ui::Tag(frame));
    side.PaintRulers(&fresh);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->canvas() == fresh.canvas(); }))
        << when << ": the rulers of " << frame->objectName().toStdString() << " are stale";
}

void expectPanesFollowTheirFrames(TTessolanF& w, const char* when)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return paneFitsFrame(*ScannerInfo, w.OriginalS); }))
        << when << ": pane " << w.ScannerPB->width() << " x " << w.ScannerPB->height() << " in a frame of "
        << w.ScannerFrame->width() << " x " << w.ScannerFrame->height() << " on a sheet of " << w.OriginalS->width()
        << " x " << w.OriginalS->height();
    const QRect pane = w.ScannerPB->geometry();
    EXPECT_NEAR(ScannerInfo->GetWidth() * ScannerInfo->ScaleX, pane.width(), 1) << when;
    EXPECT_NEAR(ScannerInfo->GetHeight() * ScannerInfo->ScaleY, pane.height(), 1) << when;
    expectCurrentRulers(w.ScannerFrame, *ScannerInfo, when);
}

class Panes : public MainWindowTest {
protected:
    TTessolanF& openShown()
    {
        TTessolanF& w = open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        pump(50);
        return w;
    }
};

TEST_F(Panes, TheScannerPaneFitsItsFrameAtStart)
{
    TTessolanF& w = openShown();
    expectPanesFollowTheirFrames(w, "at start");
    // The copy pane, laid out on its hidden sheet, fits once it shows.
    w.OriginalKopie->setActivePage(w.KopieS);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paneFitsFrame(*DruckerInfo, w.KopieS); }));
}

TEST_F(Panes, TheScannerPaneFitsItsFrameAfterARestartWithALargeWindow)
{
    WriteRegRect(TRect{100, 80, 1300, 980}, QStringLiteral("TessolanF"));
    TTessolanF& w = openShown();
    ASSERT_EQ(w.size(), QSize(1200, 900));
    expectPanesFollowTheirFrames(w, "after a restart at 1200 x 900");
    EXPECT_GT(w.ScannerPB->height(), 600) << "the bed fills the large pane";
}

TEST_F(Panes, BothFramesOfABookCopyLieOnThePane)
{
    TTessolanF& w = openShown();
    const int row = w.OriginalFormatC->findData(kA5);
    ASSERT_GE(row, 0);
    w.OriginalFormatC->setCurrentIndex(row);
    emit w.OriginalFormatC->activated(row);
    w.BuchkopieC->click();
    ASSERT_EQ(ScanBitmapList->OriginalList->TileCount(), 2);
    expectPanesFollowTheirFrames(w, "after book copy");
    for (const TRect& tile : ScanBitmapList->OriginalList->Tiles) {
        const TRect r{static_cast<std::int32_t>(tile.Left * ScannerInfo->ScaleX),
                      static_cast<std::int32_t>(tile.Top * ScannerInfo->ScaleY),
                      static_cast<std::int32_t>(tile.Right * ScannerInfo->ScaleX),
                      static_cast<std::int32_t>(tile.Bottom * ScannerInfo->ScaleY)};
        EXPECT_LE(r.Right, w.ScannerPB->width() + 1);
        EXPECT_LE(r.Bottom, w.ScannerPB->height() + 1);
    }
}

TEST_F(Panes, TheRulersFollowThePaneWhenAPictureArrivesAndTheWindowChanges)
{
    TTessolanF& w = openShown();
    // The preview runs to its end inside the menu command.
    w.VorschauscannenM->trigger();
    ASSERT_EQ(w.Scanning, 0);
    expectPanesFollowTheirFrames(w, "after a preview");
    w.resize(w.width() + 150, w.height() + 90);
    expectPanesFollowTheirFrames(w, "after the window grew");
    w.OriginalKopie->setActivePage(w.KopieS);
    w.resize(w.width() - 100, w.height() - 60);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paneFitsFrame(*DruckerInfo, w.KopieS); }));
    w.OriginalKopie->setActivePage(w.OriginalS);
    expectPanesFollowTheirFrames(w, "after the window shrank on the other sheet");
}

}  // namespace
