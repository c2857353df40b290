// The copy controls of the main window, worked as a user works them: the
// copy count, the adjustment sliders and their settle timer, colour depth and
// quality, book copy, pictures per sheet, the fixed copy size, rotation and
// mirror, copy margins and poster tiling, the printer set-up and the end.
#include "tests/windows/copytesting.h"
#include "tests/windows/windowtesting.h"

#include "engine/copyoptions.h"
#include "engine/druckerinfo.h"
#include "engine/jobcommands.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/rectgeom.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "platform/print/printer.h"
#include "platform/ui/busygate.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/timer.h"
#include "platform/ui/windowlayer.h"
#include "windows/printersetup.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

// QComboBox emits activated only for a choice by the user, so setting the index alone would leave
// handlers on that signal idle; the helper sends it after the new index is in place. A failed
// ASSERT here ends only this helper: the failure is recorded and the calling test goes on with the
// list unchanged.
void Pick(QComboBox* combo, int index)
{
    // A format that is not in the list arrives as -1 from findData and is stopped here, before any
    // handler can run for it.
    ASSERT_GE(index, 0) << combo->objectName().toStdString();
    ASSERT_LT(index, combo->count()) << combo->objectName().toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Serves both as the data to look for in a format list and as an index into PaperFormats.
constexpr int kA5 = 2;

// What a paint box shows of the icon strip's cell (column, row) drawn into
// its corner as the window draws it.
QImage Cell(const QImage& strip, int column, int row, QImage::Format format)
{
    // QImage's comparison also wants equal formats, so callers pass the format of the picture they
    // will compare with.
    QImage cell(43, 43, format);
    // A new QImage holds undefined pixels; the fill gives transparent parts of the icon a known
    // ground.
    cell.fill(Qt::transparent);
    QPainter p(&cell);
    p.drawImage(QRect(0, 0, 43, 43), strip, QRect(43 * column, 43 * row, 43, 43));
    return cell;
}

// Paints the box at once and returns the upper left 43 x 43 pixels of its canvas, the same size as
// Cell gives. If the box lies on a tab page, that page becomes the current one and stays so after
// the call.
QImage Corner(ui::PaintBox* box)
{
    // A box on a sheet that is not shown paints nothing.
    auto* sheet = box->parentWidget();
    // A QTabWidget keeps its pages in an inner stack, so the tab widget is two levels above the
    // sheet. For a box elsewhere the cast gives null and no page is changed.
    auto* pages = qobject_cast<QTabWidget*>(sheet->parentWidget()->parentWidget());
    if (pages)
        pages->setCurrentWidget(sheet);
    // repaint draws before it returns, where update would only queue the painting and the copy
    // below could still show the old icon.
    box->repaint();
    return box->canvas().copy(0, 0, 43, 43);
}

// Each end is tested by a click that must change nothing: down at 1, and the second of two clicks
// up from 998.
TEST_F(MainWindowTest, TheCopyCountStaysWithinOneTo999)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    ASSERT_EQ(job.Copies, 1);
    w.Kopiendown->click();
    EXPECT_EQ(job.Copies, 1) << "down at 1 does nothing";
    w.KopienUp->click();
    w.KopienUp->click();
    EXPECT_EQ(job.Copies, 3);
    w.Kopiendown->click();
    EXPECT_EQ(job.Copies, 2);
    // Written straight into the job, so the next click has to count from the job's own value: 998,
    // 999, then 999 again.
    job.Copies = 998;
    w.KopienUp->click();
    w.KopienUp->click();
    EXPECT_EQ(job.Copies, 999) << "up at 999 does nothing";
}

// The picture keeps two sets of values: the ones set, which follow each move, and those in
// Rendered, which belong to the last render. The gap between them shows that a render is still
// due. The test relies on the settle time being longer than 100 ms and shorter than 450 ms.
TEST_F(MainWindowTest, ASliderRunRendersOnceAfterTheLastMove)
{
    TTessolanF& w = open();
    TDIB& picture = *ScanBitmapList->Pictures[0];
    // A render puts another handle in ProcessedDib, so comparing handles shows whether one has
    // taken place.
    const TDibHandle before = picture.ProcessedDib;
    ASSERT_EQ(picture.Rendered.BrightnessValue, 50);
    // Five moves, each before the settle time of the one before.
    for (int value : {60, 70, 80, 90, 100}) {
        w.HelligkeitS->setValue(value);
        pump(100);
        EXPECT_EQ(picture.GetBrightness(), value) << "the picture takes the value at once";
        EXPECT_EQ(picture.Rendered.BrightnessValue, 50) << "no render during the run, at " << value;
        // It stays at 1 through all five moves, so it does not count the moves.
        EXPECT_EQ(w.SlidersPending, 1);
    }
    EXPECT_EQ(w.HelligkeitL->text(), QStringLiteral("100 %"));
    pump(450);
    EXPECT_EQ(w.SlidersPending, 0);
    EXPECT_EQ(picture.Rendered.BrightnessValue, 100) << "one render after the settle";
    EXPECT_NE(picture.ProcessedDib, before);
    const TDibHandle rendered = picture.ProcessedDib;
    // Longer than the wait that was enough for the render, so a second one left over from the run
    // would show as a changed handle.
    pump(700);
    EXPECT_EQ(picture.ProcessedDib, rendered) << "and no other";

    // The percentage labels show twice the distance from the neutral 50: 1 gives (1 - 50) * 2 =
    // -98 %, 100 gives 100 % and 0 gives -100 %. Gamma shows a factor instead, 1.00 at 50.
    struct Label {
        QSlider* slider;
        QLabel* label;
        int value;
        const char* text;
    } labels[] = {{w.KontrastS, w.KonstrastL, 1, "-98 %"}, {w.FarbenS, w.FarbenL, 100, "100 %"},
                  {w.SchaerfeS, w.SchaerfeL, 50, "0 %"}, {w.GammaS, w.GammaL, 50, "1.00"},
                  {w.HelligkeitS, w.HelligkeitL, 0, "-100 %"}};
    for (const Label& l : labels) {
        l.slider->setValue(l.value);
        EXPECT_EQ(l.label->text(), QLatin1String(l.text)) << l.slider->objectName().toStdString();
    }
}

// The settle timer runs out while the busy gate is held. The pending render must neither run then
// nor get lost, but follow without another slider move once the gate is free.
TEST_F(MainWindowTest, TheSettledRenderWaitsWhileALongCommandRuns)
{
    TTessolanF& w = open();
    TDIB& picture = *ScanBitmapList->Pictures[0];
    {
        // The hold lasts as long as this object, so the closing brace of the block gives the gate
        // free again.
        ui::BusyGate::Hold hold = w.Busy().hold();
        w.KontrastS->setValue(80);
        pump(800);
        EXPECT_EQ(picture.Rendered.ContrastValue, 50) << "nothing renders while the gate is held";
        EXPECT_EQ(w.SlidersPending, 1) << "the render stays pending";
        // The timer has to stay on, because the test makes no further slider move that could start
        // it again.
        EXPECT_TRUE(w.TrackTimer->enabled());
    }
    pump(450);
    EXPECT_EQ(picture.Rendered.ContrastValue, 80) << "and runs once the command is done";
    EXPECT_EQ(w.SlidersPending, 0);
}

// Clicks through the depths with true colour last, so that the sharpness controls are first hidden
// and then have to come back.
TEST_F(MainWindowTest, ColourDepthsOtherThanTrueColourHideTheSharpness)
{
    TTessolanF& w = open();
    TDIB& picture = *ScanBitmapList->Pictures[0];
    // A value away from 50 is needed here, otherwise the reset to neutral in the other depths
    // could not be seen.
    w.SchaerfeS->setValue(70);
    ASSERT_EQ(picture.GetSharpness(), 70);
    struct Case {
        QRadioButton* radio;
        int depth;
    } cases[] = {{w.GraustufenR, 2}, {w.SchwarzweissR, 1}, {w.Zwei56R, 3}, {w.EchtfarbenR, 4}};
    for (const Case& c : cases) {
        c.radio->click();
        pump(20);
        SCOPED_TRACE(c.radio->objectName().toStdString());
        EXPECT_EQ(ScanBitmapList->GetColorDepth(), c.depth);
        const bool trueColour = c.depth == 4;
        EXPECT_EQ(!w.SchaerfeS->isHidden(), trueColour);
        EXPECT_EQ(!w.SchaerfeL->isHidden(), trueColour);
        // The group box loses 16 pixels of height, from 133 to 117, while the sharpness row is
        // hidden.
        EXPECT_EQ(w.FarbanpassungB->height(), trueColour ? 133 : 117);
        EXPECT_EQ(picture.ColorMode, c.depth) << "the pictures take the depth";
        if (!trueColour) {
            EXPECT_EQ(picture.GetSharpness(), 50) << "the hidden sharpness is neutral";
        }
        // The template icon is the depth's row of the icon strip.
        const QImage icon = Corner(w.VorlagenB);
        // The rows run against the depth: depth 4 takes row 1 and depth 1 takes row 4, in column
        // 0.
        EXPECT_EQ(icon, Cell(w.IconStrip, 0, 5 - c.depth, icon.format()));
    }
    // The 70 set at the start does not come back, since the change of depth has made the picture's
    // own value 50.
    EXPECT_EQ(w.SchaerfeS->value(), 50) << "back in true colour the slider shows the picture's value";
}

// The icon's column is the quality number itself, in row 1 of the strip. The field for the free
// resolution can be used only with quality 3.
TEST_F(MainWindowTest, TheQualityRadiosSetTheJobsQuality)
{
    TTessolanF& w = open();
    // Normal stands last, so its click has to bring the job back from 3 to 1 and to close the free
    // field again.
    const std::pair<QRadioButton*, int> cases[] = {{w.Hoch, 0}, {w.Niedrig, 2}, {w.Frei, 3}, {w.Normal, 1}};
    for (const auto& [radio, quality] : cases) {
        radio->click();
        EXPECT_EQ(ScanBitmapList->GetQuality(), quality) << radio->objectName().toStdString();
        EXPECT_EQ(w.FreiE->isEnabled(), quality == 3);
        const QImage icon = Corner(w.QualitaetB);
        EXPECT_EQ(icon, Cell(w.IconStrip, quality, 1, icon.format()));
    }
    EXPECT_EQ(ui::Hint(w.Hoch), QStringLiteral("150 dpi"));
}

// Goes through the three outcomes of ticking the box: refused with a message for lack of room,
// accepted with a second frame, and refused without a message because the original is locked.
TEST_F(MainWindowTest, ABookCopyNeedsRoomForTwoFramesAndAnUnlockedOriginal)
{
    TTessolanF& w = open();
    TRectList& original = *ScanBitmapList->OriginalList;
    // An A4 frame on the test scanner's 300 mm bed leaves no room for another.
    boxes->answer(win::IDOK);
    w.BuchkopieC->click();
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text,
              QStringLiteral("It was not possible to generate a second selection frame because there is not enough "
                             "space available."));
    EXPECT_FALSE(w.BuchkopieC->isChecked());
    EXPECT_EQ(original.TileCount(), 1);

    // A5 frames: two side by side; unticking leaves one.
    Pick(w.OriginalFormatC, w.OriginalFormatC->findData(kA5));
    // Two A5 frames of 148 mm need 296 mm, which just fits on the 300 mm bed.
    w.BuchkopieC->click();
    EXPECT_TRUE(w.BuchkopieC->isChecked());
    EXPECT_EQ(original.TileCount(), 2);
    w.BuchkopieC->click();
    EXPECT_EQ(original.TileCount(), 1);

    // A scanned frame locks the original side: the box unticks at once.
    original.Locked = true;
    // The lock was set by hand, without a scan; the click must leave both the box and the single
    // frame as they were.
    w.BuchkopieC->click();
    EXPECT_FALSE(w.BuchkopieC->isChecked());
    EXPECT_EQ(original.TileCount(), 1);
    // The one message is still that of the A4 attempt, for shown() keeps the earlier boxes.
    EXPECT_EQ(boxes->shown().size(), 1u) << "no message";
    original.Locked = false;
}

// Entry i of the list stands for i + 1 pictures, so index 2 gives three tiles and index 0 a single
// one.
TEST_F(MainWindowTest, PicturesPerSheetOfferTheCopyPagesCapacity)
{
    TTessolanF& w = open();
    TRectList& copy = *ScanBitmapList->CopyList;
    EXPECT_EQ(w.BilderSeiteC->count(), copy.Capacity());
    Pick(w.KopieFormatC, w.KopieFormatC->findData(4));  // A6
    // An A6 picture measures 105 x 148 mm, so two fit across an A4 sheet of 210 x 297 mm and two
    // down.
    ASSERT_EQ(copy.Capacity(), 4);
    ASSERT_EQ(w.BilderSeiteC->count(), 4);
    EXPECT_EQ(w.BilderSeiteC->itemText(3), QStringLiteral("4"));
    Pick(w.BilderSeiteC, 2);
    EXPECT_EQ(copy.TileCount(), 3);
    Pick(w.BilderSeiteC, 0);
    EXPECT_EQ(copy.TileCount(), 1);
}

// The list is built when it drops down: a copy tile dragged smaller with the
// mouse offers the pictures that now fit, without any other command between.
TEST_F(MainWindowTest, PicturesPerSheetFollowACopyTileDraggedSmaller)
{
    // The test first makes sure that the drag has really made room for four pictures, and only
    // then opens the list. A failure in the list is thus not mistaken for a failed drag.
    TTessolanF& w = open();
    w.resize(1000, 760);
    w.OriginalKopie->setActivePage(w.KopieS);
    pump(100);
    TRectList& copy = *ScanBitmapList->CopyList;
    ASSERT_EQ(copy.TileCount(), 1);
    ASSERT_EQ(w.BilderSeiteC->count(), 1);
    const TRect whole = copy.Tiles[0];
    const TRect on = copy.ToScreen(whole);
    // Two pixels inside the tile, so that the press takes hold of the corner and does not land
    // beside it.
    const QPoint corner(on.Right - 2, on.Bottom - 2);
    // At 44 % of the width and height two tiles take 88 % of the page each way, which leaves room
    // for two by two.
    const QPoint smaller(on.Left + (on.Right - on.Left) * 44 / 100, on.Top + (on.Bottom - on.Top) * 44 / 100);
    QTest::mousePress(w.KopiePB, Qt::LeftButton, {}, corner);
    // The last of the four steps lands exactly on the target, so the release moves the corner no
    // further.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(w.KopiePB, corner + (smaller - corner) * step / 4);
    QTest::mouseRelease(w.KopiePB, Qt::LeftButton, {}, smaller);
    ASSERT_LT(copy.TileWidth() * 2, RectWidth(copy.PageRect)) << "two fit across";
    ASSERT_LT(copy.TileHeight() * 2, RectHeight(copy.PageRect)) << "two fit down";
    ASSERT_EQ(copy.Capacity(), 4);

    QTest::mouseClick(w.BilderSeiteC, Qt::LeftButton);
    // The popup need not be visible as soon as the click returns, so the test waits for it before
    // it reads the entries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.BilderSeiteC->view()->isVisible(); })) << "the list drops down";
    EXPECT_EQ(w.BilderSeiteC->count(), 4);
    EXPECT_EQ(w.BilderSeiteC->itemText(3), QStringLiteral("4"));
    EXPECT_EQ(w.BilderSeiteC->currentIndex(), 0) << "one picture on the page, as before";
    w.BilderSeiteC->hidePopup();
    Pick(w.BilderSeiteC, 3);
    EXPECT_EQ(copy.TileCount(), 4);
}

// Setting the controls from the job (after a profile, a job file, a quick
// start) sets the rotation and mirror boxes without their handlers; the
// layout icon follows all the same.
TEST_F(MainWindowTest, TheLayoutIconFollowsRotationAndMirrorSetFromTheJob)
{
    // Three ways to a new state are tried in turn: a click on the box, a refresh from the job, and
    // a profile chosen in the menu. The icon's columns are 0 for neither, 1 for mirrored, 2 for
    // turned and 3 for both.
    TTessolanF& w = open();
    // The icon's page must be the shown one, or the box would never be painted.
    w.FormatC->setActivePage(w.TabSheet3);
    // The icon as last painted, once the window has had the time to paint it.
    const auto showsColumn = [&w](int column) {
        const auto shown = [&w] { return w.VorschauB->canvas().copy(0, 0, 43, 43); };
        // No repaint is forced here, unlike in Corner: the window itself must have asked for the
        // new icon, and the wait only gives it time to paint.
        return QTest::qWaitFor([&] { return shown() == Cell(w.IconStrip, column, 0, shown().format()); });
    };
    w.SpiegelnC->click();
    EXPECT_TRUE(showsColumn(1));  // mirror only

    // As a profile's options set them.
    TScanBitmapList& job = *ScanBitmapList;
    job.SetMirror(false);
    job.SetRotate(true);
    w.SyncControlsFromJob();
    ASSERT_TRUE(w.DrehenC->isChecked());
    ASSERT_FALSE(w.SpiegelnC->isChecked());
    EXPECT_TRUE(showsColumn(2));  // rotate only

    // And a profile from the menu.
    job.SetRotate(false);
    job.SetMirror(true);
    TCopyOptions options;
    GetOptions(job, options);
    ASSERT_TRUE(SaveProfile(options, QStringLiteral("Gespiegelt"), job));
    // The job is set back after saving, so that the icon goes to column 0 first and the change to
    // column 1 can come only from the profile.
    job.SetMirror(false);
    w.SyncControlsFromJob();
    EXPECT_TRUE(showsColumn(0));
    // Called directly in place of opening the menu, so that the profile just saved has its entry.
    w.WMInitMenu();
    QAction* item = nullptr;
    // The entries are told apart by the name in their data, not by the text they show.
    for (QAction* a : w.ProfileM->actions())
        if (a->data().toString() == QStringLiteral("Gespiegelt"))
            item = a;
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_TRUE(w.SpiegelnC->isChecked());
    EXPECT_TRUE(showsColumn(1));
}

// The clicks build on one another, and the column is 2 for turned plus 1 for mirrored: turn on
// gives 2, mirror on 3, turn off 1 and mirror off 0.
TEST_F(MainWindowTest, CollationRotationAndMirrorFollowTheirBoxes)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    w.SeitenkopienC->click();
    EXPECT_TRUE(job.Collate);
    w.SeitenkopienC->click();
    EXPECT_FALSE(job.Collate);

    struct Case {
        QCheckBox* box;
        int column;  // of the layout icon
    } cases[] = {{w.DrehenC, 2}, {w.SpiegelnC, 3}, {w.DrehenC, 1}, {w.SpiegelnC, 0}};
    for (const Case& c : cases) {
        c.box->click();
        SCOPED_TRACE(c.box->objectName().toStdString());
        EXPECT_EQ(job.GetRotate(), w.DrehenC->isChecked());
        EXPECT_EQ(job.GetMirror(), w.SpiegelnC->isChecked());
        // The first picture must take the setting at once, as 1 or 0, along with the job.
        EXPECT_EQ(job.Pictures[0]->Rotate, job.GetRotate() ? 1 : 0);
        EXPECT_EQ(job.Pictures[0]->Mirror, job.GetMirror() ? 1 : 0);
        const QImage icon = Corner(w.VorschauB);
        EXPECT_EQ(icon, Cell(w.IconStrip, c.column, 0, icon.format()));
    }
}

// The fixed state and the format are two things: the first click drops both, while the second
// fixes the size again and leaves the format on the free row 0.
TEST_F(MainWindowTest, TheFixedSizeButtonFreesTheCopyFormatAndKeepsItsState)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    Pick(w.KopieFormatC, w.KopieFormatC->findData(kA5));
    ASSERT_TRUE(job.CopyList->FixedFormat);
    w.KopieFix->click();
    EXPECT_FALSE(job.CopyList->FixedFormat);
    EXPECT_FALSE(w.KopieFix->isDown());
    EXPECT_EQ(job.CopyFormat, PaperFormats[0]) << "the free format";
    EXPECT_EQ(w.KopieFormatC->currentIndex(), 0);
    w.KopieFix->click();
    EXPECT_TRUE(job.CopyList->FixedFormat) << "fixed at the size it has";
    EXPECT_TRUE(w.KopieFix->isDown());
    EXPECT_EQ(job.CopyFormat, PaperFormats[0]);
}

// Turning the poster on forces the copy margins on and locks their box. Turning it off brings the
// sheet lists back to one sheet and unlocks the box, but leaves the margins on until the user
// unticks them.
TEST_F(MainWindowTest, PosterTilingSwitchesTheMarginsAndTheSheetLists)
{
    TTessolanF& w = open();
    TDruckerInfo& drucker = *DruckerInfo;
    // Taken before the poster is switched on, as the measure of a single sheet.
    const std::int32_t sheetWidth = drucker.GetWidth();
    w.KachelnAktivC->click();
    EXPECT_TRUE(drucker.Poster);
    EXPECT_TRUE(w.RaenderkopierenC->isChecked());
    EXPECT_FALSE(w.RaenderkopierenC->isEnabled());
    EXPECT_TRUE(drucker.PrintableArea);
    for (QWidget* c : std::initializer_list<QWidget*>{w.KachelBreiteC, w.KachelHoeheC, w.KachelBreiteL, w.KachelHoeheL})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    Pick(w.KachelBreiteC, 2);
    Pick(w.KachelHoeheC, 1);
    EXPECT_EQ(drucker.SheetsAcross(), 3);
    EXPECT_EQ(drucker.SheetsDown(), 2);
    // Neighbouring sheets can overlap, so the test asks for more than two sheet widths and not for
    // exactly three.
    EXPECT_GT(drucker.GetWidth(), 2 * sheetWidth) << "the copy page spans three sheets";

    w.KachelnAktivC->click();
    EXPECT_FALSE(drucker.Poster);
    EXPECT_EQ(w.KachelBreiteC->currentIndex(), 0);
    EXPECT_EQ(w.KachelHoeheC->currentIndex(), 0);
    EXPECT_EQ(drucker.SheetsAcross(), 1);
    EXPECT_EQ(drucker.SheetsDown(), 1);
    EXPECT_FALSE(w.KachelBreiteC->isEnabled());
    EXPECT_TRUE(w.RaenderkopierenC->isEnabled());
    EXPECT_TRUE(w.RaenderkopierenC->isChecked()) << "the margins stay as they were";
    EXPECT_TRUE(drucker.PrintableArea);
    w.RaenderkopierenC->click();
    EXPECT_FALSE(drucker.PrintableArea);
}

// The position in a list need not be the row of the table, since the copy list leaves out formats
// that do not fit. The row therefore travels in the entry's data, and handlers must go by that.
TEST_F(MainWindowTest, FormatListsPassTheirEntrysFormatNotItsText)
{
    TTessolanF& w = open();
    // The lists show the English names; each entry carries its row of the table.
    for (QComboBox* combo : {w.OriginalFormatC, w.KopieFormatC}) {
        ASSERT_GT(combo->count(), 2);
        for (int i = 0; i < combo->count(); ++i) {
            const int row = combo->itemData(i).toInt();
            EXPECT_EQ(combo->itemText(i), PaperFormats[static_cast<std::size_t>(row)].name());
        }
    }
    // Another text on the entry (a translation) changes nothing of what it stands for.
    const int entry = w.KopieFormatC->findData(kA5);
    w.KopieFormatC->setItemText(entry, QStringLiteral("Anything"));
    Pick(w.KopieFormatC, entry);
    EXPECT_EQ(ScanBitmapList->CopyFormat, PaperFormats[kA5]);
}

// Gives each test a private PDF queue and makes it the current printer before the window is
// opened.
class PrinterSetupTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // A skip inside the base SetUp only leaves that function, so it has to be asked for here
        // before a queue is made.
        if (IsSkipped())
            return;
        queue = std::make_unique<copytesting::PrivatePdfQueue>();
        if (!queue->ok())
            GTEST_SKIP() << queue->error();
        printer = std::make_unique<copytesting::ScopedPrinter>(queue->name());
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        // The printer goes before the queue it was chosen from, the reverse of the order in SetUp.
        printer.reset();
        queue.reset();
    }
    std::unique_ptr<copytesting::PrivatePdfQueue> queue;
    std::unique_ptr<copytesting::ScopedPrinter> printer;
};

// Sizes are in hundredths of a millimetre, so 21000 is the 210 mm width of A4 and the tolerance of
// 30 is 0.3 mm. The set-up is opened twice, first cancelled and then accepted.
TEST_F(PrinterSetupTest, ThePrinterSetupChangesThePaperAndCancelChangesNothing)
{
    TTessolanF& w = open();
    const std::int32_t a4Width = DruckerInfo->GetWidth();
    ASSERT_NEAR(a4Width, 21000, 30);
    ASSERT_GE(w.KopieFormatC->findData(1), 0) << "A4 fits on A4";

    // Cancel: nothing changes, the page is laid out all the same.
    {
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            auto* form = qobject_cast<TPrinterSetupForm*>(&d);
            ASSERT_TRUE(form);
            EXPECT_EQ(form->printerName(), queue->name());
            // Another paper is chosen before Cancel, so that there is a change to be thrown away.
            form->PaperC->setCurrentIndex(form->PaperC->findText(QStringLiteral("A5")));
            form->CancelB->click();
        });
        w.DruckereinstellungM->trigger();
        EXPECT_EQ(answer.shown(), QStringList{QStringLiteral("PrinterSetup")});
    }
    EXPECT_EQ(DruckerInfo->GetWidth(), a4Width);

    // A5 landscape: the copy page follows, and A4 no longer fits on it.
    {
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            auto* form = qobject_cast<TPrinterSetupForm*>(&d);
            ASSERT_TRUE(form);
            const int a5 = form->PaperC->findText(QStringLiteral("A5"));
            ASSERT_GE(a5, 0);
            form->PaperC->setCurrentIndex(a5);
            form->LandscapeR->click();
            form->OKB->click();
        });
        w.DruckereinstellungM->trigger();
    }
    // Asks the printer itself, since the window's own figures below could follow the dialog while
    // the printer kept its old page.
    const QPageLayout layout = print::Printer::Instance().qprinter().pageLayout();
    EXPECT_TRUE(layout.pageSize().isEquivalentTo(QPageSize(QPageSize::A5)));
    EXPECT_EQ(layout.orientation(), QPageLayout::Landscape);
    EXPECT_NEAR(DruckerInfo->GetWidth(), 21000, 30) << "A5 turned: 210 mm wide";
    EXPECT_NEAR(DruckerInfo->GetHeight(), 14800, 30);
    EXPECT_LT(w.KopieFormatC->findData(1), 0) << "A4 is gone from the copy formats";
    const TRect tile = ScanBitmapList->CopyList->Tiles[0];
    EXPECT_LE(tile.Bottom - tile.Top, 14800) << "the copy was fitted to the new page";
}

// One handler answers both dialogs. Its click on the properties button opens the page set-up,
// which calls the handler again before the first call is done; only then is the printer dialog
// cancelled.
TEST_F(PrinterSetupTest, ThePropertiesButtonOpensQtsPageSetupForTheChosenPrinter)
{
    TTessolanF& w = open();
    QStringList seen;
    ui::ScopedDialogHandler answer([&](QDialog& d) {
        seen << d.objectName();
        if (auto* form = qobject_cast<TPrinterSetupForm*>(&d)) {
            form->PropertiesB->click();
            form->CancelB->click();
            return;
        }
        auto* pageSetup = qobject_cast<QPageSetupDialog*>(&d);
        ASSERT_TRUE(pageSetup);
        EXPECT_EQ(pageSetup->printer()->printerName(), queue->name());
        // Rejected, so the page set-up hands nothing on to the printer.
        d.reject();
    });
    w.DruckereinstellungM->trigger();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("PrinterSetup"), QStringLiteral("PageSetup")}));
}

TEST_F(MainWindowTest, TheEndCommandClosesTheWindow)
{
    TTessolanF& w = open();
    w.BeendenM->trigger();
    // Lets the events of the close run before the window's state is read.
    pump(20);
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
