// The print sequence against a recording canvas: placements of pictures x
// original tiles x copies into the copy tiles, documents and the printer's
// copy count, poster sheets, objects on every sheet, status texts; and the
// print rectangles as pure functions.
#include "tests/engine/printrecorder.h"

#include "engine/druckerinfo.h"
#include "engine/printjob.h"
#include "engine/rectlist.h"
#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <memory>

using printtest::English;
using printtest::FakePicture;
using printtest::FakePrinter;
using printtest::RecordingCanvas;
using Sheets = std::vector<std::vector<std::string>>;

namespace {

// Joins with a bar so that a failed comparison prints two readable strings, and a missing, extra
// or empty entry still shows.
std::string Joined(const QStringList& l) { return l.join(QLatin1Char('|')).toStdString(); }

// Takes left, top, width and height, whereas TRect holds edges: TileRect(5000, 0, 5000, 5000)
// gives {5000, 0, 10000, 5000}. Tile coordinates are in 1/100 mm.
TRect TileRect(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h) { return {l, t, l + w, t + h}; }

// One print job with all it needs. The fixture owns the pictures, tile lists, printer and canvas,
// and the job gets plain pointers to them, so it must not outlive the fixture. Tests change the
// members between construction and Print().
struct Job {
    English english;
    FakePrinter printer;
    TDruckerInfo drucker{nullptr, nullptr, &printer};
    TRectList original{nullptr};
    TRectList copy{nullptr};
    std::vector<std::unique_ptr<FakePicture>> pictures;
    TPrintJob job;
    RecordingCanvas canvas;
    QStringList status;

    // pages: page pictures besides the preview; originals: original tiles
    // one below the other (10 x 10 cm); copies: copy tiles (5 x 5 cm) in a row.
    Job(int pages, int originals, int copyTiles, std::int32_t copies, bool collate)
    {
        // Runs to pages inclusive because index 0 is the preview; a job with 0 pages still holds
        // one picture but has nothing to print.
        for (int p = 0; p <= pages; ++p)
            pictures.push_back(std::make_unique<FakePicture>());
        for (int t = 0; t < originals; ++t) {
            original.Tiles.push_back(TileRect(0, 10000 * t, 10000, 10000));
            // The tile's top in picture pixels, a tenth of its 1/100 mm value: tile 1 starts at
            // 10000, which is pixel 1000. It must stay in step with the tiles above, as the
            // expected placements name the original tile after the dot.
            canvas.tileTops.push_back(1000 * t);
        }
        // Four tiles to a row; tile 4 would start the second row at 0, 5000.
        for (int t = 0; t < copyTiles; ++t)
            copy.Tiles.push_back(TileRect(5000 * (t % 4), 5000 * (t / 4), 5000, 5000));
        job.Copies = copies;
        job.Collate = collate;
    }
    // Can be called repeatedly: the picture list is rebuilt each time, so pictures don't pile up.
    // The status texts and the canvas's documents do accumulate, so a test that prints twice has
    // to clear what it wants to look at afresh.
    bool Print(QString* reason = nullptr)
    {
        job.Pictures.clear();
        for (const auto& p : pictures)
            job.Pictures.push_back(p.get());
        job.OriginalList = &original;
        job.CopyList = &copy;
        return PrintCopyJob(job, drucker, canvas, [this](const QString& t) { status << t; }, reason);
    }
};

// One job and what the canvas must have recorded. The sheets of successive documents follow one
// another in a single list, so the document count is given separately.
struct SequenceRow {
    const char* name;
    int pages, originals, copyTiles;
    std::int32_t copies;
    bool collate, printerCopies;
    int documents;
    std::int32_t copyCountWhilePrinting;
    Sheets sheets;  // all sheets of all documents
};

TEST(PrintSequence, PicturesTimesOriginalTilesTimesCopiesIntoCopyTiles)
{
    // A placement reads picture, dot, original tile, then a letter: N opens a run of equal
    // placements on a sheet, R repeats it, D is a placement that stands alone on its sheet. First
    // row: 2 pictures x 3 copies are 6 placements for 4 tiles, so the first sheet takes all three
    // of picture 1 and one of picture 2. That one has no repeat there and is a D; the other two
    // open a new run on the second sheet.
    const SequenceRow rows[] = {
        {"copies 3, collate off: a run of three, then the tile's copies go on on the next sheet", 2, 1, 4, 3, false,
         false, 1, 1, {{"1.0N", "1.0R", "1.0R", "2.0D"}, {"2.0N", "2.0R"}}},
        {"collate on without the printer's count: three documents", 2, 1, 4, 3, true, false, 3, 1,
         {{"1.0D", "2.0D"}, {"1.0D", "2.0D"}, {"1.0D", "2.0D"}}},
        {"collate on with the printer's count: one document, the printer copies", 2, 1, 4, 3, true, true, 1, 3,
         {{"1.0D", "2.0D"}}},
        {"collate off ignores the printer's capability", 2, 1, 4, 3, false, true, 1, 1,
         {{"1.0N", "1.0R", "1.0R", "2.0D"}, {"2.0N", "2.0R"}}},
        {"book copy: two original tiles, two copies each", 2, 2, 4, 2, false, false, 1, 1,
         {{"1.0N", "1.0R", "1.1N", "1.1R"}, {"2.0N", "2.0R", "2.1N", "2.1R"}}},
        {"book copy collated by us", 1, 2, 4, 2, true, false, 2, 1, {{"1.0D", "1.1D"}, {"1.0D", "1.1D"}}},
        {"several pictures per sheet", 3, 1, 2, 1, false, false, 1, 1, {{"1.0D", "2.0D"}, {"3.0D"}}},
        {"one copy tile: every copy on a sheet of its own", 1, 1, 1, 3, false, false, 1, 1,
         {{"1.0D"}, {"1.0D"}, {"1.0D"}}},
        {"a run fills the sheet; the last copy, alone on the next sheet, is drawn directly", 1, 1, 3, 4, false,
         false, 1, 1, {{"1.0N", "1.0R", "1.0R"}, {"1.0D"}}},
    };
    for (const SequenceRow& r : rows) {
        SCOPED_TRACE(r.name);
        Job job(r.pages, r.originals, r.copyTiles, r.copies, r.collate);
        job.canvas.supportsCopies = r.printerCopies;
        ASSERT_TRUE(job.Print());
        EXPECT_EQ(job.canvas.Placements(), r.sheets);
        ASSERT_EQ(static_cast<int>(job.canvas.docs.size()), r.documents);
        // The count seen while each document was printing, as opposed to the one left afterwards:
        // with 3 collated copies made by the printer it is 3 here and 1 again at the end.
        for (const auto& d : job.canvas.docs)
            EXPECT_EQ(d.copyCount, r.copyCountWhilePrinting);
        EXPECT_EQ(job.canvas.copyCount, 1) << "the printer's copy count is put back";
        EXPECT_EQ(job.canvas.title, QStringLiteral("Tessolan 2000"));
    }
}

TEST(PrintSequence, CopyCountIsRestoredAfterACollatedJob)
{
    Job job(1, 1, 1, 5, true);
    job.canvas.supportsCopies = true;
    job.canvas.copyCount = 2;  // as the printer setup left it
    ASSERT_TRUE(job.Print());
    EXPECT_EQ(job.canvas.docs.at(0).copyCount, 5);
    EXPECT_EQ(job.canvas.copyCount, 2);
    // The next job, not collated, prints the count the user set, not 5.
    job.job.Collate = false;
    // A single copy, so that the 2 expected below can only come from the printer's own setting.
    job.job.Copies = 1;
    // Otherwise at(0) would still be the first job's document with its count of 5.
    job.canvas.docs.clear();
    ASSERT_TRUE(job.Print());
    EXPECT_EQ(job.canvas.docs.at(0).copyCount, 2);
}

TEST(PrintSequence, StatusCountsEveryPlacementOfADocumentThenEmpties)
{
    // 2 pictures x 3 copies give 6 placements on two sheets; the number runs on across the sheet
    // change.
    Job job(2, 1, 4, 3, false);
    ASSERT_TRUE(job.Print());
    QStringList expected;
    for (int n = 1; n <= 6; ++n)
        expected << QStringLiteral("Printing picture: %1").arg(n);
    // The text for the objects comes once per document, though this one has two sheets, and the
    // empty text at the end clears the display.
    expected << QStringLiteral("Objekte ausdrucken...") << QStringLiteral("Druck wird beendet...") << QString();
    EXPECT_EQ(Joined(job.status), Joined(expected));

    // Without the printer's count two collated copies become two documents, so the texts come
    // twice, but the clearing text only once after both.
    Job collated(2, 1, 4, 2, true);
    ASSERT_TRUE(collated.Print());
    const QStringList one{QStringLiteral("Printing picture: 1"), QStringLiteral("Printing picture: 2"),
                          QStringLiteral("Objekte ausdrucken..."), QStringLiteral("Druck wird beendet...")};
    EXPECT_EQ(Joined(collated.status), Joined(one + one + QStringList{QString()})) << "the number starts again with each document";
}

TEST(PrintSequence, NoPagePictureShowsText114AndPrintsNothing)
{
    // Stands in for the real message box and supplies the OK answer, so the test doesn't wait for
    // a user.
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    Job job(0, 1, 1, 1, false);
    // Having nothing to print counts as handled, not as a failure: the user has already been told.
    EXPECT_TRUE(job.Print());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text.toStdString(), "You have not yet scanned any pictures!");
    // Masked because the flags may also carry button bits; the comparison requires the complete
    // icon value.
    EXPECT_EQ(boxes.shown()[0].flags & win::MB_ICONEXCLAMATION, static_cast<unsigned>(win::MB_ICONEXCLAMATION));
    EXPECT_TRUE(job.canvas.docs.empty());
    EXPECT_TRUE(job.status.isEmpty());
}

TEST(PrintSequence, EmptyTileListsPrintNoSheet)
{
    // First no original tiles with three copy tiles, then two original tiles with no copy tiles;
    // either way the product is zero and no document is begun, yet the call succeeds.
    for (const auto& [originals, copies] : {std::pair{0, 3}, std::pair{2, 0}}) {
        Job job(2, originals, copies, 2, false);
        EXPECT_TRUE(job.Print());
        EXPECT_TRUE(job.canvas.docs.empty());
    }
}

TEST(PrintSequence, PlacementsWhoseRectanglesAreEmptyStillCount)
{
    Job job(1, 1, 2, 2, false);
    job.original.Tiles[0] = TileRect(0, 0, 0, 10000);  // no width
    ASSERT_TRUE(job.Print());
    // One sheet with nothing on it, not an empty list of sheets: both placements are assigned to
    // the two tiles of the same sheet, and neither draws.
    EXPECT_EQ(job.canvas.Placements(), (Sheets{{}}));
    EXPECT_EQ(Joined(job.status.mid(0, 2)), "Printing picture: 1|Printing picture: 2");
}

TEST(PrintSequence, AFailingPrinterReportsItsReason)
{
    // Collated copies with a printer that can count them, so the job would print with a count of
    // 3; after the refusal the count must be 1 all the same.
    Job job(1, 1, 1, 3, true);
    job.canvas.supportsCopies = true;
    job.canvas.failBegin = true;
    QString reason;
    EXPECT_FALSE(job.Print(&reason));
    EXPECT_EQ(reason, QStringLiteral("refused"));
    EXPECT_EQ(job.canvas.copyCount, 1);
    // No picture was announced, but the display is still cleared on the way out.
    EXPECT_EQ(job.status, QStringList{QString()});
}

TEST(PrintSequence, ViewportByPrintableAreaAndPoster)
{
    // Printable area off: copy coordinates count from the paper's edge.
    Job whole(1, 1, 1, 1, false);
    // The 5 cm tile becomes 500 device pixels, a tenth of its 1/100 mm value. The origin moves
    // back by the 50 pixel margin, so that 0,0 falls on the paper's corner and not on the
    // printable area's.
    ASSERT_TRUE(whole.Print());
    EXPECT_EQ(whole.canvas.docs.at(0).sheets.at(0).origin, "-50,-50");
    EXPECT_EQ(whole.canvas.docs[0].sheets[0].rects.at(0).D, (TRect{0, 0, 500, 500}));

    // A poster set while the printable area is off counts for nothing: one
    // sheet, nothing clipped.
    Job off(1, 1, 1, 1, false);
    off.drucker.Poster = true;
    off.drucker.SetSheetsAcross(2);
    off.drucker.SetSheetsDown(2);
    off.copy.Tiles[0] = TileRect(0, 0, 21000, 29700);
    ASSERT_TRUE(off.Print());
    ASSERT_EQ(off.canvas.docs.at(0).sheets.size(), 1u);
    EXPECT_EQ(off.canvas.docs[0].sheets[0].rects.at(0).D, (TRect{0, 0, 2100, 2970}));

    Job area(1, 1, 1, 1, false);
    area.drucker.PrintableArea = true;
    ASSERT_TRUE(area.Print());
    EXPECT_EQ(area.canvas.docs.at(0).sheets.at(0).origin, "0,0");
}

struct PosterRow {
    std::int32_t across, down;
};

TEST(PrintSequence, PosterSheetsShiftedByTheSheetLessTheOverlapWithObjectsOnEach)
{
    for (const PosterRow& r : {PosterRow{2, 2}, PosterRow{3, 2}}) {
        SCOPED_TRACE(std::to_string(r.across) + " x " + std::to_string(r.down));
        Job job(1, 1, 1, 1, false);
        job.drucker.PrintableArea = true;
        job.drucker.Poster = true;
        job.drucker.SetSheetsAcross(r.across);
        job.drucker.SetSheetsDown(r.down);
        const std::int32_t w = job.drucker.GetDeviceWidth();
        const std::int32_t h = job.drucker.GetDeviceHeight();
        // Neighbouring sheets share 10 pixels, so two across measure 3990 and three measure 5980.
        ASSERT_EQ(w, 2000 * r.across - 10 * (r.across - 1));
        // One copy tile over the whole poster; the original tile 1:1 in size.
        job.copy.Tiles[0] = TileRect(0, 0, w * 10, h * 10);
        // Ten units of 1/100 mm make one pixel in both the original and the copy, so source and
        // destination rectangles can be compared directly below.
        job.original.Tiles[0] = TileRect(0, 0, w * 10, h * 10);
        job.copy.AddObject(TileRect(1000, 1000, 2000, 1000), okCover);
        job.copy.Objects.back().Color = 0x00FF00;
        ASSERT_TRUE(job.Print());
        ASSERT_EQ(job.canvas.docs.size(), 1u);
        const auto& sheets = job.canvas.docs[0].sheets;
        ASSERT_EQ(static_cast<std::int32_t>(sheets.size()), r.across * r.down) << "no blank sheet at the end";
        // Sheets come row by row, left to right within a row, hence the index k * across + l.
        for (std::int32_t k = 0; k < r.down; ++k) {
            for (std::int32_t l = 0; l < r.across; ++l) {
                const auto& s = sheets[static_cast<size_t>(k * r.across + l)];
                SCOPED_TRACE("sheet " + std::to_string(l) + "," + std::to_string(k));
                // The step is the sheet less the overlap: 2000 - 10 across and 2870 - 10 down.
                // Moving the origin back by it lets pictures and objects keep their coordinates
                // within the whole poster.
                EXPECT_EQ(s.origin, std::to_string(-l * 1990) + "," + std::to_string(-k * 2860));
                // The same text on each sheet: objects are passed whole and not cut to the sheet.
                // 65280 is 0x00FF00 in decimal.
                EXPECT_EQ(s.objects, (std::vector<std::string>{"cover 100,100,300,200 65280"}));
                ASSERT_EQ(s.rects.size(), 1u);
                const TRect d = s.rects[0].D;
                const TRect src = s.rects[0].S;
                EXPECT_EQ(d.Left, l * 1990);
                EXPECT_EQ(d.Top, k * 2860);
                // The left edge steps by 1990 but the right limit by 2000. With three across (5980
                // wide) the sheets take 0 to 2000, 1990 to 4000 and 3980 to 5980, the last one
                // limited by the poster's width.
                EXPECT_EQ(d.Right, std::min((l + 1) * 2000, w));
                EXPECT_EQ(d.Bottom, std::min((k + 1) * 2870, h));
                // The picture is 1:1 with the sheet pixels here.
                EXPECT_EQ(src, d);
            }
        }
    }
}

// The objects are added as text, highlighter, cover but drawn as cover, highlighter, text, so that
// text ends up on top whatever the order of adding. A border follows directly after its own
// object.
TEST(PrintSequence, ObjectsKindByKindWithBorders)
{
    Job job(1, 1, 1, 1, false);
    job.copy.AddObject(TileRect(0, 0, 1000, 1000), okText);
    job.copy.Objects.back().Lines = QStringList{QStringLiteral("Hallo")};
    job.copy.AddObject(TileRect(0, 0, 2000, 1000), okHighlighter);
    job.copy.Objects.back().Border = 5;
    job.copy.AddObject(TileRect(100, 0, 1000, 1000), okCover);
    job.copy.Objects.back().Color = 0;
    ASSERT_TRUE(job.Print());
    const auto& objects = job.canvas.docs.at(0).sheets.at(0).objects;
    EXPECT_EQ(objects, (std::vector<std::string>{"cover 10,0,110,100 0", "highlight 0,0,200,100 65535",
                                                 "border 0,0,200,100 5", "text 0,0,100,100 Hallo"}));
}

// ComputePrintRects as a table.
struct RectRow {
    const char* name;
    TRect original;
    // Pixels per metre, used for both axes. A source pixel is the 1/100 mm value x pels / 100000,
    // so 1000 at 10000 gives 100.
    std::int32_t pels;
    bool frameOnly, rotate;
    TRect device;
    // No value means the job is not a poster and nothing is cut.
    std::optional<TPosterSheet> poster;
    // No value means that nothing is drawn for this placement.
    std::optional<TPrintRects> expected;
};

TEST(ComputePrintRects, Table)
{
    // Column and row of the sheet, its size, then the step to the next one. In the rows below 4000
    // source pixels fill 8000 device pixels, a scale of 2. The second sheet therefore cuts the
    // destination to 1990 to 4000 and the source to 995 to 2000.
    const TPosterSheet sheet00{0, 0, 2000, 2000, 1990, 1990};
    const TPosterSheet sheet10{1, 0, 2000, 2000, 1990, 1990};
    // Rounding example: 5, 15, 25 and 35 become 0.5, 1.5, 2.5 and 3.5 pixels and round to 0, 2, 2
    // and 4. The out-of-range row would need source pixel 40000000000, which no 32-bit coordinate
    // can hold, so it yields no rectangles instead of a wrapped value.
    const RectRow rows[] = {
        {"plain", {1000, 2000, 3000, 5000}, 10000, false, false, {0, 0, 200, 300}, std::nullopt,
         TPrintRects{{100, 200, 300, 500}, {0, 0, 200, 300}}},
        {"ties go to the even neighbour", {5, 15, 25, 35}, 10000, false, false, {0, 0, 9, 9}, std::nullopt,
         TPrintRects{{0, 2, 2, 4}, {0, 0, 9, 9}}},
        // 2400 dpi on an A4 tile: 94488 x 29700 leaves 32 bits.
        {"2400 dpi A4 in 64 bits", {0, 0, 21000, 29700}, 94488, false, false, {0, 0, 4960, 7016}, std::nullopt,
         TPrintRects{{0, 0, 19842, 28063}, {0, 0, 4960, 7016}}},
        {"frame only prints from its own origin", {1000, 2000, 3000, 5000}, 10000, true, false, {0, 0, 200, 300},
         std::nullopt, TPrintRects{{0, 0, 200, 300}, {0, 0, 200, 300}}},
        {"empty source", {1000, 1000, 1000, 2000}, 10000, false, false, {0, 0, 10, 10}, std::nullopt, std::nullopt},
        {"empty destination", {0, 0, 1000, 1000}, 10000, false, false, {5, 5, 5, 10}, std::nullopt, std::nullopt},
        {"out of range", {0, 0, 2000000000, 1000}, 2000000, false, false, {0, 0, 10, 10}, std::nullopt, std::nullopt},
        {"poster: right part cut at the sheet", {0, 0, 40000, 10000}, 10000, false, false, {0, 0, 8000, 2000},
         sheet00, TPrintRects{{0, 0, 1000, 1000}, {0, 0, 2000, 2000}}},
        {"poster: left part cut at the sheet less the overlap", {0, 0, 40000, 10000}, 10000, false, false,
         {0, 0, 8000, 2000}, sheet10, TPrintRects{{995, 0, 2000, 1000}, {1990, 0, 4000, 2000}}},
        {"poster: a tile the sheet does not reach", {0, 0, 1000, 1000}, 10000, false, false, {0, 0, 100, 100},
         sheet10, std::nullopt},
        // Turned clockwise, the left half of the copy is the bottom half of the original.
        {"poster: a rotated picture is cut in turned coordinates", {0, 0, 10000, 20000}, 10000, false, true,
         {0, 0, 4000, 2000}, sheet00, TPrintRects{{0, 1000, 1000, 2000}, {0, 0, 2000, 2000}}},
    };
    for (const RectRow& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = ComputePrintRects(r.original, r.pels, r.pels, r.frameOnly, r.rotate, r.device, r.poster);
        // Has to stop the test on a mismatch, since the lines below dereference the expected value
        // whenever there is a result.
        ASSERT_EQ(got.has_value(), r.expected.has_value());
        if (got) {
            EXPECT_EQ(got->S, r.expected->S) << printtest::RectText(got->S);
            EXPECT_EQ(got->D, r.expected->D) << printtest::RectText(got->D);
        }
    }
}

TEST(ComputePrintRects, DivNearestEven)
{
    // Dividend, divisor, result. Only exact halves go to the even neighbour: 2.5 gives 2 and 3.5
    // gives 4, mirrored for negative values. Just off a half the nearer number wins, so 1.49999
    // gives 1 and -1.50001 gives -2.
    const std::int64_t rows[][3] = {{5, 2, 2}, {7, 2, 4}, {-5, 2, -2}, {-7, 2, -4}, {149999, 100000, 1},
                                    {150000, 100000, 2}, {250000, 100000, 2}, {-150001, 100000, -2}};
    for (const auto& r : rows)
        EXPECT_EQ(DivNearestEven(r[0], r[1]), r[2]) << r[0] << " / " << r[1];
}

}  // namespace
