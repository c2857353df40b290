// The scanner panel: identity, hand-over and ownership of pictures, the
// fitted picture and the selection frame with the mouse, and the three
// acquisitions against SANE's test backend.
#include "twain/twainpanel.h"

#include "twain/twainacquire.h"

#include "tests/twain/twaintesting.h"

#include "platform/win/dib.h"
#include "platform/win/numtext.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace twaintesting;

namespace {

// Tests the panel as a widget, with pictures and mouse events sent straight to it, and as a
// scanner front end, with whole scans from a real or a scripted source. The acquire calls return
// when the scan is over, so whatever has to happen meanwhile, such as a click in the source's
// dialog, is prepared before the call. Pictures arrive through OnAcquired. With ReleaseHandle off
// they belong to the receiver, a part that Collector plays.
constexpr double kPanelBedInches = 300.0 / 25.4;

void SetUpAsTheScannerModel(TTwainPanel& p)
{
    p.ShowBitmap = false;
    p.TwainDisable = CloseAll;
    p.TransferMode = twnativemode;
    // Collector::attach switches this off again, so it has to be called after this function. In
    // the other order the panel and the collector would both free the same blocks.
    p.ReleaseHandle = true;
    p.SilentScan = false;
    p.AutoTerminate = true;
    p.BevelOuter = false;
    p.TwainInitParams.VersionMajor = 1;
    p.TwainInitParams.VersionLang = german;
    p.TwainInitParams.VersionCountry = Germany;
    p.TwainInitParams.Manufacturer = QStringLiteral("Quorvex");
    p.TwainInitParams.ProductFamily = QStringLiteral("Fennaro Reihe");
    p.TwainInitParams.ProductName = QStringLiteral("Tessolan 2000");
    // Has to stay last. This switch builds the application identity from the parameters above, and
    // changes to them after that have no effect.
    p.SetShowSelectionFrame(false);
}

// Plays the copy engine: owns every handle it is given.
struct Collector {
    std::vector<TDibHandle> handles;
    std::vector<bool> busy;
    // In these tests the collector is declared after the panel and is destroyed before it. The
    // panel's DibHandle may then still name a freed block, so it must not be used from there on.
    ~Collector()
    {
        for (TDibHandle h : handles)
            GlobalFree(h);
    }
    void attach(TTwainPanel& p)
    {
        p.ReleaseHandle = false;
        p.OnAcquired = [this](TTwainPanel* sender) {
            handles.push_back(sender->DibHandle);
            // Busy is noted at the moment of delivery, because it is cleared again by the time
            // Acquire returns.
            busy.push_back(sender->Capabilities().Busy);
        };
    }
};

// Delivers the event before returning, so the panel can be checked on the next line. A release
// reports no button as still held, as Qt does for a real one.
void Send(QWidget& w, QEvent::Type type, int x, int y)
{
    QMouseEvent e(type, QPointF(x, y), QPointF(x, y), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// A move with no button held. It makes the panel work out what lies under the pointer, so the
// tests call it before a press, as a real pointer would arrive first.
void Hover(QWidget& w, int x, int y)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// Hands over a picture by the same event a transfer uses, and does so synchronously. The panel has
// to leave wParam at 0, also when there was no picture.
void Deliver(TTwainPanel& p, TDibHandle h)
{
    TImageTransferredEvent e(h);
    QCoreApplication::sendEvent(&p, &e);
    EXPECT_EQ(e.wParam, 0u);
}

class Panel : public TwainTest {};

}  // namespace

TEST_F(Panel, IdentityIsBuiltOnceFromTheParameters)
{
    TTwainPanel p;
    EXPECT_TRUE(p.IdentityPending);
    // 40 characters, set before the identity is built. The field keeps the first 32 of them, as
    // checked below.
    p.TwainInitParams.VersionInfo = QStringLiteral("0123456789012345678901234567890123456789");
    SetUpAsTheScannerModel(p);  // its frame switch builds the identity
    EXPECT_FALSE(p.IdentityPending);
    p.InitIdentity();
    EXPECT_FALSE(p.IdentityPending);
    EXPECT_EQ(AppIdentity.Version.MajorNum, 1);
    EXPECT_EQ(AppIdentity.Version.Language, 6);
    EXPECT_EQ(AppIdentity.Version.Country, 49);
    EXPECT_EQ(AppIdentity.ProtocolMajor, 1);
    EXPECT_EQ(AppIdentity.ProtocolMinor, 7);
    const TW_UINT32 groups = AppIdentity.SupportedGroups;
    // Control is group 1 and image is group 2, which together give 3.
    EXPECT_EQ(groups, 3u);
    EXPECT_STREQ(AppIdentity.ProductFamily, "Fennaro Reihe");
    EXPECT_EQ(std::string(AppIdentity.Version.Info), "01234567890123456789012345678901");
    // The handle is the address of the panel's QWidget part, so the cast goes through QWidget
    // first to compare the same address.
    EXPECT_EQ(ParentWindow, reinterpret_cast<TW_HANDLE>(static_cast<QWidget*>(&p)));
    p.TwainInitParams.ProductName = QStringLiteral("Other");
    p.InitIdentity();
    EXPECT_STREQ(AppIdentity.ProductName, "Tessolan 2000") << "later changes have no effect";
    // Listed in the order of the enumeration and indexed by its values, so a country added there
    // needs its code at the same place here.
    const TW_UINT16 codes[] = {45, 31, 6, 2, 358, 33, 49, 354, 39, 47, 351, 34, 46, 1};
    for (int c = Danemark; c <= USA; ++c)
        EXPECT_EQ(TwainCountryCode(static_cast<TTwainCountry>(c)), codes[c]);
}

// Code 0 is the inside, 1 the outside, 2 to 5 are left, right, top and bottom, and 6 to 9 the
// corners from upper left to lower right. A side counts along its whole line, so (10,100) hits the
// left one although the frame ends at 40.
TEST_F(Panel, HitCodesOfTheSelection)
{
    TTwainPanel p;
    p.Selection = {10, 10, 50, 40};
    const struct {
        int x, y, code;
    } rows[] = {{30, 20, 0}, {10, 10, 6}, {50, 10, 7}, {10, 40, 8}, {50, 40, 9},
                {10, 100, 2}, {50, 0, 3}, {20, 10, 4}, {30, 40, 5}, {5, 5, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(p.SelectionHitTest(r.x, r.y), r.code) << r.x << "," << r.y;
    // A frame without width has nothing to grab, so even its former corners count as outside.
    p.Selection = {10, 10, 10, 40};
    for (const auto& r : rows)
        EXPECT_EQ(p.SelectionHitTest(r.x, r.y), 1);
}

TEST_F(Panel, PicturesAreFittedIntoTheInnerRectangle)
{
    TTwainPanel p;
    p.BevelOuter = false;
    p.resize(100, 100);
    const struct {
        int w, h;
        // The picture keeps its proportions: 400 by 200 shrinks to a quarter and becomes 100 by
        // 50. Without a size there are no proportions to keep, and the whole inner rectangle is
        // used.
        TSelectionRect rect;
    } rows[] = {{400, 200, {0, 0, 100, 50}}, {200, 400, {0, 0, 50, 100}}, {0, 0, {0, 0, 100, 100}}};
    for (const auto& r : rows) {
        p.DibBmpWidth = r.w;
        p.DibBmpHeight = r.h;
        p.LayoutPicture();
        EXPECT_EQ(p.PictureRect.Right, r.rect.Right) << r.w << "x" << r.h;
        EXPECT_EQ(p.PictureRect.Bottom, r.rect.Bottom) << r.w << "x" << r.h;
        EXPECT_EQ(p.DisplayBitmap.width(), r.rect.Right);
        EXPECT_EQ(p.DisplayBitmap.height(), r.rect.Bottom);
    }
    // Both bevels of width 3 take 6 from every side.
    p.BevelOuter = p.BevelInner = true;
    p.BevelWidth = 3;
    // 6 goes on the left and on the right: 100 - 2 * 6 = 88.
    EXPECT_EQ(p.InnerWidth(), 88);
    EXPECT_EQ(p.InnerRect().Left, 6);
}

// Who frees a picture is settled when it arrives, by the state of ReleaseHandle at that moment.
// Later changes of the switch do not alter it, and the blocks a to f try both orders.
TEST_F(Panel, AHandedOverPictureIsDrawnAndOwnedByWhoeverTookIt)
{
    TTwainPanel p;
    p.BevelOuter = false;
    p.resize(100, 100);
    int fired = 0;
    p.OnAcquired = [&](TTwainPanel*) { ++fired; };

    // ReleaseHandle set: the second picture frees the first.
    p.ReleaseHandle = true;
    const TDibHandle a = dib::Allocate(40, 20, 24), b = dib::Allocate(20, 40, 8);
    {
        auto* px = static_cast<std::uint8_t*>(GlobalLock(a));
        // The pixels start behind the 40-byte header, as 24-bit pictures have no palette. A row is
        // 40 * 3 = 120 bytes, already a multiple of 4, so there is no padding to count.
        std::memset(px + 40, 0xff, 40 * 20 * 3);  // white
        GlobalUnlock(a);
    }
    Deliver(p, a);
    EXPECT_EQ(p.DibHandle, a);
    EXPECT_EQ(p.DibBmpWidth, 40);
    EXPECT_EQ(p.DibBmpHeight, 20);
    // Small pictures are enlarged too: 40 by 20 grows by 2.5 to fill the width of 100.
    ASSERT_EQ(p.DisplayBitmap.size(), QSize(100, 50));
    EXPECT_EQ(p.DisplayBitmap.pixel(50, 25), qRgb(255, 255, 255));
    Deliver(p, b);
    EXPECT_FALSE(win::IsLiveBlock(a));
    EXPECT_EQ(fired, 2);
    Deliver(p, 0);
    EXPECT_EQ(fired, 2) << "no picture, no event";
    EXPECT_EQ(p.DibHandle, b);

    // ReleaseHandle clear: both stay, and switching it on later frees nothing handed over.
    p.ReleaseHandle = false;
    const TDibHandle c = dib::Allocate(4, 4, 8), d = dib::Allocate(4, 4, 8);
    Deliver(p, c);
    EXPECT_FALSE(win::IsLiveBlock(b)) << "b arrived while the panel kept its pictures: nobody else holds it";
    Deliver(p, d);
    EXPECT_TRUE(win::IsLiveBlock(c));
    p.ReleaseHandle = true;
    const TDibHandle e = dib::Allocate(4, 4, 8);
    Deliver(p, e);
    EXPECT_TRUE(win::IsLiveBlock(d)) << "d belongs to its receiver";
    // c and d were handed over while the switch was off, so the test, as their receiver, frees
    // them.
    GlobalFree(c);
    GlobalFree(d);

    // An exception in the receiver does not escape the event.
    p.OnAcquired = [](TTwainPanel*) { throw std::runtime_error("receiver failed"); };
    const TDibHandle f = dib::Allocate(4, 4, 8);
    Deliver(p, f);
    EXPECT_EQ(p.DibHandle, f);
    // e arrived with the switch on and was the panel's to free. That has to happen even though the
    // handler throws.
    EXPECT_FALSE(win::IsLiveBlock(e));
}

TEST_F(Panel, TheSelectionFrameFollowsTheMouse)
{
    TTwainPanel p;
    p.BevelOuter = false;
    p.resize(200, 200);
    // The picture has exactly the width of the panel, so it is shown at its own size and mouse
    // positions are picture positions.
    const TDibHandle pic = dib::Allocate(200, 100, 8);
    p.ReleaseHandle = true;
    Deliver(p, pic);
    ASSERT_EQ(p.PictureRect.Right, 200);
    ASSERT_EQ(p.PictureRect.Bottom, 100);

    // A press outside the picture starts nothing.
    Hover(p, 150, 150);
    Send(p, QEvent::MouseButtonPress, 150, 150);
    EXPECT_FALSE(p.Dragging);

    // Drawn from lower right to upper left: the edges stay as drawn.
    Hover(p, 120, 80);
    Send(p, QEvent::MouseButtonPress, 120, 80);
    EXPECT_TRUE(p.Dragging);
    Send(p, QEvent::MouseMove, 60, 30);
    Send(p, QEvent::MouseButtonRelease, 40, 20);
    EXPECT_FALSE(p.Dragging);
    // The end point is that of the release, (40, 20), and not of the last move at (60, 30).
    EXPECT_EQ(p.Selection.Left, 120);
    EXPECT_EQ(p.Selection.Top, 80);
    EXPECT_EQ(p.Selection.Right, 40);
    EXPECT_EQ(p.Selection.Bottom, 20);

    // The left side dragged past the right one: the pair is reordered on release.
    p.Selection = {40, 20, 120, 80};
    Hover(p, 40, 50);
    EXPECT_EQ(p.HitMode, 2);
    EXPECT_EQ(p.cursor().shape(), Qt::SizeHorCursor);
    Send(p, QEvent::MouseButtonPress, 40, 50);
    Send(p, QEvent::MouseMove, 150, 50);
    // While the button is held the edges may cross, here 150 against 120. The release puts them in
    // order.
    EXPECT_EQ(p.Selection.Left, 150);
    Send(p, QEvent::MouseButtonRelease, 150, 50);
    EXPECT_EQ(p.Selection.Left, 120);
    EXPECT_EQ(p.Selection.Right, 150);

    // Moved against the picture's left edge: the width is kept, the frame stops.
    p.Selection = {40, 20, 120, 80};
    Hover(p, 60, 50);
    EXPECT_EQ(p.HitMode, 0);
    Send(p, QEvent::MouseButtonPress, 60, 50);
    Send(p, QEvent::MouseMove, 30, 50);
    // The pointer went from 60 to 30, so both sides move by 30: 40 becomes 10 and 120 becomes 90.
    EXPECT_EQ(p.Selection.Left, 10);
    EXPECT_EQ(p.Selection.Right, 90);
    // Another 25 to the left would put the left side at -15. The step is dropped as a whole, so
    // the frame stays at 10 instead of moving up to 0.
    Send(p, QEvent::MouseMove, 5, 50);
    EXPECT_EQ(p.Selection.Left, 10) << "the frame stops at the edge";
    EXPECT_EQ(p.Selection.Right - p.Selection.Left, 80);
    // The grip keeps the place it slid to: back right by 15, the frame follows by 15.
    Send(p, QEvent::MouseMove, 20, 50);
    EXPECT_EQ(p.Selection.Left, 25);
    Send(p, QEvent::MouseButtonRelease, 20, 50);
    EXPECT_EQ(p.Selection.Right - p.Selection.Left, 80);

    // Painting with a frame does not fail on the offscreen platform.
    p.ShowBitmap = true;
    p.SetShowSelectionFrame(true);
    QImage shot = p.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(Panel, AcquireDeliversEveryPictureOnceAsAHandleTheReceiverOwns)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    Collector collector;
    collector.attach(p);
    p.SilentScan = true;
    TTwainCapabilities& caps = p.Capabilities();
    caps.RefreshAllCapabilities();
    // A very low resolution keeps the pictures small and the ten transfers short.
    ASSERT_EQ(caps.SetXResolution(10), crOk);
    ASSERT_EQ(caps.SetFeederEnabled(true), crOk);
    // A full refresh does not read the indicators. They need a read of their own before the set,
    // which sends the item type last read.
    caps.RefreshIndicators();
    ASSERT_EQ(caps.SetIndicators(false), crOk);
    p.Acquire();
    // With the feeder selected the backend delivers ten pages. The test stops here if the number
    // is wrong, as back() below needs at least one entry.
    ASSERT_EQ(collector.handles.size(), 10u);
    for (bool b : collector.busy)
        EXPECT_TRUE(b);
    EXPECT_FALSE(caps.Busy);
    // The panel still names the last picture, although the block now belongs to the collector.
    EXPECT_EQ(p.DibHandle, collector.handles.back());
    EXPECT_FALSE(TWIsDSOpen());
    for (TDibHandle h : collector.handles)
        EXPECT_TRUE(win::IsLiveBlock(h));
}

// No source is installed, so nothing would ever send the message that ends a scan. Acquire has to
// notice that and return without waiting.
TEST_F(Panel, AcquireWithoutSourceReturnsAtOnce)
{
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    Collector collector;
    collector.attach(p);
    p.SilentScan = true;
    p.Acquire();
    EXPECT_TRUE(collector.handles.empty());
    EXPECT_FALSE(p.Capabilities().Busy);
    EXPECT_EQ(p.AcquirePreview(), 0) << "the preview starts and finds nothing";
    EXPECT_EQ(p.AcquireSelection(), crBusy) << "resolutions refused twice";
}

TEST_F(Panel, AStartThatCannotEnableClosesTheSource)
{
    Script script;
    script.answer = [](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) -> std::optional<TW_UINT16> {
        if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS)
            return TWRC_FAILURE;
        return std::nullopt;
    };
    installScript(script);
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    // Switched off so that AutoTerminate cannot be what closes the source. The close checked below
    // must come from the failed start.
    p.AutoTerminate = false;
    p.SilentScan = true;
    p.Acquire();
    EXPECT_FALSE(TWIsDSOpen());
    EXPECT_FALSE(p.Capabilities().Busy);
}

TEST_F(Panel, ACancelledScanLeavesNoOldPicture)
{
    Script script;
    script.answer = [](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16, TW_MEMREF) -> std::optional<TW_UINT16> {
        if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER)
            return TWRC_CANCEL;
        return std::nullopt;
    };
    installScript(script);
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    Collector collector;
    collector.attach(p);
    p.SilentScan = true;
    // Gives the panel a picture from an earlier scan, already owned by the collector, so that
    // there is something to forget.
    Deliver(p, dib::Allocate(4, 4, 8));
    ASSERT_EQ(collector.handles.size(), 1u);
    // Announces a picture at once. The transfer that follows is answered with cancel, so the scan
    // ends without one.
    script.nextEvent = MSG_XFERREADY;
    p.Acquire();
    EXPECT_EQ(collector.handles.size(), 1u);
    EXPECT_EQ(p.DibHandle, 0u);
    EXPECT_TRUE(win::IsLiveBlock(collector.handles[0])) << "the receiver's block is not the panel's to free";
    EXPECT_FALSE(TWIsDSMOpen());
}

TEST_F(Panel, PreviewScansTheWholeBedAndPutsTheResolutionBack)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    Collector collector;
    collector.attach(p);
    // SilentScan is still off from the common set-up, and the preview is refused before anything
    // is scanned.
    EXPECT_EQ(p.AcquirePreview(), crBusy) << "only without the source's dialog";
    EXPECT_TRUE(collector.handles.empty());

    p.SilentScan = true;
    TTwainCapabilities& caps = p.Capabilities();
    caps.RefreshAllCapabilities();
    // Differs from the 50 of the preview, so the check after the scan can tell a restored
    // resolution from one left behind.
    ASSERT_EQ(caps.SetXResolution(25), crOk);
    caps.RefreshIndicators();
    ASSERT_EQ(caps.SetIndicators(false), crOk);
    // A selection made on the old picture means nothing on the new one, so the preview has to
    // clear it.
    p.Selection = {1, 1, 5, 5};
    EXPECT_EQ(p.AcquirePreview(), crOk);
    ASSERT_EQ(collector.handles.size(), 1u);
    // The whole bed at the larger of the range's minimum (1) and 50 dots per inch.
    const std::int32_t expected = win::NearestInt32(kPanelBedInches * 50).value();
    // 11.811 inches at 50 dots are 590.55, rounded to 591. One millimetre is about two dots here,
    // which is the slack left for the source's own rounding.
    EXPECT_NEAR(p.DibBmpWidth, expected, 2);
    EXPECT_NEAR(p.DibBmpHeight, expected, 2);
    EXPECT_TRUE(p.Selection.empty());
    EXPECT_NEAR(caps.Frame.Right, kPanelBedInches, 0.02);
    EXPECT_FALSE(TWIsDSOpen()) << "AutoTerminate closes the source";
    caps.RefreshXResolution();
    EXPECT_DOUBLE_EQ(caps.GetXResolutionRange().CurrentValue, 25) << "put back";

    // A fixed preview resolution, kept afterwards.
    caps.UseFixedPreviewResolution = true;
    // The fixed value replaces the computed 50, so the bed comes out at 11.811 * 20, about 236
    // dots. With KeepResolution on, the 20 stays in the source afterwards.
    caps.PreviewResolution = 20;
    caps.KeepResolution = true;
    EXPECT_EQ(p.AcquirePreview(), crOk);
    ASSERT_EQ(collector.handles.size(), 2u);
    EXPECT_NEAR(p.DibBmpWidth, kPanelBedInches * 20, 2);
    caps.RefreshXResolution();
    EXPECT_DOUBLE_EQ(caps.GetXResolutionRange().CurrentValue, 20);
}

TEST_F(Panel, SelectionScanMapsTheFrameOntoTheBed)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    p.resize(200, 200);
    Collector collector;
    collector.attach(p);
    p.SilentScan = true;
    p.SetShowSelectionFrame(true);
    TTwainCapabilities& caps = p.Capabilities();
    caps.RefreshAllCapabilities();
    caps.RefreshIndicators();
    ASSERT_EQ(caps.SetIndicators(false), crOk);
    caps.UseFixedPreviewResolution = true;
    // The preview only has to supply a picture to select on, so a coarse and quick one is enough.
    caps.PreviewResolution = 10;
    ASSERT_EQ(p.AcquirePreview(), crOk);
    ASSERT_EQ(collector.handles.size(), 1u);
    ASSERT_EQ(p.DisplayBitmap.size(), QSize(200, 200)) << "the square bed fills the panel";

    // The left half of the top quarter, at 20 dots per inch.
    caps.UseFixedPreviewResolution = false;
    ASSERT_EQ(caps.SetXResolution(20), crOk);
    // 100 of 200 pixels are half the bed's width and 50 of 200 a quarter of its height. At 20 dots
    // per inch that makes about 118 by 59 dots.
    p.Selection = {0, 0, 100, 50};
    EXPECT_EQ(p.AcquireSelection(), crOk);
    ASSERT_EQ(collector.handles.size(), 2u);
    EXPECT_NEAR(p.DibBmpWidth, kPanelBedInches / 2 * 20, 2);
    EXPECT_NEAR(p.DibBmpHeight, kPanelBedInches / 4 * 20, 2);
    EXPECT_TRUE(p.Selection.empty());
    EXPECT_FALSE(caps.Frame.Enabled) << "the user draws the frame";

    // With no selection the frame as set is scanned.
    p.EnableScanFrame();
    // The edge setters refuse everything while the frame is off, as it was after the last scan, so
    // EnableScanFrame had to come first.
    caps.Frame.SetLeft(1);
    caps.Frame.SetTop(1);
    caps.Frame.SetRight(3);
    caps.Frame.SetBottom(2);
    // Brings the switch back in line with the shown selection frame. The edges set above stay and
    // are what the next scan uses.
    p.SyncScanFrameEnabled();
    EXPECT_EQ(p.AcquireSelection(), crOk);
    ASSERT_EQ(collector.handles.size(), 3u);
    // From 1 to 3 inches across and 1 to 2 down, at 20 dots per inch: 40 by 20.
    EXPECT_NEAR(p.DibBmpWidth, 40, 1);
    EXPECT_NEAR(p.DibBmpHeight, 20, 1);
}

namespace {

// Finds a dialog by its object name. The check for visibility skips one that is closed but not yet
// destroyed, and nullptr means none is shown.
QWidget* TopLevel(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

// Clicks a button of the source's dialog once it is there, from inside the
// panel's loop; gives up after a bound, and at the latest with the test.
std::unique_ptr<testsupport::Poll> ClickWhenShown(const char* button, int afterMs = 0)
{
    // The caller has to keep the returned object until the scan is over, because the polling ends
    // when it is destroyed. The name is captured as a bare pointer, so it has to be a string
    // literal or live as long.
    return std::make_unique<testsupport::Poll>(
        [button] {
            // The dialog appears some time after Acquire starts, so a missing dialog or button
            // means trying again. The poll counts as done once the button has been clicked.
            QWidget* ui = TopLevel("TwainSourceUI");
            auto* b = ui ? ui->findChild<QAbstractButton*>(QLatin1String(button)) : nullptr;
            if (b)
                b->click();
            return b != nullptr;
        },
        200, afterMs);
}

}  // namespace

// The source's dialog queues its messages; only the loop's own offers bring
// them to the panel, and no event waits for them.
TEST_F(Panel, TheSourceDialogScansFromInsideTheLoop)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    Collector collector;
    collector.attach(p);
    TTwainCapabilities& caps = p.Capabilities();
    caps.RefreshAllCapabilities();
    ASSERT_EQ(caps.SetXResolution(10), crOk);
    caps.RefreshIndicators();
    ASSERT_EQ(caps.SetIndicators(false), crOk);
    // Has to be set up before Acquire, which does not return until the dialog is finished with.
    auto scan = ClickWhenShown("ScanButton");
    p.Acquire();
    EXPECT_TRUE(scan->done());
    EXPECT_EQ(collector.handles.size(), 1u);
    // CloseAll from the common set-up closes the manager too, so the second Acquire below has to
    // open everything again.
    EXPECT_FALSE(TWIsDSMOpen());
    EXPECT_FALSE(caps.Busy);

    auto close = ClickWhenShown("CloseButton");
    p.Acquire();
    EXPECT_TRUE(close->done());
    EXPECT_EQ(collector.handles.size(), 1u) << "closed without a scan";
    EXPECT_FALSE(TWIsDSOpen());
}

TEST_F(Panel, TheQuitOfTheApplicationEndsTheLoop)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    p.TwainDisable = NotAccept;  // the source would wait for ever
    p.SilentScan = true;
    // Fires inside the loop that Acquire runs. The scan has no other end here, so Acquire can
    // return only by noticing this quit.
    QTimer::singleShot(50, &p, [] { QCoreApplication::exit(0); });
    p.Acquire();
    EXPECT_FALSE(p.Capabilities().Busy);
    EXPECT_FALSE(TWIsDSOpen()) << "AutoTerminate closes the source";
    // The quit stays in force for every later event loop of the process
    // until the application's own loop has run: let that run and end, so the
    // tests after this one get working loops.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(Panel, TheChosenSourceIsAppliedBeforeEveryUseOfTheCache)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    QStringList names;
    p.Capabilities().GetSourceNames(names);
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(p.Capabilities().SelectSourceByName(QStringLiteral("noname frontend-tester #2")), crOk);
    SourceIdentity = TW_IDENTITY{};  // as a close of the source leaves it
    // The global identity is empty now, so the refresh has to put the cached choice back before it
    // opens a source. Otherwise the name checked below could not be the second one.
    p.Capabilities().RefreshUnits();
    EXPECT_STREQ(SourceIdentity.ProductName, "Noname frontend-tester #2");
    EXPECT_TRUE(TWIsDSOpen());
    EXPECT_EQ(p.Capabilities().GetUnitsName(), QStringLiteral("Inch"));
}

TEST_F(Panel, SelectSourceWithAnEnabledSourceChangesNothing)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    p.InitIdentity();
    // Enables the source directly, past the panel, so that SelectSource finds it in use.
    ASSERT_TRUE(TWAcquire(0, 0, 0));
    const TW_UINT32 id = SourceIdentity.Id;
    p.SelectSource();
    // No selection dialog may open, and the source must stay enabled with the same identity.
    EXPECT_EQ(TopLevel("TwainSelectSource"), nullptr);
    EXPECT_TRUE(TWIsDSEnabled());
    EXPECT_EQ(TW_UINT32(SourceIdentity.Id), id);
}

// The source's dialog is open and idle, so nothing but the posted events gives the loop work. All
// five have to arrive while it waits.
TEST_F(Panel, NoEventIsHeldBackWhileTheLoopRuns)
{
    installReal();
    TTwainPanel p;
    SetUpAsTheScannerModel(p);
    p.SilentScan = false;
    int delivered = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::User)
                ++*n;
            return QObject::event(e);
        }
    } counter(&delivered);
    // Timers with the test's objects as context: should the loop end early,
    // they die with the test instead of firing inside a later one.
    QTimer::singleShot(20, &counter, [&counter] {
        // Posted events wait in the queue and are deleted by it after delivery, so they are made
        // with new.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    });
    // Closed once the events arrived, or after a second without them.
    int ticks = 0;
    testsupport::Poll close([&] {
        QWidget* ui = TopLevel("TwainSourceUI");
        // Tries are counted only while the dialog is shown and events are missing. At the
        // hundredth the dialog is closed anyway, so events held back show up as a wrong count and
        // not as a test that hangs.
        if (!ui || (delivered < 5 && ++ticks < 100))
            return false;
        ui->findChild<QAbstractButton*>(QStringLiteral("CloseButton"))->click();
        return true;
    });
    p.Acquire();
    EXPECT_TRUE(close.done());
    EXPECT_EQ(delivered, 5);
    EXPECT_FALSE(TWIsDSOpen());
}

namespace {

// A flatbed of 8.5 x 11 inches with a resolution range of 75 to 1200 that
// refuses frames wider than a limit.
struct BedSource {
    TW_UINT16 units = TWUN_INCHES;
    // The largest right edge that a layout set may have, in inches.
    double acceptUpTo = 8.5;
    // Each capability set with its decoded value, in order of arrival.
    std::vector<std::pair<TW_UINT16, double>> sets;
    // Every frame that was asked for, including the refused ones, so its size is the number of
    // attempts.
    std::vector<TW_FRAME> frames;
    int resets = 0;
    // The frame now in force, from the last accepted set or the last reset.
    TW_FRAME current{};

    static HGLOBAL Container(const std::vector<std::uint8_t>& bytes)
    {
        const HGLOBAL h = GlobalAlloc(GHND, bytes.size());
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
        return h;
    }
    static std::vector<std::uint8_t> One(TW_UINT16 type, TW_UINT32 item)
    {
        std::vector<std::uint8_t> b(6);
        std::memcpy(b.data(), &type, 2);
        std::memcpy(b.data() + 2, &item, 4);
        return b;
    }
    // A range is 2 bytes of type and five items of 4, so 22 in all: minimum, maximum, step,
    // default and current value. The step is fixed at 1, and the same number serves as default and
    // current.
    static std::vector<std::uint8_t> Range(double min, double max, double cur)
    {
        std::vector<std::uint8_t> b(22);
        const TW_UINT16 type = TWTY_FIX32;
        const TW_UINT32 v[5] = {dsmtesting::Fix32Item(min), dsmtesting::Fix32Item(max), dsmtesting::Fix32Item(1),
                                dsmtesting::Fix32Item(cur), dsmtesting::Fix32Item(cur)};
        std::memcpy(b.data(), &type, 2);
        std::memcpy(b.data() + 2, v, 20);
        return b;
    }

    std::optional<TW_UINT16> answer(Script& script, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS) {
            // Enabling the source makes one picture ready at once, so each scan ends by itself
            // after a single transfer.
            script.pending = 1;
            script.nextEvent = MSG_XFERREADY;
            return TWRC_SUCCESS;
        }
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
            auto* cap = static_cast<TW_CAPABILITY*>(data);
            if (msg == MSG_SET) {
                const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer));
                TW_UINT16 type;
                TW_UINT32 item;
                std::memcpy(&type, p, 2);
                std::memcpy(&item, p + 2, 4);
                GlobalUnlock(cap->hContainer);
                // Items that are not FIX32 are read as signed 16 bits, so a transfer count of
                // 0xffff is noted as -1.
                sets.emplace_back(cap->Cap, type == TWTY_FIX32 ? dsmtesting::Fix32Value(item)
                                                               : static_cast<double>(static_cast<TW_INT16>(item)));
                return TWRC_SUCCESS;
            }
            std::vector<std::uint8_t> c;
            TW_UINT16 con = TWON_ONEVALUE;
            switch (cap->Cap) {
            case ICAP_UNITS:
                c = One(TWTY_UINT16, units);
                break;
            case ICAP_PHYSICALWIDTH:
                c = One(TWTY_FIX32, dsmtesting::Fix32Item(8.5));
                break;
            case ICAP_PHYSICALHEIGHT:
                c = One(TWTY_FIX32, dsmtesting::Fix32Item(11));
                break;
            case ICAP_XRESOLUTION:
            case ICAP_YRESOLUTION:
                // A read gives 300 whatever was set before. That is the value the preview finds
                // and has to put back, and the list of sets is what shows the steps in between.
                c = Range(75, 1200, 300);
                con = TWON_RANGE;
                break;
            case CAP_XFERCOUNT:
                c = One(TWTY_INT16, 0xffff);
                break;
            default:
                // Capabilities not listed above count as unsupported, the feeder among them.
                return TWRC_FAILURE;
            }
            cap->ConType = con;
            cap->hContainer = Container(c);
            return TWRC_SUCCESS;
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) {
            auto* l = static_cast<TW_IMAGELAYOUT*>(data);
            if (msg == MSG_SET) {
                frames.push_back(l->Frame);
                // FIX32 cannot hold 8.49 exactly, so a small margin keeps a frame right at the
                // limit from being refused. A refused frame leaves current untouched.
                if (Fix32ToFloat(l->Frame.Right) > acceptUpTo + 1e-4)
                    return TWRC_FAILURE;
                current = l->Frame;
            } else if (msg == MSG_RESET) {
                ++resets;
                current = TW_FRAME{FloatToFix32(0), FloatToFix32(0), FloatToFix32(8.5), FloatToFix32(11)};
            }
            l->Frame = current;
            return TWRC_SUCCESS;
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER) {
            *static_cast<TW_HANDLE*>(data) = dib::Allocate(8, 11, 8);
            return TWRC_XFERDONE;
        }
        return std::nullopt;
    }
};

}  // namespace

// The preview asks for the whole bed, then for 0.01 and 0.1 inch less, and at last takes what a
// reset gives. With a limit of 8.49, the 8.5 is refused and the second frame fits, which makes two
// frames.
TEST_F(Panel, PreviewFallsBackToSmallerFramesAndThenToTheReset)
{
    const struct {
        const char* name;
        TW_UINT16 units;
        double acceptUpTo;
        // Each attempt is preceded by a reset, so both counts rise together. In the refused row
        // the fourth reset is the fallback after three frames.
        int frames, resets;
        double right;
        std::int32_t result;
        std::size_t pictures;
    } rows[] = {
        {"whole bed", TWUN_INCHES, 8.5, 1, 1, 8.5, 0, 1},
        {"0.01 smaller", TWUN_INCHES, 8.49, 2, 2, 8.49, 0, 1},
        {"0.1 smaller", TWUN_INCHES, 8.4, 3, 3, 8.4, 0, 1},
        {"refused, reset", TWUN_INCHES, 1, 3, 4, 8.5, 0, 1},
        {"pixel units", TWUN_PIXELS, 8.5, 0, 0, 0, crBusy, 0},
    };
    for (const auto& r : rows) {
        // Script and bed are declared outside the inner block, so they outlive the panel and are
        // still there when TearDown runs.
        Script script;
        BedSource bed;
        bed.units = r.units;
        bed.acceptUpTo = r.acceptUpTo;
        script.answer = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
            return bed.answer(script, dg, dat, msg, data);
        };
        installScript(script);
        {
            TTwainPanel p;
            SetUpAsTheScannerModel(p);
            Collector collector;
            collector.attach(p);
            p.SilentScan = true;
            EXPECT_EQ(p.AcquirePreview(), r.result) << r.name;
            EXPECT_EQ(collector.handles.size(), r.pictures) << r.name;
            EXPECT_EQ(static_cast<int>(bed.frames.size()), r.frames) << r.name;
            EXPECT_EQ(bed.resets, r.resets) << r.name;
            if (r.pictures) {
                EXPECT_NEAR(Fix32ToFloat(bed.current.Right), r.right, 1e-4) << r.name;
                // 75 (the larger of the minimum and 50) for the scan, 300 put back after it.
                std::vector<double> x;
                for (const auto& [cap, v] : bed.sets)
                    if (cap == ICAP_XRESOLUTION)
                        x.push_back(v);
                EXPECT_EQ(x, (std::vector<double>{75, 300})) << r.name;
            } else {
                // Lengths in pixels cannot be turned into a frame for the bed, so the preview
                // stops before it changes a setting.
                EXPECT_TRUE(bed.sets.empty()) << r.name;
            }
        }
        // Called by hand to take down this row's script, so the next row starts from a new set-up.
        // The last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(Panel, AResizeNeverReadsAPictureItHandedOver)
{
    TTwainPanel p;
    p.BevelOuter = false;
    p.resize(100, 100);
    p.ShowBitmap = true;
    p.InitIdentity();
    p.show();
    const TDibHandle h = dib::Allocate(40, 20, 24);
    {
        auto* px = static_cast<std::uint8_t*>(GlobalLock(h));
        std::memset(px + 40, 0xff, 40 * 20 * 3);
        GlobalUnlock(h);
    }
    p.ReleaseHandle = false;
    Deliver(p, h);
    // The panel's DibHandle still names this block, but the panel may not read it from here on.
    GlobalFree(h);  // the receiver is done with it
    p.resize(200, 200);
    // The resize just notes that the display picture is out of date. The work is left to the next
    // painting.
    EXPECT_TRUE(p.ResizePending);
    // Painting brings the picture to the new size from the pixels already on display, as the block
    // is gone. 40 by 20 fitted into 200 by 200 gives 200 by 100.
    const QImage shot = p.grab().toImage();
    EXPECT_FALSE(p.ResizePending);
    ASSERT_EQ(p.DisplayBitmap.size(), QSize(200, 100));
    EXPECT_EQ(p.DisplayBitmap.pixel(100, 50), qRgb(255, 255, 255)) << "what was shown, scaled";
}
