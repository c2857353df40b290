// The road of one copy through the real main window: the SANE test scanner,
// the copy controls set as a user sets them, the copy button, and the PDF a
// cups-pdf queue writes, read back with poppler (page count, page size, the
// colours at the copy tiles, the depth of the printed pictures). After each
// copy the job holds only the preview.
#include "tests/windows/copytesting.h"
#include "tests/windows/windowtesting.h"

#include "engine/druckerinfo.h"
#include "engine/globalobjects.h"
#include "engine/profilestore.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "platform/corvanel/corvanel.h"
#include "platform/print/printer.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/updown.h"
#include "windows/profilm.h"

#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <array>
#include <cmath>
#include <functional>

namespace {

using copytesting::PrivatePdfQueue;
using copytesting::ScopedPrinter;
using windowtesting::MainWindowTest;

// Picks a combo box entry as the user does (setting it by code runs no handler).
void PickEntry(QComboBox* combo, int index)
{
    // A format that is not in the list comes as -1 from findData and stops here, before the
    // handler runs. Only this helper returns on failure; the test itself carries on.
    ASSERT_GE(index, 0) << combo->objectName().toStdString();
    ASSERT_LT(index, combo->count()) << combo->objectName().toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Mean colour of a window of the image (clipped to it).
QColor MeanColour(const QImage& image, const QRectF& area)
{
    // The area is widened to whole pixels first and then cut to the image, so a window that lies
    // partly outside is averaged over the part inside.
    const QRect r = area.toAlignedRect().intersected(image.rect());
    // Transparent has the channels 0, 0, 0, so a window wholly off the image counts as black and
    // fails a comparison with white.
    if (r.isEmpty())
        return QColor(Qt::transparent);
    double red = 0, green = 0, blue = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            red += qRed(p);
            green += qGreen(p);
            blue += qBlue(p);
        }
    const double n = static_cast<double>(r.width()) * r.height();
    // Adding 0.5 before the cut rounds each mean to the nearest whole value.
    return QColor(static_cast<int>(red / n + 0.5), static_cast<int>(green / n + 0.5), static_cast<int>(blue / n + 0.5));
}

// Per channel, the value that 98 % of the window's pixels do not exceed. The
// test scanner's pattern has rows that rise and rows that fall across the
// page, whose means cancel; their upper values tell where on the page a
// window lies, and they survive a small shift or a soft edge.
QColor UpperColour(const QImage& image, const QRectF& area)
{
    // Clipped in the same way as in MeanColour, with the same transparent result when nothing is
    // left.
    const QRect r = area.toAlignedRect().intersected(image.rect());
    if (r.isEmpty())
        return QColor(Qt::transparent);
    // One histogram for each channel; the three channels are judged apart, so the result need not
    // be the colour of a real pixel.
    std::array<std::array<int, 256>, 3> counts{};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            ++counts[0][qRed(p)];
            ++counts[1][qGreen(p)];
            ++counts[2][qBlue(p)];
        }
    const long n = static_cast<long>(r.width()) * r.height();
    int v[3];
    for (int c = 0; c < 3; ++c) {
        long seen = 0;
        int i = 0;
        // Finds the lowest value at which 98 % of the pixels are covered. With 97 of 100 pixels at
        // 40 and 3 at 200, 9700 at value 40 falls short of 9800, so the loop runs on to 200. If
        // 254 is passed without reaching the share, the value is 255.
        for (; i < 255; ++i) {
            seen += counts[c][i];
            if (seen * 100 >= n * 98)
                break;
        }
        v[c] = i;
    }
    return QColor(v[0], v[1], v[2]);
}

// The largest difference in a single channel, without alpha: (10,20,30) against (12,50,30) gives
// 30. A tolerance therefore holds for each channel by itself.
int Distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

std::string Text(const QColor& c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

// A scanned page as the test keeps it: its picture, pixels per millimetre,
// and whether it holds one frame (drawn from its own corner) or the bed.
struct Scanned {
    QImage image;
    // Both densities stay 0 and the image stays null when the reference scan brought no page.
    double pxPerMmX = 0;
    double pxPerMmY = 0;
    // Settles where an original tile begins in the image: at its corner for a frame, or at the
    // tile's own place on the bed.
    bool frameOnly = false;
};

// Where a copy tile's picture comes from: the page, the original tile (1/100
// mm on the bed) and the copy tile (1/100 mm on the copy page).
struct Placement {
    int page = 1;
    TRect original;
    TRect copy;
};

// The fixture owns the private queue and the printer chosen from it, and offers the steps the
// tests are made of. A test sets the controls, takes a reference scan with the same settings,
// copies, and compares the printed sheets with the reference.
class CopyRoad : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // A skip in the base SetUp only leaves that function, so it is asked for before a queue is
        // made.
        if (IsSkipped())
            return;
        // The margins are read here and not later, so a fixture that wants others must set them
        // before it calls this SetUp.
        queue = std::make_unique<PrivatePdfQueue>(marginLeft, marginBottom, marginRight, marginTop);
        if (!queue->ok())
            GTEST_SKIP() << "no private cups-pdf queue: " << queue->error();
        printer = std::make_unique<ScopedPrinter>(queue->name());
        ASSERT_TRUE(printer->ok());
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        // Taken down in the reverse order of SetUp: the printer goes before the queue whose name
        // it uses.
        printer.reset();
        queue.reset();
    }

    // Opens the window at a fixed size and lets the layout settle, because the mouse tests work
    // out screen positions from the tiles as they are drawn.
    TTessolanF& openLarge()
    {
        TTessolanF& w = open();
        w.resize(1000, 760);
        pump(200);
        return w;
    }

    // A final scan with the window's settings, kept as the reference of what
    // the scanner delivers, then deleted again; the test scanner gives the
    // same picture for the same settings every time.
    Scanned referenceScan(TTessolanF& w)
    {
        Scanned s;
        TScanBitmapList& job = *ScanBitmapList;
        // Marks which pictures were there before, so that the clean-up removes only the reference
        // page and leaves the preview and earlier pages alone.
        const std::size_t before = job.Pictures.size();
        w.ScannenB->click();
        pump(20);
        if (job.Pictures.size() != before + 1) {
            // The ASSERT macros can stand only in functions that return nothing, so the failure is
            // recorded by hand and the caller gets an empty scan.
            ADD_FAILURE() << "the reference scan brought no page";
            return s;
        }
        const TDIB& page = *job.Pictures.back();
        // Takes the page as it came from the scanner, without adjustments, mirror or rotation. All
        // colour depths are brought to one pixel format for the comparison.
        s.image = DIBtoDDB(page.SourceDib, page.SourcePalette).convertToFormat(QImage::Format_RGB32);
        // The header counts pixels per metre: 100 dpi is about 3937, which gives 3.937 pixels per
        // millimetre.
        s.pxPerMmX = page.Header.biXPelsPerMeter / 1000.0;
        s.pxPerMmY = page.Header.biYPelsPerMeter / 1000.0;
        s.frameOnly = page.FrameOnly != 0;
        // Deletes from the end, so the pictures before the mark keep their places.
        while (job.Pictures.size() > before)
            job.DeletePicture(static_cast<std::int32_t>(job.Pictures.size()) - 1);
        // A scanned page locks the original frame. With the page gone the lock must go too, or
        // later steps could not change the frame.
        job.OriginalList->Locked = false;
        // The pages were deleted behind the window's back, so the controls and the image selector
        // have to be brought up to date.
        w.SyncControlsFromJob();
        w.UpdateImageSelector();
        return s;
    }

    // Presses the copy button; the PDFs the queue wrote for it.
    QStringList copy(TTessolanF& w, int files = 1)
    {
        // Emptied before the click, so that the wait below counts only the files of this copy.
        queue->clear();
        QTest::mouseClick(w.KopierenB, Qt::LeftButton);
        pump(20);
        EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u) << "after a copy the job holds only the preview";
        const QStringList pdfs = queue->waitForPdfs(files);
        // The function returns a value and so can only record a wrong number; callers check the
        // size before they index the list.
        EXPECT_EQ(pdfs.size(), files);
        return pdfs;
    }

    // The placements of the job's copy tiles, sheet by sheet, as printing
    // lays out one page with its original tiles, copies and collation.
    std::vector<std::vector<Placement>> placements(int pages = 1) const
    {
        // Lists every picture to be printed first, then deals the list out to the copy tiles.
        // Pages come first, then the original tiles, then the repeats: two frames with three
        // copies give a a a b b b.
        const TScanBitmapList& job = *ScanBitmapList;
        std::vector<Placement> sequence;
        // With collation the list holds the document once, because the repeats then concern the
        // whole document and not the single picture.
        const int copies = job.Collate ? 1 : job.Copies;
        for (int i = 1; i <= pages; ++i)
            for (const TRect& t : job.OriginalList->Tiles)
                for (int g = 0; g < copies; ++g)
                    sequence.push_back({i, t, TRect{}});
        std::vector<std::vector<Placement>> sheets;
        const auto& tiles = job.CopyList->Tiles;
        // Each round fills one sheet: four pictures on four tiles need one, three pictures on one
        // tile need three. The copy list must hold at least one tile, or n would not move on.
        for (std::size_t n = 0; n < sequence.size(); n += tiles.size()) {
            std::vector<Placement> sheet;
            // The last sheet may have fewer pictures than tiles; the tiles left over get no
            // placement.
            for (std::size_t m = 0; m < tiles.size() && n + m < sequence.size(); ++m) {
                Placement p = sequence[n + m];
                p.copy = tiles[m];
                sheet.push_back(p);
            }
            sheets.push_back(sheet);
        }
        return sheets;
    }

    // The copy tile's rectangle on the sheet in millimetres from the paper's
    // corner: the printable area moves it by the printer's margins, a poster
    // sheet (across, down) shows the part of the large page that falls on it.
    static QRectF sheetMm(const TRect& copy, int across = 0, int down = 0)
    {
        // Read afresh on each call, so the figures are those of the printer and page now set.
        const print::DeviceCaps caps = print::Printer::Instance().caps();
        // Millimetres per device pixel; the caps give their offsets and sizes in pixels.
        const double mmX = 25.4 / caps.LogPixelsX, mmY = 25.4 / caps.LogPixelsY;
        double dx = 0, dy = 0;
        // Without copy margins the copy page begins at the corner of the paper, so nothing is
        // added.
        if (DruckerInfo->PrintableArea) {
            dx = caps.PhysicalOffsetX * mmX;
            dy = caps.PhysicalOffsetY * mmY;
            if (DruckerInfo->Poster) {
                // Each further sheet moves the copy left by the printable width less the overlap.
                // At 100 dpi with 800 printable pixels and an overlap of 20, the second sheet
                // moves it by 780 * 0.254 = 198.12 mm.
                dx -= across * (caps.HorzRes - DruckerInfo->Overlap) * mmX;
                dy -= down * (caps.VertRes - DruckerInfo->Overlap) * mmY;
            }
        }
        // On a poster the rectangle may reach beyond the sheet on any side; compareTiles leaves
        // out the points that fall off.
        return QRectF(copy.Left / 100.0 + dx, copy.Top / 100.0 + dy, (copy.Right - copy.Left) / 100.0,
                      (copy.Bottom - copy.Top) / 100.0);
    }

    // What compareTiles found.
    struct Comparison {
        // A count of 0 means that nothing was checked at all, so callers have to test it.
        int compared = 0;
        // Points where the picture turned or mirrored otherwise would have
        // failed: the points tell the orientations apart.
        int telling = 0;
    };

    // Compares the sheet (rasterised at dpi) with the reference at points of
    // every copy tile: the tile's centre and four points around it, each as
    // the upper colour of a small square (UpperColour). A mirrored or turned copy is
    // compared with the picture mirrored or turned as printing does it
    // (mirror first, then a quarter turn clockwise). Points off the sheet's
    // printable area are skipped.
    Comparison compareTiles(const QImage& sheet, int dpi, const std::vector<Placement>& onSheet, const Scanned& ref,
                            bool mirror, bool rotate, int tolerance, const std::string& what, int across = 0,
                            int down = 0) const
    {
        const double pxPerMm = dpi / 25.4;
        const print::DeviceCaps caps = print::Printer::Instance().caps();
        // The printable area in millimetres from the corner of the paper, the same measure as
        // sheetMm returns.
        const QRectF printable(caps.PhysicalOffsetX * 25.4 / caps.LogPixelsX, caps.PhysicalOffsetY * 25.4 / caps.LogPixelsY,
                               caps.HorzRes * 25.4 / caps.LogPixelsX, caps.VertRes * 25.4 / caps.LogPixelsY);
        Comparison result;
        for (const Placement& p : onSheet) {
            const QRectF d = sheetMm(p.copy, across, down);
            const double sx = p.original.Left / 100.0, sy = p.original.Top / 100.0;
            const double sw = (p.original.Right - p.original.Left) / 100.0;
            const double sh = (p.original.Bottom - p.original.Top) / 100.0;
            // A scan of the frame alone starts at the frame's corner; a scan of the bed has the
            // tile at its place on the bed.
            const double ox = ref.frameOnly ? 0 : sx, oy = ref.frameOnly ? 0 : sy;
            // Millimetres of the original per millimetre of the sheet.
            const double scaleX = (rotate ? sh : sw) / d.width();
            // After a quarter turn the height of the sheet's tile carries the width of the
            // original, so the two sides change places.
            const double scaleY = (rotate ? sw : sh) / d.height();
            // The squares span two periods of the pattern (30 rows) and more.
            const double window = 64 / (ref.pxPerMmX * std::min(scaleX, scaleY));
            // The window is a square on the sheet, 64 scanned pixels or more each way. At 100 dpi
            // and true size it measures 64 / 3.937 = 16.3 mm. These two lines give its extent on
            // the original, where a turn swaps the sides.
            const double wx = window * (rotate ? scaleY : scaleX);
            const double wy = window * (rotate ? scaleX : scaleY);
            // Finds the place on the original that a tile point shows. Points run from 0 to 1 in
            // both directions, so the size of the tile plays no part until the last step.
            auto expectedAt = [&](double a, double b, bool turn, bool flip) {
                // Printing mirrors first and turns second, so the way back undoes the turn first.
                // The sheet point (0.2, 0.3) of a turned copy comes from (0.3, 0.8), and if it is
                // mirrored as well from (0.7, 0.8).
                if (turn) {
                    const double t = a;
                    a = b;
                    b = 1 - t;
                }
                if (flip)
                    a = 1 - a;
                // The fractions become millimetres in the scanned image, counted from the corner
                // chosen above.
                const QPointF mm(ox + a * sw, oy + b * sh);
                return UpperColour(ref.image, QRectF((mm.x() - wx / 2) * ref.pxPerMmX, (mm.y() - wy / 2) * ref.pxPerMmY,
                                                     wx * ref.pxPerMmX, wy * ref.pxPerMmY));
            };
            // The centre stays in place under both a turn and a mirror, so it checks the picture
            // but not its orientation; the four others move.
            for (const QPointF uv : {QPointF(0.5, 0.5), QPointF(0.2, 0.3), QPointF(0.8, 0.3), QPointF(0.3, 0.8),
                                     QPointF(0.7, 0.7)}) {
                const QPointF at(d.left() + uv.x() * d.width(), d.top() + uv.y() * d.height());
                const QRectF area(at.x() - window / 2, at.y() - window / 2, window, window);
                // The whole square must be printable, for a cut one would mix the white of the
                // margin into the colour.
                if (!printable.contains(area))
                    continue;
                const QColor printed = UpperColour(
                    sheet, QRectF(area.left() * pxPerMm, area.top() * pxPerMm, window * pxPerMm, window * pxPerMm));
                const QColor expected = expectedAt(uv.x(), uv.y(), rotate, mirror);
                // Records and goes on, so one run names all the points that differ.
                EXPECT_LE(Distance(printed, expected), tolerance)
                    << what << ": tile point (" << uv.x() << ", " << uv.y() << ") printed " << Text(printed)
                    << ", scanned " << Text(expected);
                ++result.compared;
                // Tries the two orientations that are wrong in one respect, the turn or the
                // mirror. A point counts as soon as one of them would have missed the tolerance.
                if (Distance(printed, expectedAt(uv.x(), uv.y(), !rotate, mirror)) > tolerance ||
                    Distance(printed, expectedAt(uv.x(), uv.y(), rotate, !mirror)) > tolerance)
                    ++result.telling;
            }
        }
        return result;
    }

    // The page's mean colour outside every copy tile, at a few points.
    static void expectWhiteAt(const QImage& sheet, int dpi, const std::vector<QPointF>& pointsMm,
                              const std::string& what)
    {
        // Points are in millimetres from the corner of the paper. Around each a square of 4 mm is
        // averaged, about 16 pixels wide at 100 dpi.
        const double pxPerMm = dpi / 25.4;
        for (const QPointF& p : pointsMm) {
            // A point off the sheet would come back as black from MeanColour and fail, so a wrong
            // position cannot pass unseen.
            const QColor c = MeanColour(sheet, QRectF((p.x() - 2) * pxPerMm, (p.y() - 2) * pxPerMm, 4 * pxPerMm, 4 * pxPerMm));
            EXPECT_LE(Distance(c, Qt::white), 6) << what << ": at " << p.x() << " mm, " << p.y() << " mm " << Text(c);
        }
    }

    // The images are made in the fixture's temporary folder, which goes away with the fixture.
    std::vector<QImage> sheetsOf(const QString& pdf, int dpi = 100)
    {
        return printpdf::Rasterise(pdf, dpi, raster.path());
    }

    // One copy, one PDF: its sheets compared with the reference tile by tile.
    std::vector<QImage> copyAndCompare(TTessolanF& w, const Scanned& ref, int sheets, const std::string& what,
                                       bool mirror = false, bool rotate = false, int tolerance = 24)
    {
        // Read before the copy is made, from the settings that the copy will use.
        const auto expected = placements();
        const QStringList pdfs = copy(w);
        // The wrong number of files has already been recorded by copy, and lastPdf keeps its
        // earlier value.
        if (pdfs.size() != 1)
            return {};
        EXPECT_EQ(printpdf::PageCount(pdfs[0]), sheets) << what;
        // A4 in points of 1/72 inch: 210 / 25.4 * 72 = 595 and 297 / 25.4 * 72 = 842. The paper
        // stays A4 whatever format the copy has.
        EXPECT_EQ(printpdf::PageSize(pdfs[0]).toStdString(), "595 x 842") << what;
        // This local list hides the member of the same name, the temporary folder, which sheetsOf
        // still uses.
        std::vector<QImage> raster = sheetsOf(pdfs[0]);
        EXPECT_EQ(static_cast<int>(raster.size()), sheets) << what;
        EXPECT_EQ(expected.size(), raster.size()) << what;
        // Bounded by both lists, so a missing or surplus sheet is reported above and nothing is
        // read past the end.
        for (std::size_t n = 0; n < raster.size() && n < expected.size(); ++n) {
            const Comparison c = compareTiles(raster[n], 100, expected[n], ref, mirror, rotate, tolerance,
                                              what + ", sheet " + std::to_string(n + 1));
            // Without this a sheet on which no point could be compared would pass.
            EXPECT_GT(c.compared, 0) << what;
            // On an even part of the pattern a wrongly turned picture could pass too, so at least
            // one point must tell the difference.
            if (mirror || rotate) {
                EXPECT_GT(c.telling, 0) << what << ": the points do not tell the orientations apart";
            }
        }
        // Kept for tests that go on to look at the pictures inside the PDF.
        lastPdf = pdfs[0];
        return raster;
    }

    std::unique_ptr<PrivatePdfQueue> queue;
    std::unique_ptr<ScopedPrinter> printer;
    QTemporaryDir raster;
    QString lastPdf;
    // In points of 1/72 inch, as the queue takes them; 0 lets it print to the edge of the paper.
    int marginLeft = 0, marginBottom = 0, marginRight = 0, marginTop = 0;
};

// Paper format rows of the built-in table.
constexpr int kA4 = 1;
constexpr int kA5Format = 2;
constexpr int kA6 = 4;
constexpr int kExecutive = 10;

// Looks the format up by its row in the table, since its position in the list depends on which
// formats are offered.
void PickFormat(QComboBox* combo, int row)
{
    PickEntry(combo, combo->findData(row));
}

// Besides the colours this checks the picture embedded in the PDF. Its pixel width must be that of
// the scan and its density 100, so that the page was neither resampled nor scaled on the way.
TEST_F(CopyRoad, APlainCopyPrintsTheScannedPageAtTrueSize)
{
    TTessolanF& w = openLarge();
    const Scanned ref = referenceScan(w);
    ASSERT_FALSE(ref.image.isNull());
    copyAndCompare(w, ref, 1, "plain");
    const auto images = printpdf::Images(lastPdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, ref.image.width()) << "the scanned pixels, not a screen picture";
    EXPECT_EQ(images[0].color.toStdString(), "rgb");
    EXPECT_NEAR(images[0].xppi, 100, 2) << "at the size it was scanned";
}

// The user's road: a preview scan, the frame dragged smaller by its corner
// and moved with the mouse, then the copy of what the frame holds.
TEST_F(CopyRoad, APreviewAndAFrameResizedAndMovedByMouseGiveTheCopyOfTheFrame)
{
    // Follows the frame through four states: whole, made smaller, moved, and scanned. Each drag is
    // checked on the tile itself before the scan and the copy are compared.
    TTessolanF& w = openLarge();
    w.VorschauscannenM->trigger();
    pump(100);
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 1u) << "the preview is the job's first picture";
    TRectList& original = *ScanBitmapList->OriginalList;
    ASSERT_EQ(original.Tiles.size(), 1u);
    // Copied, not referred to, because the drag changes the list's own tile.
    const TRect whole = original.Tiles[0];
    // A scan of the whole frame, needed later only as the measure for the size of the smaller one.
    const Scanned full = referenceScan(w);
    ASSERT_FALSE(full.image.isNull());

    // Drag the lower right corner to about 60 % of the frame's size.
    const TRect on = original.ToScreen(whole);
    // Just inside the corner, so that the press takes hold of it and changes the size; a press in
    // the middle moves the frame instead.
    const QPoint corner(on.Right - 2, on.Bottom - 2);
    const QPoint smaller(on.Left + (on.Right - on.Left) * 6 / 10, on.Top + (on.Bottom - on.Top) * 6 / 10);
    QTest::mousePress(w.ScannerPB, Qt::LeftButton, {}, corner);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(w.ScannerPB, corner + (smaller - corner) * step / 4);
    QTest::mouseRelease(w.ScannerPB, Qt::LeftButton, {}, smaller);
    const TRect resized = original.Tiles[0];
    // The tolerance of 0.05 leaves room for the rounding of screen pixels to positions on the bed.
    EXPECT_NEAR(double(resized.Right - resized.Left) / (whole.Right - whole.Left), 0.6, 0.05);
    EXPECT_NEAR(double(resized.Bottom - resized.Top) / (whole.Bottom - whole.Top), 0.6, 0.05);
    EXPECT_EQ(resized.Left, whole.Left) << "the other corner stays";

    // Move it right and down by its middle.
    const TRect small = original.ToScreen(resized);
    const QPoint middle((small.Left + small.Right) / 2, (small.Top + small.Bottom) / 2);
    // A quarter of the frame's present size. From 60 % of the width its right edge goes to about
    // 75 %, so the edge of the original area does not stop the move.
    const QPoint moved = middle + QPoint((small.Right - small.Left) / 4, (small.Bottom - small.Top) / 4);
    QTest::mousePress(w.ScannerPB, Qt::LeftButton, {}, middle);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(w.ScannerPB, middle + (moved - middle) * step / 4);
    QTest::mouseRelease(w.ScannerPB, Qt::LeftButton, {}, moved);
    const TRect frame = original.Tiles[0];
    EXPECT_GT(frame.Left, resized.Left) << "moved right";
    EXPECT_GT(frame.Top, resized.Top) << "moved down";
    EXPECT_EQ(frame.Right - frame.Left, resized.Right - resized.Left) << "a move keeps the size";

    // The final scan takes only the frame, and the copy shows it.
    const Scanned framed = referenceScan(w);
    ASSERT_FALSE(framed.image.isNull());
    EXPECT_NEAR(double(framed.image.width()) / full.image.width(), 0.6, 0.06) << "the scan holds the frame only";
    EXPECT_NEAR(double(framed.image.height()) / full.image.height(), 0.6, 0.06);
    copyAndCompare(w, framed, 1, "framed copy");
}

TEST_F(CopyRoad, FormatsA4ToA5AndBack)
{
    // The same reference serves both copies, because only the copy side changes between them.
    TTessolanF& w = openLarge();
    PickFormat(w.KopieFormatC, kA5Format);
    EXPECT_TRUE(ScanBitmapList->CopyList->FixedFormat);
    // A5 is 148 mm wide and A4 210 mm, which gives a scale of 0.705.
    EXPECT_NEAR(ScanBitmapList->GetScale(), 0.70, 0.011);
    const Scanned ref = referenceScan(w);
    const auto a5 = copyAndCompare(w, ref, 1, "A5 copy");
    // The points below lie outside 148 x 210 mm: the first two are past it on one side only, the
    // last on both.
    ASSERT_EQ(a5.size(), 1u);
    // Beside and below the A5 copy the A4 sheet stays white.
    expectWhiteAt(a5[0], 100, {{180, 100}, {100, 250}, {190, 280}}, "A5 copy");

    PickFormat(w.KopieFormatC, kA4);
    EXPECT_NEAR(ScanBitmapList->GetScale(), 1.0, 0.011);
    const auto a4 = copyAndCompare(w, ref, 1, "A4 again");
    ASSERT_EQ(a4.size(), 1u);
    // Pixels 680 to 720 across and 940 to 980 down are about 173 to 183 mm and 239 to 249 mm at
    // 100 dpi. That spot is outside the A5 copy and inside the A4 one.
    EXPECT_GT(Distance(MeanColour(a4[0], QRectF(680, 940, 40, 40)), Qt::white), 20) << "the page fills the sheet again";
}

// With the original fixed to A4, a copy format of other proportions cannot be reached by scaling.
// The user gets a message, and both the list and the job go back to the free format, row 0.
TEST_F(CopyRoad, ACopyFormatOfAnotherPageRatioIsRefusedAndTheCopyStaysAsItWas)
{
    TTessolanF& w = openLarge();
    PickFormat(w.OriginalFormatC, kA4);
    ASSERT_TRUE(ScanBitmapList->OriginalList->FixedFormat);
    // Lined up before the choice, because the message appears while the handler runs.
    boxes->answer(win::IDOK);
    PickFormat(w.KopieFormatC, kExecutive);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("diverging page ratio"))) << boxes->shown()[0].text.toStdString();
    EXPECT_EQ(w.KopieFormatC->currentData().toInt(), 0) << "the list shows the copy's format again";
    EXPECT_EQ(ScanBitmapList->CopyFormat, PaperFormats[0]);
    const Scanned ref = referenceScan(w);
    // The refusal must leave a job that still copies as before, so a whole copy is compared.
    copyAndCompare(w, ref, 1, "after the refusal");
}

// The radio button is given by its object name, because the cases are set up before there is a
// window to take it from.
struct DepthCase {
    const char* radio;
    int depth;
    int bits;           // of the printed picture
    const char* colour;  // pdfimages' colour space; "" any
    // Wider for black and white and for 256 colours, where the print differs more from the scan
    // than the 24 allowed elsewhere.
    int tolerance;
};

class CopyDepth : public CopyRoad, public ::testing::WithParamInterface<DepthCase> {};

// Checks three things for each depth: the colours on the sheet, the bits per sample of the
// embedded picture, and for grey and black and white that no colour is left.
TEST_P(CopyDepth, EachColourDepthPrintsItsKindOfPicture)
{
    const DepthCase& c = GetParam();
    TTessolanF& w = openLarge();
    // The asserted lookup stops the test if no button has this name, before the pointer is used.
    auto* radio = w.findChild<QRadioButton*>(QLatin1String(c.radio));
    ASSERT_TRUE(radio);
    radio->click();
    pump(50);
    ASSERT_EQ(ScanBitmapList->GetColorDepth(), c.depth);
    EXPECT_EQ(!w.SchaerfeS->isHidden(), c.depth == 4) << "sharpness only for true colour";
    const Scanned ref = referenceScan(w);
    const auto sheets = copyAndCompare(w, ref, 1, c.radio, false, false, c.tolerance);
    const auto images = printpdf::Images(lastPdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].bpc, c.bits) << c.radio;
    // An empty text in the case means that the colour space is left unchecked.
    if (*c.colour) {
        EXPECT_EQ(images[0].color.toStdString(), c.colour) << c.radio;
    }
    if (c.depth <= 2 && !sheets.empty()) {
        // Grey and black and white: no colour anywhere on the sheet.
        const QImage& sheet = sheets[0];
        int coloured = 0;
        // Every ninth pixel in both directions is looked at, one in 81, spread over the whole
        // sheet.
        for (int y = 0; y < sheet.height(); y += 9)
            for (int x = 0; x < sheet.width(); x += 9) {
                const QRgb p = sheet.pixel(x, y);
                // The comparison adds 0 or 1. A spread of up to 6 between the channels still
                // counts as grey.
                coloured += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 6;
            }
        EXPECT_EQ(coloured, 0) << c.radio;
    }
}

// The last argument names each test after its radio button, so the names must be different and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, CopyDepth,
                         ::testing::Values(DepthCase{"SchwarzweissR", 1, 1, "gray", 40},
                                           DepthCase{"GraustufenR", 2, 8, "", 24},
                                           DepthCase{"Zwei56R", 3, 8, "", 48},
                                           DepthCase{"EchtfarbenR", 4, 8, "rgb", 24}),
                         [](const auto& info) { return std::string(info.param.radio); });

struct QualityCase {
    const char* radio;
    int dpi;
};

class CopyQuality : public CopyRoad, public ::testing::WithParamInterface<QualityCase> {};

// A scan at another resolution must change the number of pixels but not the size on paper, so the
// width and the density of the printed picture are both checked. The free resolution is stored
// before its button is clicked, so that the click finds it.
TEST_P(CopyQuality, EachQualityScansAtItsResolution)
{
    const QualityCase& c = GetParam();
    TTessolanF& w = openLarge();
    // The free resolution as the settings dialog would have stored it.
    ScannerInfo->Resolutions[4][3] = TResolution{120, 120};
    auto* radio = w.findChild<QRadioButton*>(QLatin1String(c.radio));
    ASSERT_TRUE(radio);
    radio->click();
    pump(50);
    const Scanned ref = referenceScan(w);
    // Pixels per millimetre times 25.4 are dots per inch.
    EXPECT_NEAR(ref.pxPerMmX * 25.4, c.dpi, 1.5);
    copyAndCompare(w, ref, 1, c.radio);
    const auto images = printpdf::Images(lastPdf);
    ASSERT_EQ(images.size(), 1u);
    // The 210 mm width in pixels: about 1240 at 150 dpi, 827 at 100, 620 at 75 and 992 at 120.
    EXPECT_NEAR(images[0].width, 210 / 25.4 * c.dpi, 2) << c.radio;
    EXPECT_NEAR(images[0].xppi, c.dpi, 2) << c.radio;
}

INSTANTIATE_TEST_SUITE_P(Qualities, CopyQuality,
                         ::testing::Values(QualityCase{"Hoch", 150}, QualityCase{"Normal", 100},
                                           QualityCase{"Niedrig", 75}, QualityCase{"Frei", 120}),
                         [](const auto& info) { return std::string(info.param.radio); });

// Measures of a sheet's tile area: mean brightness, its spread, the mean
// colourfulness, and the mean step between neighbouring pixels (edges).
struct Measures {
    double brightness = 0;
    // The standard deviation of the grey values, which falls as the contrast does.
    double spread = 0;
    // The mean distance between a pixel's highest and lowest channel, 0 for pure grey.
    double colourfulness = 0;
    double edges = 0;
};

// Goes over the area once and keeps only sums. The area must lie inside the sheet and be at least
// two pixels wide and one high, or there would be nothing to divide by.
Measures Measure(const QImage& sheet, const QRect& area)
{
    Measures m;
    double sum = 0, sum2 = 0, chroma = 0, steps = 0;
    long n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x) {
            const QRgb p = sheet.pixel(x, y);
            const QRgb q = sheet.pixel(x + 1, y);
            const double l = qGray(p);
            sum += l;
            sum2 += l * l;
            chroma += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
            steps += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    m.brightness = sum / n;
    // The variance is the mean of the squares less the square of the mean. Rounding can push it
    // just below 0 on an even area, and the square root of that would not be a number.
    m.spread = std::sqrt(std::max(0.0, sum2 / n - m.brightness * m.brightness));
    m.colourfulness = chroma / n;
    m.edges = steps / n;
    return m;
}

// Makes one copy with all sliders neutral and then one for each slider, and compares the measures
// of the printed sheets. The measured area stays inside the 827 x 1169 pixels of an A4 sheet at
// 100 dpi, away from the edges.
TEST_F(CopyRoad, EveryAdjustmentSliderShowsInTheCopy)
{
    TTessolanF& w = openLarge();
    // The tile's inner part, at 100 dpi.
    const QRect area(80, 80, 660, 1000);
    const QStringList neutralPdf = copy(w);
    ASSERT_EQ(neutralPdf.size(), 1);
    const auto neutralSheets = sheetsOf(neutralPdf[0]);
    ASSERT_EQ(neutralSheets.size(), 1u);
    const Measures neutral = Measure(neutralSheets[0], area);

    // Each check asks for a change in the measure its slider should move, with a margin against
    // chance. For gamma only the amount counts, not whether the sheet gets lighter or darker.
    struct Case {
        QSlider* slider;
        int value;
        std::function<void(const Measures&)> check;
    } cases[] = {
        {w.HelligkeitS, 80, [&](const Measures& m) { EXPECT_GT(m.brightness, neutral.brightness + 15); }},
        {w.KontrastS, 20, [&](const Measures& m) { EXPECT_LT(m.spread, neutral.spread * 0.8); }},
        {w.FarbenS, 1, [&](const Measures& m) { EXPECT_LT(m.colourfulness, neutral.colourfulness * 0.5); }},
        {w.GammaS, 80, [&](const Measures& m) { EXPECT_GT(std::abs(m.brightness - neutral.brightness), 8); }},
        {w.SchaerfeS, 90, [&](const Measures& m) { EXPECT_GT(m.edges, neutral.edges * 1.1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slider->objectName().toStdString());
        // The sliders edit the shown picture, the preview; the scanned
        // pages take its values.
        ASSERT_EQ(ScanBitmapList->Current, 0);
        c.slider->setValue(c.value);
        // Longer than the settle time of the sliders, so the preview is rendered with the new
        // value before the copy starts.
        pump(450);
        EXPECT_EQ(w.SlidersPending, 0) << "rendered after the settle";
        const QStringList pdf = copy(w);
        ASSERT_EQ(pdf.size(), 1);
        const auto sheets = sheetsOf(pdf[0]);
        ASSERT_EQ(sheets.size(), 1u);
        c.check(Measure(sheets[0], area));
        // Back to neutral, so that the next slider is measured alone and not on top of this one.
        c.slider->setValue(50);
        pump(450);
    }
}

// The reference is the page as scanned, not mirrored. compareTiles mirrors the points itself, so a
// copy that ignored the setting would fail.
TEST_F(CopyRoad, AMirroredCopyShowsThePageMirrored)
{
    TTessolanF& w = openLarge();
    w.SpiegelnC->click();
    ASSERT_TRUE(ScanBitmapList->GetMirror());
    const Scanned ref = referenceScan(w);
    copyAndCompare(w, ref, 1, "mirrored", true, false);
}

// As with the mirror, the reference is not turned; the comparison expects a quarter turn
// clockwise.
TEST_F(CopyRoad, ARotatedCopyShowsThePageTurned)
{
    TTessolanF& w = openLarge();
    w.DrehenC->click();
    ASSERT_TRUE(ScanBitmapList->GetRotate());
    const Scanned ref = referenceScan(w);
    copyAndCompare(w, ref, 1, "rotated", false, true);
}

// Two original frames and one copy tile make a sheet for each frame. The reference covers the
// whole bed here, so each frame is found by its position on it.
TEST_F(CopyRoad, ABookCopyPrintsBothHalvesOneSheetEach)
{
    TTessolanF& w = openLarge();
    PickFormat(w.OriginalFormatC, kA5Format);
    w.BuchkopieC->click();
    ASSERT_EQ(ScanBitmapList->OriginalList->TileCount(), 2) << "two A5 frames fit on the bed";
    const Scanned ref = referenceScan(w);
    EXPECT_FALSE(ref.frameOnly) << "two frames: the whole bed is scanned";
    copyAndCompare(w, ref, 2, "book copy");
}

// The same two frames now meet two copy tiles, so both land on one sheet, in the order of the
// original list.
TEST_F(CopyRoad, TwoPicturesPerSheetTakeBothHalvesOfABookCopy)
{
    TTessolanF& w = openLarge();
    PickFormat(w.OriginalFormatC, kA5Format);
    w.BuchkopieC->click();
    PickFormat(w.KopieFormatC, kA6);
    ASSERT_GE(w.BilderSeiteC->count(), 2);
    // Entry 1 stands for two pictures, as the list starts at one.
    PickEntry(w.BilderSeiteC, 1);
    ASSERT_EQ(ScanBitmapList->CopyList->TileCount(), 2);
    const Scanned ref = referenceScan(w);
    copyAndCompare(w, ref, 1, "two per sheet");
}

TEST_F(CopyRoad, FourPicturesPerSheetTakeFourCopies)
{
    TTessolanF& w = openLarge();
    PickFormat(w.KopieFormatC, kA6);
    ASSERT_GE(w.BilderSeiteC->count(), 4);
    PickEntry(w.BilderSeiteC, 3);
    // The count starts at 1, so three clicks give the four copies that fill the four tiles.
    for (int i = 0; i < 3; ++i)
        w.KopienUp->click();
    ASSERT_EQ(ScanBitmapList->Copies, 4);
    const Scanned ref = referenceScan(w);
    copyAndCompare(w, ref, 1, "four per sheet");
}

// One tile and three repeats of the one page: placements deals them out to three sheets, each
// compared with the same reference.
TEST_F(CopyRoad, ThreeCopiesNotCollatedPrintThreeSheets)
{
    TTessolanF& w = openLarge();
    w.KopienUp->click();
    w.KopienUp->click();
    ASSERT_EQ(ScanBitmapList->Copies, 3);
    const Scanned ref = referenceScan(w);
    copyAndCompare(w, ref, 3, "three copies");
}

// Does not go through copyAndCompare, which wants one PDF with a known number of pages. Here the
// pages of all the files are added up.
TEST_F(CopyRoad, ThreeCollatedCopiesPrintTheDocumentThreeTimes)
{
    TTessolanF& w = openLarge();
    w.KopienUp->click();
    w.KopienUp->click();
    w.SeitenkopienC->click();
    ASSERT_TRUE(ScanBitmapList->Collate);
    const Scanned ref = referenceScan(w);
    queue->clear();
    QTest::mouseClick(w.KopierenB, Qt::LeftButton);
    pump(20);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    // The printer makes the copies (one job of three copies), or the program
    // prints the document three times: three sheets either way.
    const QStringList pdfs = queue->waitForPdfs(1);
    // The wait is for the first file only, so the sum below covers the files that waitForPdfs gave
    // back.
    ASSERT_GE(pdfs.size(), 1);
    int sheets = 0;
    for (const QString& pdf : pdfs) {
        sheets += printpdf::PageCount(pdf);
        const auto raster = sheetsOf(pdf);
        // With collation the document is laid out once, on a single sheet, so every printed sheet
        // is compared with that one.
        const auto expected = placements();
        for (const QImage& sheet : raster)
            compareTiles(sheet, 100, expected[0], ref, false, false, 24, "collated");
    }
    EXPECT_EQ(sheets, 3);
}

class CopyRoadWithMargins : public CopyRoad {
protected:
    void SetUp() override
    {
        // Half an inch all round.
        marginLeft = marginBottom = marginRight = marginTop = 36;
        // Called last, since it builds the queue from the margins set above; 36 points are half an
        // inch.
        CopyRoad::SetUp();
    }
};

// Makes the same copy twice on a printer with margins, first at the size of the paper with the
// edges lost, then shrunk to fit. The white strip shows in both, but only the second scale drops.
TEST_F(CopyRoadWithMargins, CopyMarginsFitTheCopyIntoThePrintableArea)
{
    TTessolanF& w = openLarge();
    const print::DeviceCaps caps = print::Printer::Instance().caps();
    ASSERT_NEAR(caps.PhysicalOffsetX * 25.4 / caps.LogPixelsX, 12.7, 0.2) << "half an inch";
    const Scanned ref = referenceScan(w);
    // Without: the page as large as the paper, its edges cut off by the printer.
    const auto whole = copyAndCompare(w, ref, 1, "paper size");
    ASSERT_EQ(whole.size(), 1u);
    // Each point lies 5 mm from one edge of the sheet, well within the margin of 12.7 mm.
    expectWhiteAt(whole[0], 100, {{5, 150}, {205, 150}, {105, 5}, {105, 292}}, "outside the printable area");
    EXPECT_NEAR(ScanBitmapList->GetScale(), 1.0, 0.011);

    w.RaenderkopierenC->click();
    ASSERT_TRUE(DruckerInfo->PrintableArea);
    // The printable width is 210 - 25.4 = 184.6 mm, a scale of 0.88; the height alone would allow
    // 0.91, so the width decides.
    EXPECT_LT(ScanBitmapList->GetScale(), 0.95) << "the whole page shrinks into the printable area";
    const auto inside = copyAndCompare(w, ref, 1, "printable area");
    ASSERT_EQ(inside.size(), 1u);
    expectWhiteAt(inside[0], 100, {{5, 150}, {205, 150}}, "printable area");
}

// One large copy tile is spread over four sheets. Each sheet is compared with the same placement,
// moved by its place in the poster.
TEST_F(CopyRoad, APosterOfTwoByTwoSheets)
{
    TTessolanF& w = openLarge();
    w.KachelnAktivC->click();
    EXPECT_TRUE(w.RaenderkopierenC->isChecked());
    EXPECT_FALSE(w.RaenderkopierenC->isEnabled());
    // Entry 1 stands for two sheets.
    PickEntry(w.KachelBreiteC, 1);
    PickEntry(w.KachelHoeheC, 1);
    ASSERT_EQ(DruckerInfo->SheetsAcross(), 2);
    ASSERT_EQ(DruckerInfo->SheetsDown(), 2);
    // The user types a zoom larger than the poster can take; the copy grows
    // to the poster's size, and the user is told.
    QTest::mouseClick(w.Prozent, Qt::LeftButton);
    ASSERT_TRUE(w.ProzentE->isVisible());
    w.ProzentE->selectAll();
    QTest::keyClicks(w.ProzentE, QStringLiteral("900"));
    // Must be ready before the Return key, because the message comes up while that key is handled.
    boxes->answer(win::IDOK);
    QTest::keyClick(w.ProzentE, Qt::Key_Return);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.startsWith(QStringLiteral("The scale can be set from 5 % to ")))
        << boxes->shown()[0].text.toStdString();
    // The job takes the largest scale it can and does not keep the old one.
    EXPECT_NEAR(ScanBitmapList->GetScale(), ScanBitmapList->MaxScale(), 0.011);
    EXPECT_GT(ScanBitmapList->GetScale(), 1.8) << "the copy grows to the poster's size";
    const Scanned ref = referenceScan(w);
    const auto expected = placements();
    // In the layout the poster is still one copy page with one tile; it is cut into sheets only
    // for printing.
    ASSERT_EQ(expected.size(), 1u);
    const QStringList pdfs = copy(w);
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_EQ(printpdf::PageCount(pdfs[0]), 4);
    const auto sheets = sheetsOf(pdfs[0]);
    ASSERT_EQ(sheets.size(), 4u);
    int compared = 0;
    // The sheets come row by row from the left, k being the row and l the column: the third sheet,
    // index 2, is the left one of the lower row. compareTiles takes them as across, then down.
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) {
            const Comparison c = compareTiles(sheets[static_cast<std::size_t>(k * 2 + l)], 100, expected[0], ref, false,
                                              false, 24, "poster sheet " + std::to_string(k * 2 + l + 1), l, k);
            compared += c.compared;
        }
    // The points are added up over the sheets, since a single sheet may have none whose square
    // lies wholly in its printable area.
    EXPECT_GE(compared, 4) << "every sheet shows its part of the copy";
}

// A poster copy stored as a job file and as a profile comes back on the
// poster page it was made for, however the options are applied on loading:
// the same tiles, the same sizes in the status bar, and the same sheets.
TEST_F(CopyRoad, APosterComesBackFromItsJobFileAndItsProfile)
{
    // Builds a poster of three by two sheets, stores it both ways, and then loads each into a
    // newly opened window. What is to be compared later has to be copied out first, because the
    // window is closed in between.
    TTessolanF& w = openLarge();
    w.KachelnAktivC->click();
    Pick(w.KachelBreiteC, 2);
    Pick(w.KachelHoeheC, 1);
    QTest::mouseClick(w.Prozent, Qt::LeftButton);
    ASSERT_TRUE(w.ProzentE->isVisible());
    w.ProzentE->selectAll();
    QTest::keyClicks(w.ProzentE, QStringLiteral("200"));
    QTest::keyClick(w.ProzentE, Qt::Key_Return);
    ASSERT_NEAR(ScanBitmapList->GetScale(), 2.0, 0.011);
    const std::vector<TRect> copyTiles = ScanBitmapList->CopyList->Tiles;
    const std::vector<TRect> originalTiles = ScanBitmapList->OriginalList->Tiles;
    // Brings the status bar up to date before its texts are taken, and the same is done after
    // loading.
    w.UpdateStatusSizes();
    const QString originalSize = w.TessolanStatus->panelText(0);
    const QString copySize = w.TessolanStatus->panelText(1);
    ASSERT_EQ(copyTiles.size(), 1u);
    // In hundredths of a millimetre: twice 210 mm is 42000.
    EXPECT_GT(copyTiles[0].Right - copyTiles[0].Left, 40000) << "twice an A4 page wide";
    const auto expected = placements();

    const QString job = folders.userFolder() + QStringLiteral("poster.vxz");
    {
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            ASSERT_EQ(d.objectName(), QStringLiteral("SaveKopie"));
            // Fills in the file dialog from inside the handler, while the save command is still
            // waiting for its answer.
            windowtesting::AnswerFileDialog(d, job);
        });
        w.KopiespeichernM->trigger();
    }
    ASSERT_TRUE(QFile::exists(job));
    {
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            // The cast is not checked, so the command triggered below must open the profile dialog
            // and no other.
            auto& dialog = static_cast<TProfilM&>(d);
            QTest::keyClicks(dialog.ProfilnameE, QStringLiteral("Poster"));
            dialog.SpeichernB->click();
            dialog.OKB->click();
        });
        w.ProfilebearbeitenM->trigger();
    }
    ASSERT_TRUE(ProfileNames.contains(QStringLiteral("Poster")));

    // Each way is a name for the failure message and a function that loads the poster into the
    // window it is given. Everything after the loading is the same for both.
    const std::pair<const char*, std::function<void(TTessolanF&)>> ways[] = {
        {"job file",
         [&](TTessolanF& again) {
             ui::ScopedDialogHandler answer([&](QDialog& d) {
                 ASSERT_EQ(d.objectName(), QStringLiteral("OpenKopie"));
                 windowtesting::AnswerFileDialog(d, job);
             });
             again.KopieladenM->trigger();
         }},
        {"profile",
         [&](TTessolanF& again) {
             // Fills the profile menu as opening it would; the entry is then found by the name in
             // its data.
             again.WMInitMenu();
             for (QAction* a : again.ProfileM->actions())
                 if (a->data().toString() == QStringLiteral("Poster"))
                     a->trigger();
         }},
    };
    for (const auto& [way, load] : ways) {
        SCOPED_TRACE(way);
        // Ends the window with the poster, so that its settings cannot pass for loaded ones.
        close();
        TTessolanF& again = openLarge();
        ASSERT_FALSE(DruckerInfo->Poster) << "a new start knows nothing of the poster";
        load(again);
        EXPECT_TRUE(DruckerInfo->Poster);
        EXPECT_EQ(DruckerInfo->SheetsAcross(), 3);
        EXPECT_EQ(DruckerInfo->SheetsDown(), 2);
        EXPECT_TRUE(again.KachelnAktivC->isChecked());
        EXPECT_EQ(again.KachelBreiteC->currentIndex(), 2);
        EXPECT_EQ(again.KachelHoeheC->currentIndex(), 1);
        // Compared for equality, without tolerance: saving and loading must not shift a tile even
        // by rounding.
        EXPECT_EQ(ScanBitmapList->CopyList->Tiles, copyTiles);
        EXPECT_EQ(ScanBitmapList->OriginalList->Tiles, originalTiles);
        EXPECT_NEAR(ScanBitmapList->GetScale(), 2.0, 0.011);
        again.UpdateStatusSizes();
        EXPECT_EQ(again.TessolanStatus->panelText(0), originalSize);
        EXPECT_EQ(again.TessolanStatus->panelText(1), copySize);

        // A new scan in the reopened window, while the placements expected are still those taken
        // before the poster was stored.
        const Scanned ref = referenceScan(again);
        ASSERT_FALSE(ref.image.isNull());
        const QStringList pdfs = copy(again);
        ASSERT_EQ(pdfs.size(), 1);
        EXPECT_EQ(printpdf::PageCount(pdfs[0]), 6);
        // The resolution given here must also be given to compareTiles, which turns millimetres
        // into pixels with it.
        const auto sheets = sheetsOf(pdfs[0], 30);
        ASSERT_EQ(sheets.size(), 6u);
        int compared = 0;
        // Row by row with three sheets each: the first sheet of the second row has index 3.
        for (int down = 0; down < 2; ++down)
            for (int across = 0; across < 3; ++across) {
                const auto& sheet = sheets[static_cast<std::size_t>(down * 3 + across)];
                const Comparison c = compareTiles(sheet, 30, expected[0], ref, false, false, 24,
                                                  "poster sheet " + std::to_string(down * 3 + across + 1), across, down);
                compared += c.compared;
            }
        EXPECT_GE(compared, 4) << "the sheets show the copy at twice its size";
    }
}

// Leaves the fixture's PDF queue aside and sends the copy to a printer of its own, so the
// documents are fetched from that printer.
TEST_F(CopyRoad, TheSameCopyReachesAnIppEverywherePrinter)
{
    copytesting::IppEverywherePrinter ipp;
    if (!ipp.ok())
        GTEST_SKIP() << ipp.error();
    // Declared after the printer it names, so it is destroyed first.
    ScopedPrinter onIpp(ipp.name());
    ASSERT_TRUE(onIpp.ok());
    TTessolanF& w = openLarge();
    w.KopienUp->click();
    QTest::mouseClick(w.KopierenB, Qt::LeftButton);
    pump(20);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    const QStringList documents = ipp.waitForDocuments(1);
    ASSERT_EQ(documents.size(), 1) << ipp.jobReport();
    EXPECT_EQ(printpdf::PageCount(documents[0]), 2) << "two copies of the page";
    // Only the width is checked, the first three characters of the size in points.
    EXPECT_EQ(printpdf::PageSize(documents[0]).left(3).toStdString(), "595");
}

// ---- The copy button never loses pages -------------------------------------

TEST_F(CopyRoad, PagesKeptWithNoArePrintedWithTheNewOnesAndDeletedAfterwards)
{
    // Answering No to the question about deleting keeps the earlier page. Both pages must then be
    // printed, and the job must be emptied as after any other copy, with the frame unlocked.
    TTessolanF& w = openLarge();
    w.ScannenB->click();
    // The preview and the page just scanned.
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 2u);
    boxes->answer(win::IDNO);
    const QStringList pdfs = copy(w);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text,
              QStringLiteral("You have already scanned pages! Do you really want to delete existing pages?"));
    ASSERT_EQ(pdfs.size(), 1);
    // The preview is a picture of the job too, but it is not printed.
    EXPECT_EQ(printpdf::PageCount(pdfs[0]), 2) << "the kept page and the new one";
    EXPECT_TRUE(w.OriginalFormatC->isEnabled()) << "the frame is free again";
    EXPECT_FALSE(ScanBitmapList->OriginalList->Locked);
}

TEST_F(CopyRoad, PagesDeletedWithYesAreNotPrinted)
{
    // Two pages are scanned beforehand, so that the single printed page can only be the new one.
    TTessolanF& w = openLarge();
    w.ScannenB->click();
    w.ScannenB->click();
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 3u);
    boxes->answer(win::IDYES);
    const QStringList pdfs = copy(w);
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_EQ(printpdf::PageCount(pdfs[0]), 1);
}

TEST_F(CopyRoad, ACopyWithoutEarlierPagesAsksNothing)
{
    // No answer is lined up here, since no message box is expected.
    TTessolanF& w = openLarge();
    copy(w);
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(CopyRoad, WhenThePrinterRefusesEveryPageStaysAndTheUserIsTold)
{
    // A failed start of the print job must cost the user nothing: the pages, the lock on their
    // frame and the selector stay, and a later print brings them out.
    TTessolanF& w = openLarge();
    w.ScannenB->click();
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 2u);
    // A printer that cannot start the job: its output goes where nothing can be written.
    print::Printer::Instance().qprinter().setOutputFileName(QStringLiteral("/proc/no/such/printer.pdf"));
    // The answers are used in the order they are given, one for each box as it comes.
    boxes->answer(win::IDNO);  // keep the page scanned before
    boxes->answer(win::IDOK);  // why the printer failed
    boxes->answer(win::IDOK);  // the copy was not printed
    QTest::mouseClick(w.KopierenB, Qt::LeftButton);
    pump(20);
    ASSERT_EQ(boxes->shown().size(), 3u);
    EXPECT_TRUE(boxes->shown()[1].text.contains(QStringLiteral("could not start the print job")))
        << boxes->shown()[1].text.toStdString();
    EXPECT_EQ(boxes->shown()[2].text, QStringLiteral("The copy was not printed. The scanned pages stay in the copy "
                                                     "job; you can print them again."));
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 3u) << "the kept page and the new one are still there";
    // The selector counts from 0, so three pictures give a maximum of 2.
    EXPECT_EQ(w.BilderS->maximum(), 2);
    EXPECT_TRUE(ScanBitmapList->OriginalList->Locked) << "the frame stays with its pages";
    EXPECT_FALSE(w.OriginalFormatC->isEnabled());

    // Once the printer works again the pages print.
    print::Printer::Instance().qprinter().setOutputFileName(QString());
    // A file name ending in .pdf switches QPrinter to PDF output; it has to be back on native
    // output to reach the queue.
    print::Printer::Instance().qprinter().setOutputFormat(QPrinter::NativeFormat);
    // The printer is chosen again by name after the detour over a file.
    ASSERT_TRUE(print::Printer::Instance().setPrinterName(queue->name()));
    queue->clear();
    // Prints the pages already in the job, without scanning another, which is why two pages are
    // expected and not three.
    w.DruckenB->click();
    pump(20);
    const QStringList pdfs = queue->waitForPdfs(1);
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_EQ(printpdf::PageCount(pdfs[0]), 2);
}

TEST_F(CopyRoad, APageThatCannotBeRenderedStopsThePrintAndKeepsThePages)
{
    // A picture fresh from NewPicture, never filled by a scan, stands for the lost page. It is
    // kept by answering No, so the copy has to deal with it.
    TTessolanF& w = openLarge();
    // A page whose picture is lost: nothing can be made of it for the printer.
    ScanBitmapList->Pictures.push_back(ScanBitmapList->NewPicture());
    boxes->answer(win::IDNO);
    boxes->answer(win::IDOK);
    queue->clear();
    QTest::mouseClick(w.KopierenB, Qt::LeftButton);
    pump(20);
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[1].text, QStringLiteral("The pages could not be prepared for printing. The copy was not "
                                                     "printed; the pages stay in the copy job."));
    // The preview, the empty page and the one scanned for this copy.
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 3u);
    // A job handed over is CUPS's at once: none may be there.
    EXPECT_TRUE(copytesting::JobsOf(queue->name(), QStringLiteral("all")).isEmpty()) << "nothing went to the printer";
    EXPECT_TRUE(copytesting::PdfsIn(queue->folder()).isEmpty()) << "nothing went to the printer";
}

// The print button scans nothing itself, so with an empty job it can only tell the user.
TEST_F(CopyRoad, PrintingWithoutPagesSaysSo)
{
    TTessolanF& w = openLarge();
    boxes->answer(win::IDOK);
    w.DruckenB->click();
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, QStringLiteral("You have not yet scanned any pictures!"));
}

// Pins the colour space, which the depth test leaves open for grey: one channel of 8 bits.
TEST_F(CopyRoad, AGreyscaleCopyIsPrintedAsAGreyPicture)
{
    TTessolanF& w = openLarge();
    auto* grey = w.findChild<QRadioButton*>(QStringLiteral("GraustufenR"));
    ASSERT_TRUE(grey);
    grey->click();
    pump(50);
    ASSERT_EQ(ScanBitmapList->GetColorDepth(), 2);
    const QStringList pdfs = copy(w);
    ASSERT_EQ(pdfs.size(), 1);
    const auto images = printpdf::Images(pdfs[0]);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].color.toStdString(), "gray") << "one sample a pixel, not three";
    EXPECT_EQ(images[0].bpc, 8);
}

// What CUPS holds of the queue's jobs that are not done.
int PendingJobs(const QString& queue)
{
    // With -o lpstat prints a line for each waiting job. Empty lines are skipped, so no output
    // counts as 0.
    QString out;
    copytesting::RunTool(QStringLiteral("lpstat"), {QStringLiteral("-o"), queue}, &out);
    return static_cast<int>(out.split(u'\n', Qt::SkipEmptyParts).size());
}

// A queue stopped with cupsdisable still takes jobs and only holds them back. The copy therefore
// counts as handed over: there is one message, the job starts anew, and the queue prints the copy
// when it is enabled.
TEST_F(CopyRoad, AStoppedPrinterIsToldAndItsQueueKeepsTheCopyUntilItIsStarted)
{
    TTessolanF& w = openLarge();
    ASSERT_EQ(copytesting::RunTool(QStringLiteral("cupsdisable"),
                                   {QStringLiteral("-r"), QStringLiteral("Paper jam in tray 2"), queue->name()}),
              0);
    queue->clear();
    boxes->answer(win::IDOK);
    QTest::mouseClick(w.KopierenB, Qt::LeftButton);
    pump(20);
    ASSERT_EQ(boxes->shown().size(), 1u) << "the user hears of the stopped printer";
    // Copied from the box, so that the name, the state and the reason given to CUPS can each be
    // looked for.
    const QString told = boxes->shown()[0].text;
    EXPECT_TRUE(told.contains(QStringLiteral("is stopped"))) << told.toStdString();
    EXPECT_TRUE(told.contains(queue->name())) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Paper jam in tray 2"))) << "CUPS's reason: " << told.toStdString();
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u) << "the copy was handed over: the job starts anew";
    EXPECT_EQ(PendingJobs(queue->name()), 1) << "the copy waits in the queue";

    // Started again, the queue prints the copy it kept.
    ASSERT_EQ(copytesting::RunTool(QStringLiteral("cupsenable"), {queue->name()}), 0);
    const QStringList pdfs = queue->waitForPdfs(1);
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_EQ(printpdf::PageCount(pdfs[0]), 1);
}

// A queue closed with cupsreject takes no jobs at all, unlike a stopped one. The copy fails before
// it is handed over, so two messages appear and the page stays.
TEST_F(CopyRoad, APrinterThatRefusesJobsIsToldBeforeAnythingIsSentAndThePagesStay)
{
    TTessolanF& w = openLarge();
    ASSERT_EQ(copytesting::RunTool(QStringLiteral("cupsreject"),
                                   {QStringLiteral("-r"), QStringLiteral("Toner being replaced"), queue->name()}),
              0);
    boxes->answer(win::IDOK);  // why the printer failed
    boxes->answer(win::IDOK);  // the copy was not printed
    QTest::mouseClick(w.KopierenB, Qt::LeftButton);
    pump(20);
    ASSERT_EQ(boxes->shown().size(), 2u);
    const QString told = boxes->shown()[0].text;
    EXPECT_TRUE(told.contains(QStringLiteral("does not accept print jobs"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Toner being replaced"))) << told.toStdString();
    // The preview and the page scanned for the copy.
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 2u) << "the scanned page stays in the job";
    EXPECT_EQ(PendingJobs(queue->name()), 0) << "nothing was handed over";
}

}  // namespace
