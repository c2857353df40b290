// Pane drawing on the offscreen platform, sampled pixel by pixel: the
// picture on the scanner pane, thumbnails by pages x frames x copies, covers
// and highlighters, texts, frames and handles, the clean base under the frame
// animation, and the repaint area a drag reports. Also the picture list and
// the clipboard.
#include "engine/pagepicture.h"
#include "engine/rectgeom.h"
#include "platform/win/localetime.h"
#include "tests/engine/jobfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

using jobtest::JobTest;

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);

// Reads the canvas as it stands, in pane pixels. Nothing here starts a repaint, so a test that
// changes the job has to paint before it samples.
QColor at(ui::PaintBox* box, int x, int y)
{
    return box->canvas().pixelColor(x, y);
}

// Number of pixels darker than mid-grey inside r, and their bounding box.
int ink(const QImage& img, const QRect& r, QRect* bounds = nullptr)
{
    int n = 0;
    // A null QRect united with another gives that other one, so the first dark pixel needs no
    // special case. Without ink, the caller's bounds come back null.
    QRect b;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                // qGray weighs red 11, green 16 and blue 5 parts of 32, so pure red (87), green
                // (127) and blue (39) count as ink too, while yellow (215) does not. Callers must
                // keep coloured frames out of r.
                ++n;
                b = b.united(QRect(x, y, 1, 1));
            }
    if (bounds)
        *bounds = b;
    return n;
}

class PaneTest : public JobTest {
protected:
    // Adds a page made of four coloured quadrants, given in the order top left, top right, bottom
    // left, bottom right. A wrong position, mirror or crop then shows up as a wrong colour.
    void addPage(const char* name, QColor tl, QColor tr, QColor bl, QColor br)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without the page.
        ASSERT_TRUE(job->AddPictureFromFile(scanner.Pane, copyPane, page(name, tl, tr, bl, br)));
    }
};

TEST_F(PaneTest, PictureCornersOnTheScannerPane)
{
    addPage("P1.BMP", kRed, kGreen, kBlue, kYellow);  // 20000 x 28000: 400 x 560 pixels
    job->Paint(scanner.Pane, false);
    // On this pane 50 units make a pixel, so the picture ends at x 400 and y 560. The samples lie
    // a few pixels inside its corners, clear of the frame line at the pane's edge.
    EXPECT_EQ(at(scanner.Pane, 3, 3), kRed);
    EXPECT_EQ(at(scanner.Pane, 396, 3), kGreen);
    EXPECT_EQ(at(scanner.Pane, 3, 556), kBlue);
    EXPECT_EQ(at(scanner.Pane, 396, 556), kYellow);
    EXPECT_EQ(at(scanner.Pane, 410, 300), kWhite);  // beyond the picture
    // The original frame (0, 0, 420, 594) in the black and white stripes.
    const QColor edge = at(scanner.Pane, 0, 100);
    // Which stripe falls on this pixel depends on the phase of the pattern, so both stripe colours
    // pass. The page's corner colours would not.
    EXPECT_TRUE(edge == QColor(Qt::black) || edge == kWhite);
}

// One layout to try. The expected list is indexed by copy tile, so it needs at least copyTiles
// entries.
struct ThumbRow {
    const char* what;
    int pages;
    int originalTiles;
    int copyTiles;
    int copies;
    bool collate;
    std::vector<QColor> expected;  // per copy tile; white: no thumbnail
};

TEST_F(PaneTest, ThumbnailsByPagesFramesAndCopies)
{
    const ThumbRow rows[] = {
        {"no pages: the preview", 0, 1, 1, 1, false, {kPreview}},
        {"copies 2: tiles 0 and 1 show the page", 1, 1, 3, 2, false, {kRed, kRed, kWhite}},
        {"collated: each frame once", 1, 1, 3, 2, true, {kRed, kWhite, kWhite}},
        {"book copy: page 1 frames 1 and 2, then page 2", 2, 2, 4, 1, false, {kRed, kGreen, kBlue, kYellow}},
    };
    for (const ThumbRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Drops the pages of the row before; otherwise they would pile up and shift the order of
        // the thumbnails.
        job->NewCopy();
        job->Pictures[0]->Render(scanner.Pane, scanner, 0, 1);  // as the window shows it
        // Page 1 red | green, page 2 blue | yellow, left and right halves.
        if (row.pages >= 1)
            addPage("L1.BMP", kRed, kGreen, kRed, kGreen);
        if (row.pages >= 2)
            addPage("L2.BMP", kBlue, kYellow, kBlue, kYellow);
        if (row.originalTiles == 2)
            job->OriginalList->Tiles = {Rect(0, 0, 10000, 28000), Rect(10000, 0, 20000, 28000)};
        else
            job->OriginalList->Tiles = {Rect(0, 0, 10000, 28000)};
        job->CopyList->Tiles = {Rect(0, 0, 5000, 7000)};
        job->CopyList->Arrange(row.copyTiles);
        // Has to be fatal: the loop below indexes Tiles up to copyTiles.
        ASSERT_EQ(job->CopyList->TileCount(), row.copyTiles);
        job->Copies = row.copies;
        job->Collate = row.collate;
        // The thumbnails depend on the pages, frames, tiles, copies and collation set above, so
        // they are built after these and before painting.
        job->BuildThumbnails(copyPane);
        job->Paint(copyPane, false);
        for (int i = 0; i < row.copyTiles; ++i) {
            const TRect r = drucker->RectToScreen(job->CopyList->Tiles[static_cast<size_t>(i)]);
            // Tiles are kept in document units; RectToScreen turns them into pane pixels. The
            // middle of the tile stays clear of the frame lines.
            const QColor c = at(copyPane, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
            const QColor& e = row.expected[static_cast<size_t>(i)];
            // The differences of the three channels are added up and may reach 24, which leaves
            // room for small deviations of the drawn colour but not for a mix-up of two page
            // colours.
            EXPECT_LE(std::abs(c.red() - e.red()) + std::abs(c.green() - e.green()) + std::abs(c.blue() - e.blue()),
                      24)
                << "tile " << i << " is " << c.name().toStdString();
        }
    }
}

// Highlighters combine with what lies below by a bitwise AND for each channel, while a cover
// replaces it. Frame and tile have the same size, so the picture appears unscaled: red left of x
// 200, green right of it.
TEST_F(PaneTest, CoverHidesAndHighlighterAnds)
{
    addPage("P1.BMP", kRed, kGreen, kRed, kGreen);
    job->OriginalList->Tiles = {Rect(0, 0, 20000, 28000)};
    job->CopyList->Tiles = {Rect(0, 0, 20000, 28000)};
    job->BuildThumbnails(copyPane);
    job->CopyList->AddObject(Rect(2000, 2000, 18000, 6000), okHighlighter);  // yellow over red and green
    job->CopyList->AddObject(Rect(2000, 10000, 18000, 14000), okHighlighter);
    // AddObject selects the new object and SetObjectColor works on the selected one, so a colour
    // has to follow its own AddObject directly.
    job->CopyList->SetObjectColor(RGB(0, 255, 255));                        // cyan: red becomes black
    job->CopyList->AddObject(Rect(2000, 18000, 18000, 22000), okCover);
    job->CopyList->SetObjectColor(RGB(0, 0, 255));
    // In pixels this spans x 410 to 418, right of the picture's edge at 400. It is yellow although
    // the object before it was coloured blue, so a new highlighter does not take over the last
    // colour.
    job->CopyList->AddObject(Rect(20500, 2000, 20900, 6000), okHighlighter);  // over the white page
    // A selected object would get its frame and handles painted over the pane.
    job->CopyList->ObjectSelected = false;
    job->BuildObjectBitmaps(copyPane);
    job->Paint(copyPane, false);
    EXPECT_EQ(at(copyPane, 100, 80), kRed);     // red AND yellow
    EXPECT_EQ(at(copyPane, 300, 80), kGreen);   // green AND yellow
    // Red FF0000 AND cyan 00FFFF leaves 000000; green 00FF00 AND cyan keeps 00FF00, as the next
    // line expects.
    EXPECT_EQ(at(copyPane, 100, 240), QColor(Qt::black));
    EXPECT_EQ(at(copyPane, 300, 240), kGreen);
    EXPECT_EQ(at(copyPane, 100, 400), kBlue);   // the cover hides the picture
    EXPECT_EQ(at(copyPane, 300, 400), kBlue);
    EXPECT_EQ(at(copyPane, 414, 80), kYellow);  // white AND yellow
}

// Measures texts by the amount and the bounding box of their ink, so the test does not depend on
// the exact shapes of the font.
TEST_F(PaneTest, TextIsLiteralAlignedAndRotated)
{
    // Shrinks the tile to 20 x 20 pixels in the corner, away from the text box, which covers 40 to
    // 360 in both directions.
    job->CopyList->Tiles = {Rect(0, 0, 1000, 1000)};
    auto textInk = [&](const QString& s, int rotation, int alignment, QRect* bounds) {
        // Empties the list first, so the ink measured comes from this one text and not from an
        // earlier call.
        job->CopyList->SetObjectCount(0);
        job->CopyList->AddObject(Rect(2000, 2000, 18000, 18000), okText);
        job->CopyList->SetObjectLines({s});
        job->CopyList->SetObjectRotation(rotation);
        job->CopyList->SetObjectAlignment(alignment);
        job->CopyList->SetObjectBorder(10);
        job->CopyList->ObjectSelected = false;
        job->Paint(copyPane, false);
        // Covers pixels 42 to 357, just inside the box, so its black outline is not counted as
        // ink.
        return ink(copyPane->canvas(), QRect(42, 42, 316, 316), bounds);
    };
    QRect flat;
    QRect turned;
    // Taken as a prefix, a lone ampersand would leave no ink at all.
    EXPECT_GT(textInk("&", 0, 0, nullptr), 20);  // a character, not an accelerator prefix
    EXPECT_GT(textInk("&&&&&&", 0, 0, &flat), 0);
    // Six characters in a row are clearly wider than high; after the turn by 90 degrees the same
    // test holds with width and height exchanged.
    EXPECT_GT(flat.width(), 2 * flat.height());
    EXPECT_GT(textInk("&&&&&&", 90, 0, &turned), 0);
    EXPECT_GT(turned.height(), 2 * turned.width());
    EXPECT_GT(turned.left(), 200);  // turned clockwise: the first line lies at the right
    QRect masked;
    EXPECT_GT(textInk("Mitte", 0, 5, &masked), 0);  // 5 & 3 = 1: centred
    // Left-aligned text would start near 42. The short word starts beyond 120 only if it is
    // centred.
    EXPECT_GT(masked.left(), 120);
    QRect odd;
    // 7 & 3 gives 3, which falls back to left alignment.
    EXPECT_GT(textInk("Links", 0, 7, &odd), 0);  // 3 is no alignment: left
    EXPECT_LT(odd.left(), 60);
    // A border of 1 mm on this pane is a 1-pixel black outline round the box.
    EXPECT_EQ(at(copyPane, 39, 200), QColor(Qt::black));
    EXPECT_EQ(at(copyPane, 200, 360), QColor(Qt::black));
}

// AddObject leaves the object selected, which the first paint relies on; the second paint shows
// that frame and handles go away with the selection.
TEST_F(PaneTest, SelectedObjectHasMarchingFrameAndHandles)
{
    job->CopyList->Tiles = {Rect(0, 0, 1000, 1000)};
    job->CopyList->AddObject(Rect(5000, 5000, 10000, 10000), okText);  // pane (100, 100, 200, 200)
    job->Paint(copyPane, false);
    // The four corners and the four edge middles. Sampling one pixel up and left of the nominal
    // point still hits the handle.
    for (QPoint h : {QPoint(100, 100), QPoint(200, 100), QPoint(100, 200), QPoint(200, 200), QPoint(150, 100),
                     QPoint(150, 200), QPoint(100, 150), QPoint(200, 150)})
        EXPECT_EQ(at(copyPane, h.x() - 1, h.y() - 1), QColor(Qt::black)) << h.x() << "," << h.y();
    int red = 0;
    // Walks along the top edge between the corner handle and the middle one. The stripes move, so
    // red pixels are counted instead of expected at fixed places.
    for (int x = 110; x < 140; ++x)
        red += at(copyPane, x, 100) == kRed;
    EXPECT_GT(red, 5);
    job->CopyList->ObjectSelected = false;
    job->Paint(copyPane, false);
    // This pixel was part of the top left handle and lies just outside the box, so white means
    // that the handle was really removed.
    EXPECT_EQ(at(copyPane, 99, 99), kWhite);
}

// Compares whole canvases after full turns of the stripes. If a tick drew onto the previous result
// instead of a clean base, soft text edges and highlighters would darken with every turn and the
// images would differ.
TEST_F(PaneTest, AnimationDrawsOnACleanBase)
{
    addPage("P1.BMP", kRed, kGreen, kBlue, kYellow);
    job->OriginalList->Tiles = {Rect(0, 0, 20000, 28000)};
    job->CopyList->Tiles = {Rect(0, 0, 20000, 28000)};
    job->BuildThumbnails(copyPane);
    job->CopyList->AddObject(Rect(2000, 2000, 18000, 8000), okText);
    LiveTimePlaceholder = QStringLiteral("<ATIME>");
    job->CopyList->SetObjectLines({"Kopie um <ATIME>", "A & B"});
    job->CopyList->AddObject(Rect(2000, 10000, 9000, 18000), okHighlighter);
    job->BuildObjectBitmaps(copyPane);
    const QDate day(2026, 3, 14);
    // With the clock held still, the live time in the text cannot change the image between two
    // ticks.
    win::SetClockForTests(QDateTime(day, QTime(10, 0)));
    job->Paint(copyPane, false);
    // A copy is needed because canvas() shows the pane's current content, which the ticks change.
    const QImage after = copyPane->canvas().copy();
    for (int i = 0; i < 8; ++i)
        job->AnimateFrames(copyPane);  // a full turn of the stripes
    EXPECT_EQ(job->AnimPhase, 0);
    EXPECT_EQ(copyPane->canvas(), after);  // no text darkened by drawing over itself
    job->AnimateFrames(copyPane);
    EXPECT_NE(copyPane->canvas(), after);  // the stripes moved

    // The live time changes between ticks: the new digits stand alone.
    win::SetClockForTests(QDateTime(day, QTime(11, 48)));
    // The tick above left the phase at 1, so seven more bring it back to 0. The stripes then match
    // the saved image, and the difference can only come from the new time.
    for (int i = 0; i < 7; ++i)
        job->AnimateFrames(copyPane);
    EXPECT_NE(copyPane->canvas(), after);
    win::SetClockForTests(QDateTime(day, QTime(10, 0)));
    for (int i = 0; i < 8; ++i)
        job->AnimateFrames(copyPane);
    // Back at the old time and phase, the image must match to the pixel; remains of the 11:48
    // digits would show here.
    EXPECT_EQ(copyPane->canvas(), after);
    // Clears the test clock and the placeholder, so that later tests do not inherit them.
    win::SetClockForTests(QDateTime());
    LiveTimePlaceholder.clear();
}

// Compares the pane before and after a drag pixel by pixel. A changed pixel outside the reported
// area would stay stale in a window that repaints only that area.
TEST_F(PaneTest, DragReportsEveryChangedPixel)
{
    addPage("P1.BMP", kRed, kGreen, kBlue, kYellow);
    job->OriginalList->Tiles = {Rect(0, 0, 10000, 14000)};
    job->CopyList->Tiles = {Rect(0, 0, 5000, 7000)};
    job->CopyList->Arrange(4);
    job->UpdateScale();
    job->BuildThumbnails(copyPane);
    job->CopyList->AddObject(Rect(1000, 24000, 6000, 28000), okCover);
    job->BuildObjectBitmaps(copyPane);

    struct Drag {
        const char* what;
        // toX and toY are added to the press point; they are not positions on the pane.
        int downX, downY, toX, toY;
    } drags[] = {
        {"resize a tile: all tiles follow", 0, 0, 25, 25},
        {"move a tile", 0, 0, 40, 30},
        {"move the cover", 60, 520, 150, 500},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        // Looked up again for each drag, because the drags before it have changed the tiles.
        const TRect t = drucker->RectToScreen(job->CopyList->Tiles[1]);
        int downX = d.downX, downY = d.downY;
        if (d.downX == 0) {  // tile 1: its bottom-right corner, or its middle for a move
            // The wording of the row decides the press point: a name with "move" in it presses the
            // middle of the tile, another one its corner.
            const bool move = std::string(d.what).find("move") != std::string::npos;
            downX = move ? (t.Left + t.Right) / 2 : t.Right - 2;
            downY = move ? (t.Top + t.Bottom) / 2 : t.Bottom - 2;
        }
        job->CopyList->ObjectSelected = false;
        job->Paint(copyPane, false);
        // Taken before the press, so whatever the press itself changes, such as the selection,
        // must lie in the reported area as well.
        const QImage before = copyPane->canvas().copy();
        ASSERT_TRUE(job->MouseDown(copyPane, downX, downY));
        TRect invalid;
        job->MouseMove(copyPane, copyPane, downX + d.toX, downY + d.toY, invalid);
        job->Paint(copyPane, false);
        const QImage& now = copyPane->canvas();
        // The window grows the area by 5 pixels on every side.
        const QRect area(invalid.Left - 5, invalid.Top - 5, RectWidth(invalid) + 10, RectHeight(invalid) + 10);
        int changed = 0;
        int outside = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (now.pixel(x, y) != before.pixel(x, y)) {
                    ++changed;
                    outside += !area.contains(x, y);
                }
        // Guards the next check, which would pass without meaning if the drag had changed nothing.
        EXPECT_GT(changed, 0);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(PaneTest, FrameDragReportsEveryChangedPixel)
{
    addPage("P1.BMP", kRed, kGreen, kBlue, kYellow);
    // The press at x 218 below lands 2 pixels inside the right edge at 220.
    job->OriginalList->Tiles = {Rect(1000, 1000, 11000, 15000)};  // pane (20, 20, 220, 300)
    // The frame is not set back between the two passes, so the second drag starts from what the
    // first one left.
    for (auto [toX, toY] : {std::pair{40, 0}, std::pair{-60, 0}}) {
        job->Paint(scanner.Pane, false);
        const QImage before = scanner.Pane->canvas().copy();
        ASSERT_TRUE(job->MouseDown(scanner.Pane, 218, 200));
        TRect invalid;
        job->MouseMove(scanner.Pane, copyPane, 218 + toX, 200 + toY, invalid);
        job->Paint(scanner.Pane, false);
        const QImage& now = scanner.Pane->canvas();
        const QRect area(invalid.Left - 5, invalid.Top - 5, RectWidth(invalid) + 10, RectHeight(invalid) + 10);
        int changed = 0;
        int outside = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (now.pixel(x, y) != before.pixel(x, y)) {
                    ++changed;
                    outside += !area.contains(x, y);
                }
        EXPECT_GT(changed, 0);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(PaneTest, PictureListAddDeleteAndNewJob)
{
    addPage("A.BMP", kRed, kRed, kRed, kRed);
    addPage("B.BMP", kBlue, kBlue, kBlue, kBlue);
    // Entry 0 is the preview and stays in the list, so two pages make three entries and the newest
    // page has index 2.
    EXPECT_EQ(job->Pictures.size(), 3u);
    EXPECT_EQ(job->Current, 2);
    job->DeletePicture(2);
    EXPECT_EQ(job->Current, 1);
    job->DeletePicture(0);  // the preview stays
    // An index beyond the list is ignored, just like the preview's index 0.
    job->DeletePicture(5);
    EXPECT_EQ(job->Pictures.size(), 2u);
    job->DeletePicture(1);
    EXPECT_EQ(job->Current, 0);

    addPage("A.BMP", kRed, kRed, kRed, kRed);
    addPage("B.BMP", kBlue, kBlue, kBlue, kBlue);
    addPage("C.BMP", kGreen, kGreen, kGreen, kGreen);
    // Keeps the address of the last page to show that deleting an earlier one moves the same
    // object down from 3 to 2, and that Current follows it.
    TDIB* third = job->Pictures[3].get();
    job->DeletePicture(1);
    EXPECT_EQ(job->Current, 2);
    EXPECT_EQ(job->Pictures[2].get(), third);

    // A file that yields no picture adds no page.
    testsupport::WriteFile(folders.programFolder() + "BROKEN.BMP", "BM not really");
    testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK, win::IDOK});
    EXPECT_FALSE(job->AddPictureFromFile(scanner.Pane, copyPane, folders.programFolder() + "BROKEN.BMP"));
    EXPECT_FALSE(job->AddPictureFromFile(scanner.Pane, copyPane, folders.programFolder() + "X.PNG"));
    EXPECT_EQ(job->Pictures.size(), 3u);

    // Moves several settings away from their defaults, so that the checks after NewCopy prove a
    // reset and not just an untouched start.
    job->OriginalList->Locked = true;
    job->SetOriginalFormat(PaperFormats[2]);
    job->CopyList->AddObject(Rect(0, 0, 2000, 2000), okText);
    job->Copies = 3;
    job->NewCopy();
    EXPECT_EQ(job->Pictures.size(), 1u);
    EXPECT_EQ(job->Current, 0);
    EXPECT_FALSE(job->OriginalList->Locked);
    EXPECT_FALSE(job->OriginalList->FixedFormat);
    EXPECT_EQ(job->OriginalFormat, PaperFormats[0]);
    EXPECT_EQ(job->CopyList->ObjectCount(), 0);
    EXPECT_EQ(job->OriginalList->TileCount(), 1);
    EXPECT_EQ(job->Copies, 1);
    EXPECT_NE(job->Pictures[0]->SourceDib, 0u);
}

TEST_F(PaneTest, Clipboard)
{
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    // A marker text: if it is still there afterwards, the refused copy did not touch the
    // clipboard.
    QGuiApplication::clipboard()->setText("unchanged");
    job->CopyToClipboard();  // no pages
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "You have not yet scanned any pictures!");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "unchanged");
    EXPECT_FALSE(job->PasteFromClipboard(scanner.Pane, copyPane));  // no picture there: nothing
    EXPECT_EQ(job->Pictures.size(), 1u);

    addPage("A.BMP", kRed, kGreen, kBlue, kYellow);
    // Full brightness turns the red top left corner white, so the white pixel checked below tells
    // the adjusted picture from the source.
    job->Pictures[1]->SetBrightness(100);  // the clipboard gets the adjusted picture
    job->Pictures[1]->Render(scanner.Pane, scanner, 0, 1);
    job->CopyToClipboard();
    const QByteArray bmp = QGuiApplication::clipboard()->mimeData()->data("image/bmp");
    // A BMP file starts with a 14-byte file header and a 40-byte info header; more than 54 bytes
    // means that there is data after them.
    ASSERT_GT(bmp.size(), 54);
    QImage shown;
    ASSERT_TRUE(shown.loadFromData(bmp, "BMP"));  // an independent reader takes it
    EXPECT_EQ(shown.size(), QSize(100, 140));
    EXPECT_EQ(shown.pixelColor(0, 0), kWhite);

    ASSERT_TRUE(job->PasteFromClipboard(scanner.Pane, copyPane));
    ASSERT_TRUE(job->PasteFromClipboard(scanner.Pane, copyPane));
    EXPECT_EQ(job->Pictures.size(), 4u);
    EXPECT_EQ(job->Current, 3);
    // Pasting twice must give two separate bitmaps, or changing or deleting one page would affect
    // the other.
    EXPECT_NE(job->Pictures[2]->SourceDib, job->Pictures[3]->SourceDib);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("image/bmp"), bmp);  // still there

    // Another program's image: taken as a 24-bit picture.
    QImage img(30, 20, QImage::Format_RGB32);
    img.fill(kBlue);
    QGuiApplication::clipboard()->setImage(img);
    ASSERT_TRUE(job->PasteFromClipboard(scanner.Pane, copyPane));
    EXPECT_EQ(job->Pictures.back()->PixelWidth(), 30);
    EXPECT_EQ(job->Pictures.back()->Header.biBitCount, 24);

    // A BMP whose rows are cut short is refused.
    auto* mime = new QMimeData;
    // Half of the file still has intact headers, so the refusal has to come from comparing the
    // promised rows with the data present.
    mime->setData("image/bmp", bmp.left(bmp.size() / 2));
    // The clipboard takes ownership of mime, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    EXPECT_FALSE(job->PasteFromClipboard(scanner.Pane, copyPane));
    EXPECT_EQ(job->Pictures.size(), 5u);
}

}  // namespace
