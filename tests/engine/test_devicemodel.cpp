// Device model base: pane layout in the frame, fitting formats, conversions
// between lengths and pixels, and the rulers.
#include "engine/devicemodel.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs TBasisInfo's layout, format list, conversions and rulers on devices whose size the tests
// choose. The fixture supplies a frame and a pane on one panel; Relayout() fits the pane into the
// frame, sets the scales and fills the format list. Conversions between lengths and screen pixels
// and the painted rulers build on that result, so those tests call Relayout() first.
// RectToDevice() and the static RulerMarks() are tested without a layout. Expected pixels are
// worked out from a 350 x 450 frame with a margin of 25 on each side.
class Device : public TBasisInfo {
public:
    Device(ui::PaintBox* f, ui::PaintBox* p, std::int32_t w, std::int32_t h) : TBasisInfo(f, p), w_(w), h_(h) {}
    std::int32_t GetWidth() const override { return w_; }
    std::int32_t GetHeight() const override { return h_; }
    // Public and not const, so that a test can change the device's size between two layouts.
    std::int32_t w_, h_;
};

class DeviceModelTest : public ::testing::Test {
protected:
    // The flag is set before InitDeviceTables() so that the tables are built under a known
    // language. Both are global, hence the saved value and the second build in the destructor,
    // which hand later tests the state they would have had.
    DeviceModelTest()
    {
        savedFlag_ = LanguageFlag;
        LanguageFlag = 1;
        InitDeviceTables();
        frame = new ui::PaintBox(&panel);
        pane = new ui::PaintBox(&panel);
        frame->setGeometry(0, 0, 350, 450);
    }
    ~DeviceModelTest() override
    {
        LanguageFlag = savedFlag_;
        InitDeviceTables();
    }
    QWidget panel;
    // Frame and pane are children of panel, which deletes them; the fixture must not.
    ui::PaintBox* frame;
    ui::PaintBox* pane;
    std::uint8_t savedFlag_;
};

// The margins leave 300 x 400. An A4 page at the full height is 400 * 21000 / 29700 = 282.8 wide,
// rounded to 283, which fits. The scales come from the rounded pane, so X and Y differ slightly.
// The wide device is held by the width instead: 300 * 21000 / 29700 gives 212.
TEST_F(DeviceModelTest, PaneKeepsTheDeviceRatioInTheFrame)
{
    Device d(frame, pane, 21000, 29700);
    EXPECT_EQ(d.ScaleX, 0);
    EXPECT_EQ(d.Units, 2);
    d.Relayout();
    EXPECT_EQ(pane->geometry(), QRect(25, 25, 283, 400));
    EXPECT_DOUBLE_EQ(d.ScaleY, 400.0 / 29700);
    EXPECT_DOUBLE_EQ(d.ScaleX, 283.0 / 21000);
    EXPECT_EQ(d.GetDeviceWidth(), 283);
    EXPECT_EQ(d.GetDeviceHeight(), 400);

    Device wide(frame, pane, 29700, 21000);  // the frame is relatively taller
    wide.Relayout();
    EXPECT_EQ(pane->geometry(), QRect(25, 25, 300, 212));
}

// The rulers measure the pane: a layout that moves or scales the pane has
// the frame painted again, and one that changes nothing leaves it.
TEST_F(DeviceModelTest, TheFrameIsPaintedAgainWhenThePaneChanges)
{
    int paints = 0;
    frame->setOnPaint([&] { ++paints; });
    panel.resize(600, 600);
    panel.show();
    Device d(frame, pane, 21000, 29700);
    d.Relayout();
    // The first paint has to be over before counting starts, or it would be taken for one caused
    // by a step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }));
    // A resized frame is painted by the toolkit anyway; the layout's own
    // paint is counted after that one.
    struct Step {
        const char* what;
        QSize frame;
        std::int32_t width;  // of the device
        // Rows build on each other, as frame and device keep their state. At 500 x 450 the height
        // still holds the pane at 283 x 400. At 350 x 600 the width takes over and gives 300 x
        // 424, and the wider device then makes it 300 x 212.
        bool painted;
    } steps[] = {
        {"the same layout again", QSize(350, 450), 21000, false},
        {"a frame of another width only, the pane held by its height", QSize(500, 450), 21000, false},
        {"a taller frame", QSize(350, 600), 21000, true},
        {"a wider device in the same frame", QSize(350, 600), 29700, true},
        {"nothing changed", QSize(350, 600), 29700, false},
    };
    for (const Step& step : steps) {
        QCoreApplication::processEvents();
        frame->resize(step.frame);
        QCoreApplication::processEvents();
        // Taken after the resize's own paint has been processed, so that a higher count can only
        // come from the layout.
        const int afterResize = paints;
        d.w_ = step.width;
        d.Relayout();
        if (step.painted) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return paints > afterResize; })) << step.what;
        }
        // Gives an unwanted paint the chance to arrive; without it the check for no repaint would
        // pass too early.
        QCoreApplication::processEvents();
        if (!step.painted) {
            EXPECT_EQ(paints, afterResize) << step.what;
        }
    }
}

// The margins take 50 pixels, so a frame of 50 or less has no room. Both scales become 0 and the
// conversions must answer 0 without dividing by them, while the pane stays where the last good
// layout put it.
TEST_F(DeviceModelTest, NoRoomGivesNoScaleAndKeepsThePane)
{
    Device d(frame, pane, 21000, 29700);
    d.Relayout();
    const QRect before = pane->geometry();
    for (QSize size : {QSize(50, 450), QSize(350, 50), QSize(30, 30)}) {
        frame->resize(size);
        d.Relayout();
        EXPECT_EQ(d.ScaleX, 0) << size.width() << "x" << size.height();
        EXPECT_EQ(d.ScaleY, 0);
        EXPECT_EQ(pane->geometry(), before);
        EXPECT_EQ(d.ScreenToUnitsX(100), 0);
        EXPECT_EQ(d.ScreenToUnitsY(100), 0);
        EXPECT_EQ(d.RectToScreen(TRect{100, 100, 2000, 2000}), (TRect{0, 0, 0, 0}));
        d.PaintRulers(frame);  // ends, without ticks
    }
    Device empty(frame, pane, 0, 29700);
    // Back to a frame with room, so that the device's zero width is the only cause left for the
    // missing scale.
    frame->resize(350, 450);
    empty.Relayout();
    EXPECT_EQ(empty.ScaleX, 0);
}

// The panel is not shown in most tests here and the layout still works, so it is the explicit
// hide() that counts. A null pane is treated alike: not even the format list is filled.
TEST_F(DeviceModelTest, HiddenFrameOrPaneLeavesEverything)
{
    Device d(frame, pane, 21000, 29700);
    pane->hide();
    d.Relayout();
    EXPECT_EQ(d.ScaleX, 0);
    EXPECT_TRUE(d.Formats.empty());
    Device noPane(frame, nullptr, 21000, 29700);
    noPane.Relayout();
    EXPECT_TRUE(noPane.Formats.empty());
}

// Reduces the format list to its indexes into PaperFormats, which the tests can count and compare.
std::vector<int> indexes(const TBasisInfo& d)
{
    std::vector<int> out;
    for (const TFormatEntry& e : d.Formats)
        out.push_back(e.Index);
    return out;
}

// A format is listed if it is no larger than the device in either direction, and one of equal size
// still fits. Landscape swaps the device to 27940 x 21590, which lets Letter landscape in and puts
// upright Letter out. Entry 0 heads the list both times, and the table's order is kept.
TEST_F(DeviceModelTest, FormatsThatFit)
{
    Device letter(frame, pane, 21590, 27940);
    letter.Relayout();
    ASSERT_FALSE(letter.Formats.empty());
    EXPECT_EQ(letter.Formats[0].Index, 0);
    EXPECT_EQ(letter.Formats[0].Name, PaperFormats[0].name());
    const std::vector<int> portrait = indexes(letter);
    EXPECT_EQ(std::count(portrait.begin(), portrait.end(), 1), 0);  // A4 is 29700 high
    EXPECT_EQ(std::count(portrait.begin(), portrait.end(), 7), 1);  // Letter
    EXPECT_EQ(std::count(portrait.begin(), portrait.end(), 8), 0);  // Letter landscape

    letter.Landscape = true;
    letter.Relayout();
    const std::vector<int> turned = indexes(letter);
    EXPECT_EQ(turned.front(), 0);
    EXPECT_EQ(std::count(turned.begin(), turned.end(), 8), 1);  // 27940 x 21590
    EXPECT_EQ(std::count(turned.begin(), turned.end(), 3), 1);  // A5 landscape
    EXPECT_EQ(std::count(turned.begin(), turned.end(), 7), 0);
    EXPECT_TRUE(std::is_sorted(turned.begin(), turned.end()));

    Device a4(frame, pane, 21000, 29700);
    a4.Relayout();
    const std::vector<int> all = indexes(a4);
    EXPECT_EQ(std::count(all.begin(), all.end(), 1), 1);
}

TEST_F(DeviceModelTest, Conversions)
{
    Device d(frame, pane, 21000, 29700);
    d.Relayout();  // pane 283 x 400
    EXPECT_EQ(d.ClipToPane(TRect{-3, -3, 5000, 5000}), (TRect{0, 0, 283, 400}));
    EXPECT_EQ(d.ClipToPane(TRect{10, 20, 30, 40}), (TRect{10, 20, 30, 40}));
    EXPECT_EQ(d.RectToScreen(TRect{0, 0, 21000, 29700}), (TRect{0, 0, 283, 400}));
    // Clipped as well as scaled: -500 and 100000 end at the pane's edges, and a height of 100
    // gives 100 * 400 / 29700 = 1.3, rounded to 1.
    EXPECT_EQ(d.RectToScreen(TRect{-500, 0, 100000, 100}), (TRect{0, 0, 283, 1}));
    EXPECT_EQ(d.ScreenToUnitsX(283), 21000);
    EXPECT_EQ(d.ScreenToUnitsY(200), 14850);
}

// Six sheets each way. It also overrides the device pixels, which otherwise follow the pane, so it
// needs no layout.
class Poster : public TBasisInfo {
public:
    using TBasisInfo::TBasisInfo;
    std::int32_t GetWidth() const override { return 21000 * 6; }
    std::int32_t GetHeight() const override { return 29700 * 6; }
    std::int32_t GetDeviceWidth() const override { return 4960 * 6; }
    std::int32_t GetDeviceHeight() const override { return 7016 * 6; }
};

// The product 3,749,760,000 is too large for a signed 32-bit number, and the vertical one, 178200
// x 42096, even for an unsigned one, so the scaling needs a wider type. The second rectangle is
// one sheet in: 21000 * 29760 / 126000 = 4960.
TEST_F(DeviceModelTest, RectToDeviceWithoutOverflow)
{
    Poster p(frame, pane);
    // 126000 x 29760 passes 32 bits.
    EXPECT_EQ(p.RectToDevice(TRect{0, 0, 126000, 178200}), (TRect{0, 0, 29760, 42096}));
    EXPECT_EQ(p.RectToDevice(TRect{21000, 29700, 42000, 59400}), (TRect{4960, 7016, 9920, 14032}));
    Device none(frame, pane, 0, 0);
    EXPECT_EQ(none.RectToDevice(TRect{1, 2, 3, 4}), (TRect{0, 0, 0, 0}));
}

// Keeps the marks that carry a number; a label of -1 means a tick without one.
std::vector<std::int32_t> labels(const std::vector<TRulerMark>& marks)
{
    std::vector<std::int32_t> out;
    for (const TRulerMark& m : marks)
        if (m.Label >= 0)
            out.push_back(m.Label);
    return out;
}

std::size_t countLength(const std::vector<TRulerMark>& marks, std::int32_t length)
{
    return static_cast<std::size_t>(
        std::count_if(marks.begin(), marks.end(), [&](const TRulerMark& m) { return m.Length == length; }));
}

// The tick counts leave out the numbered marks, which are 10 long; unit ticks are 4 long and half
// ticks 2.
struct RulerRow {
    const char* what;
    double pixelsPerCm;
    bool dense;
    int interval;
    std::vector<std::int32_t> labels;
    std::size_t unitTicks;
    std::size_t halfTicks;
};

// Tick 0 lies at 24, one before the origin. At 13.5 pixels a centimetre, ticks 0 to 29 stay within
// 425; six of them are numbered, which leaves 24 unit ticks, and 30 halves fit between and after
// them.
TEST(Rulers, DensityTable)
{
    // Pane 400 pixels from 25: the bound is 425, inclusive.
    const RulerRow rows[] = {
        {"13.5 px/cm: every 5 cm", 13.5, true, 5, {0, 5, 10, 15, 20, 25}, 24, 30},
        {"31 px/cm: every centimetre", 31, true, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, 13},
        {"4 px/cm: every tenth only", 4, false, 10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0, 0},
        {"scale 0: nothing", 0, true, 1, {}, 0, 0},
        {"negative scale: nothing", -13.5, true, 5, {}, 0, 0},
    };
    for (const RulerRow& r : rows) {
        // The scale is pixels per length unit and a centimetre has 1000 of these, hence the
        // division.
        const auto marks = TBasisInfo::RulerMarks(r.pixelsPerCm / 1000, 1000, 25, 400, true, r.dense, r.interval);
        EXPECT_EQ(labels(marks), r.labels) << r.what;
        EXPECT_EQ(countLength(marks, 4), r.unitTicks) << r.what;
        EXPECT_EQ(countLength(marks, 2), r.halfTicks) << r.what;
        for (const TRulerMark& m : marks)
            EXPECT_LE(m.Pos, 425) << r.what;
    }
    const auto fine = TBasisInfo::RulerMarks(13.5 / 1000, 1000, 25, 400, true, true, 5);
    ASSERT_GE(fine.size(), 3u);
    EXPECT_EQ(fine[0], (TRulerMark{24, 10, 0}));
    EXPECT_EQ(fine[1], (TRulerMark{31, 2, -1}));  // 30.75
    EXPECT_EQ(fine[2], (TRulerMark{38, 4, -1}));  // 37.5 to even

    // A scale so small that no tick could be told apart draws nothing.
    EXPECT_TRUE(TBasisInfo::RulerMarks(1e-12, 1000, 25, 400, true, true, 5).empty());
}

TEST(Rulers, FarEdgeInclusiveVerticallyExclusiveHorizontally)
{
    // 10 px per unit, origin 25, extent 99: tick 10 lies at 124, the edge.
    const auto down = TBasisInfo::RulerMarks(0.01, 1000, 25, 99, true, true, 5);
    // Differs from the call above only in the fifth argument, which selects the vertical ruler
    // when true.
    const auto across = TBasisInfo::RulerMarks(0.01, 1000, 25, 99, false, true, 5);
    EXPECT_EQ(labels(down), (std::vector<std::int32_t>{0, 5, 10}));
    EXPECT_EQ(labels(across), (std::vector<std::int32_t>{0, 5}));
}

// The sample pixel at 100, 100 lies well inside the pane. With tag 4 the page is painted white
// there, with tag 3 it stays transparent; the frame lines and ticks are the same for both.
TEST_F(DeviceModelTest, PaintRulersDrawsThePageOnlyOnTheCopyFrame)
{
    MeasurementUnit = 0;
    Device d(frame, pane, 21000, 29700);
    d.Relayout();
    for (int tag : {3, 4}) {
        ui::SetTag(frame, tag);
        d.PaintRulers(frame);
        const QImage& c = frame->canvas();
        const QRgb inside = c.pixel(100, 100);
        if (tag == 4)
            EXPECT_EQ(QColor(inside), QColor(Qt::white));
        else
            EXPECT_EQ(qAlpha(inside), 0);
        const QRgb black = qRgba(0, 0, 0, 255);
        EXPECT_EQ(c.pixel(24, 100), black);   // frame line at Left - 1
        // The pane is 283 wide from 25, so the right line is at 308.
        EXPECT_EQ(c.pixel(308, 100), black);  // at Left + width
        EXPECT_EQ(c.pixel(14, 24), black);    // tick 0: Left - 11 ..
        EXPECT_EQ(c.pixel(23, 24), black);    // .. Left - 2
        // One pixel beyond the tick, which ends its length at exactly 10, from 14 to 23.
        EXPECT_NE(c.pixel(13, 24), black);
    }
}

}  // namespace
