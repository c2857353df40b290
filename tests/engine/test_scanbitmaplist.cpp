// Copy job: a new job's defaults, the scale and its bounds, the formats of
// both sides with the diverging-ratio refusal, rotation, the options kept
// across starts, and the coupling of both sides while a frame or tile is
// dragged.
#include "engine/pagepicture.h"
#include "engine/rectgeom.h"
#include "tests/engine/jobfixture.h"

#include <QFile>

#include <cmath>

namespace {

using jobtest::JobTest;

// Lengths are in hundredths of a millimetre, so 21000 x 29700 is A4. With equal tiles on both
// sides the scale is 1.
TEST_F(JobTest, FreshJob)
{
    EXPECT_EQ(job->OriginalList->Tiles, std::vector<TRect>{Rect(0, 0, 21000, 29700)});
    EXPECT_EQ(job->CopyList->Tiles, std::vector<TRect>{Rect(0, 0, 21000, 29700)});
    EXPECT_DOUBLE_EQ(job->Scale, 1.0);
    EXPECT_EQ(job->Copies, 1);
    EXPECT_EQ(job->Pictures.size(), 1u);
    EXPECT_EQ(job->GetColorDepth(), 4);
    EXPECT_EQ(job->GetQuality(), 1);
    EXPECT_FALSE(job->CopyList->Rotated);
    EXPECT_EQ(job->CopyList->ObjectCount(), 0);
}

TEST_F(JobTest, NewJobFrameFitsABedSmallerThanA4)
{
    // The bed must shrink before makeJob, because the new job takes its first frame from it.
    scanner.setSize(15000, 20000);
    makeJob();
    EXPECT_EQ(job->OriginalList->Tiles, std::vector<TRect>{Rect(0, 0, 15000, 20000)});
    EXPECT_EQ(job->CopyList->TileWidth(), 15000);
    EXPECT_DOUBLE_EQ(job->Scale, 1.0);
    scanner.setSize(21590, 29720);
}

TEST_F(JobTest, ScaleBoundsAndClamping)
{
    // The upper bound matches the page width over the frame width, 20000 / 21000 = 0.952, kept to
    // two decimals. The lower bound is the scale at which the copy is 1000 units wide.
    job->CopyList->PageRect = Rect(0, 0, 20000, 28000);
    EXPECT_DOUBLE_EQ(job->MaxScale(), 0.95);
    EXPECT_DOUBLE_EQ(job->MinScale(), 1000.0 / 21000);
    job->SetScale(5.0);
    EXPECT_DOUBLE_EQ(job->Scale, 0.95);
    EXPECT_EQ(job->CopyList->TileWidth(), 19950);  // the copy tile follows
    job->SetScale(0.01);
    EXPECT_DOUBLE_EQ(job->Scale, 1000.0 / 21000);
    // NaN fails every ordered comparison, so it could slip through a plain clamp; the scale must
    // still be a usable number afterwards.
    job->SetScale(std::nan(""));
    EXPECT_DOUBLE_EQ(job->Scale, 1000.0 / 21000);
    // SetScale sizes the copy tile from the scale; UpdateScale goes the other way and derives the
    // scale from the tiles. Its rounding turns 0.0476 into 0.05.
    job->UpdateScale();
    EXPECT_DOUBLE_EQ(job->Scale, 0.05);  // rounded to two decimals from the tiles
}

TEST_F(JobTest, DegenerateTilesNeverDivideByZero)
{
    job->SetScale(0.5);
    // A frame of no width or height gives no ratio. The scale then stays as it is and both bounds
    // collapse onto it, so SetScale(3) ends at 0.5 again.
    job->OriginalList->Tiles = {Rect(10, 10, 10, 10)};
    job->UpdateScale();
    EXPECT_DOUBLE_EQ(job->Scale, 0.5);
    EXPECT_DOUBLE_EQ(job->MinScale(), 0.5);
    EXPECT_DOUBLE_EQ(job->MaxScale(), 0.5);
    job->SetScale(3);
    EXPECT_DOUBLE_EQ(job->Scale, 0.5);
    job->CopyList->FitPageToAspect(0, 0);
    EXPECT_EQ(job->CopyList->PageRect, Rect(0, 0, 1000, 1000));
    // The original page is the printer page divided by the scale, so a scale of 0 has to give an
    // empty page instead.
    job->Scale = 0;
    job->UpdateOriginalPage();
    EXPECT_EQ(job->OriginalList->PageRect, Rect(0, 0, 0, 0));
}

TEST_F(JobTest, UpdateOriginalPage)
{
    job->SetScale(0.5);
    job->UpdateScale();
    // 21000 x 29700 over 0.5 would be 42000 x 59400, larger than the bed, so the bed's 21590 x
    // 29720 is the result.
    job->UpdateOriginalPage();  // printer page / 0.5, fitted into the bed
    EXPECT_EQ(RectWidth(job->OriginalList->PageRect), 21590);
    EXPECT_EQ(RectHeight(job->OriginalList->PageRect), 29720);
    job->SetScale(2.0);  // capped at the page
    // Written directly, since SetScale stops at 1.0 here: page and frame are both 21000 wide.
    job->Scale = 2.0;
    job->UpdateOriginalPage();
    EXPECT_EQ(job->OriginalList->PageRect, Rect(0, 0, 10500, 14850));
    // The bed height limits the page, and the width follows from A5: 29720 * 14800 / 21000 =
    // 20945.5, rounded to 20946.
    job->SetCopyFormat(PaperFormats[2]);  // A5 fixed: the page takes its aspect
    job->UpdateOriginalPage();
    EXPECT_EQ(job->OriginalList->PageRect, Rect(0, 0, 20946, 29720));
}

// One change of the copy format: row is the index into PaperFormats, and refused says whether a
// message must appear and the job stay unchanged.
struct FormatStep {
    const char* what;
    bool copySide;
    int row;
    bool refused;
};

TEST_F(JobTest, FormatsOfBothSides)
{
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    job->SetOriginalFormat(PaperFormats[1]);  // A4 fixed on the original
    EXPECT_TRUE(job->OriginalList->FixedFormat);

    // The steps run on one job, so each starts from what the step before left. A4 and A5 have
    // nearly the same ratio (0.707 and 0.705), while Letter is clearly wider at about 0.77.
    const FormatStep steps[] = {
        {"A5 copy with A4 original: same group", true, 2, false},
        {"Letter copy with A4 original: refused", true, 7, true},
        {"free copy is always accepted", true, 0, false},
    };
    for (const FormatStep& s : steps) {
        SCOPED_TRACE(s.what);
        // Format, tiles and scale are saved before the call, because a refusal must leave all
        // three untouched and not just show the message.
        const TPaperFormat before = job->CopyFormat;
        const auto tiles = job->CopyList->Tiles;
        const double scale = job->Scale;
        const size_t shown = boxes.shown().size();
        job->SetCopyFormat(PaperFormats[static_cast<size_t>(s.row)]);
        if (s.refused) {
            // An assertion that ends the test, as the next lines read the last box shown.
            ASSERT_EQ(boxes.shown().size(), shown + 1);
            EXPECT_EQ(boxes.shown().back().text,
                      "With this selection original and copy would have a diverging page ratio! Select another page "
                      "size!");
            EXPECT_EQ(boxes.shown().back().flags & win::MB_ICONEXCLAMATION, win::MB_ICONEXCLAMATION);
            EXPECT_EQ(job->CopyFormat, before);
            EXPECT_EQ(job->CopyList->Tiles, tiles);
            EXPECT_EQ(job->Scale, scale);
        } else {
            EXPECT_EQ(boxes.shown().size(), shown);
            EXPECT_EQ(job->CopyFormat, PaperFormats[static_cast<size_t>(s.row)]);
        }
    }
    EXPECT_FALSE(job->CopyList->FixedFormat);
    EXPECT_EQ(job->CopyList->Tiles[0], Rect(0, 0, 14800, 21000));  // the free format keeps A5's size
    // The heights give 21000 / 29700 = 0.707, rounded to 0.71.
    EXPECT_DOUBLE_EQ(job->Scale, 0.71);

    // A locked original refuses a copy format of another group too.
    job->SetOriginalFormat(PaperFormats[0]);
    // The original now has the free format, so the lock alone holds its ratio.
    job->OriginalList->Locked = true;
    // The refusal in the steps used up the first answer, so the next box needs one of its own.
    boxes.answer(win::IDOK);
    job->SetCopyFormat(PaperFormats[7]);
    EXPECT_FALSE(job->CopyList->FixedFormat);
}

TEST_F(JobTest, OriginalFormatFitsTheFreeCopyToItsAspect)
{
    job->SetOriginalFormat(PaperFormats[2]);  // A5
    EXPECT_EQ(job->OriginalList->Tiles, std::vector<TRect>{Rect(0, 0, 14800, 21000)});
    // The copy keeps the full page height and takes A5's ratio: 29700 * 14800 / 21000 = 20931
    // wide. The 69 units left over are split to centre it, which puts the left edge at 34.
    EXPECT_EQ(job->CopyList->Tiles, std::vector<TRect>{Rect(34, 0, 20965, 29700)});
    EXPECT_DOUBLE_EQ(job->Scale, 1.41);
    // A format of no size from a stored record is not taken.
    TPaperFormat broken = PaperFormats[2];
    broken.Width = 0;
    job->SetOriginalFormat(broken);
    EXPECT_EQ(job->OriginalList->TileWidth(), 14800);
}

TEST_F(JobTest, CopyFormatArrangesTheCopyTiles)
{
    // The full-page tile is made smaller first, so that four of them fit the page.
    job->CopyList->Tiles[0] = Rect(0, 0, 10000, 10000);
    job->CopyList->Arrange(4);
    ASSERT_EQ(job->CopyList->TileCount(), 4);
    job->SetCopyFormat(PaperFormats[4]);  // A6: four fit
    ASSERT_EQ(job->CopyList->TileCount(), 4);
    // Two columns of 10500 and two rows of 14850 fill the 21000 x 29700 page exactly; the last
    // tile is the one at the bottom right.
    EXPECT_EQ(job->CopyList->Tiles[3], Rect(10500, 14850, 21000, 29700));  // no room for gaps
    for (const TRect& t : job->CopyList->Tiles) {
        EXPECT_EQ(RectWidth(t), 10500);
        EXPECT_EQ(RectHeight(t), 14850);
    }
}

TEST_F(JobTest, RotateExchangesTheCopyTileEveryCall)
{
    job->SetRotate(true);
    EXPECT_TRUE(job->CopyList->Rotated);
    EXPECT_TRUE(drucker->Landscape);
    EXPECT_TRUE(job->Pictures[0]->Rotate);
    // The page keeps its width of 21000 and takes the landscape ratio: 21000 * 21000 / 29700 =
    // 14848.
    EXPECT_EQ(job->CopyList->PageRect, Rect(0, 0, 21000, 14848));
    EXPECT_EQ(job->CopyList->Tiles[0], Rect(0, 3076, 21000, 17924));
    EXPECT_DOUBLE_EQ(job->Scale, 0.71);  // the copy's height over the original's width
    // Setting the same value again is not without effect: the tile is exchanged once more and ends
    // up 14848 square. Code that calls SetRotate must not count on a repeated call leaving the
    // layout alone.
    job->SetRotate(true);
    EXPECT_EQ(job->CopyList->Tiles[0], Rect(0, 6152, 14848, 21000));
    job->SetRotate(false);
    EXPECT_FALSE(drucker->Landscape);
}

TEST_F(JobTest, OptionsKeptAcrossStarts)
{
    job->SetColorDepth(2);
    job->SetQuality(3);
    job->SetMirror(true);
    EXPECT_TRUE(job->Pictures[0]->Mirror);
    EXPECT_EQ(job->Pictures[0]->ColorMode, 2);
    // Makes a second job, which must find colour depth and quality as the first left them;
    // mirroring starts off again.
    makeJob();
    EXPECT_EQ(job->GetColorDepth(), 2);
    EXPECT_EQ(job->GetQuality(), 3);
    EXPECT_FALSE(job->GetMirror());

    // Stored values outside the valid range are replaced by the defaults 4 and 1 when the job is
    // reset.
    WriteRegInteger("ZielFarbtiefe", 9);
    WriteRegInteger("ScannQualitaet", -7);
    job->ResetJob();
    EXPECT_EQ(job->GetColorDepth(), 4);
    EXPECT_EQ(job->GetQuality(), 1);
}

TEST_F(JobTest, MissingDefaultPictureEndsTheProgram)
{
    QFile::remove(folders.programFolder() + "DEFAULT.JPG");
    int ended = 0;
    const auto saved = TScanBitmapList::EndProgram;
    // Counting replaces the real ending, so the test can go on. The hook is static and the lambda
    // refers to the local counter, so the saved one is put back before the test returns.
    TScanBitmapList::EndProgram = [&] { ++ended; };
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    makeJob();
    TScanBitmapList::EndProgram = saved;
    EXPECT_EQ(ended, 1);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "System file " + folders.programFolder() + "DEFAULT.JPG not found!");
    EXPECT_EQ(boxes.shown()[0].caption, "Tessolan 2000");
}

// Copy tile (5250, 7425, 15750, 22275) at scale 0.5: pane (105, 148, 315, 446).
TEST_F(JobTest, CopyTileDragRaisesTheScale)
{
    job->SetScale(0.5);
    job->UpdateScale();
    ASSERT_EQ(job->CopyList->Tiles[0], Rect(5250, 7425, 15750, 22275));
    ASSERT_TRUE(job->MouseDown(copyPane, 313, 444));
    EXPECT_EQ(job->CopyList->HitCode, hcRight | hcBottom);
    // One pane pixel is 50 units, so the drag of 20 pixels widens the tile by 1000 to 11500. The
    // height follows the ratio, 11500 * 29700 / 21000 = 16264, not the pointer. The second pass
    // repeats the same position and must not add the movement again.
    for (int pass = 0; pass < 2; ++pass) {
        TRect invalid;
        job->MouseMove(copyPane, nullptr, 333, 464, invalid);
        EXPECT_EQ(job->CopyList->Tiles[0], Rect(5250, 7425, 16750, 23689));  // the page's aspect held
        EXPECT_DOUBLE_EQ(job->Scale, 0.55);
    }
}

TEST_F(JobTest, FrameDragWithFreeCopyKeepsTheScale)
{
    job->OriginalList->Tiles = {Rect(1000, 1000, 11000, 15000)};
    job->CopyList->Tiles = {Rect(0, 0, 5000, 7000)};
    job->UpdateScale();
    ASSERT_DOUBLE_EQ(job->Scale, 0.5);
    ASSERT_TRUE(job->MouseDown(scanner.Pane, 217, 160));
    // 50 pixels are 2500 units, so the frame grows from 10000 to 12500 wide and the free copy by
    // the same factor, from 5000 to 6250. The copy page takes the frame's new ratio: 21000 * 14000
    // / 12500 = 23520. Repeating the move changes nothing more.
    for (int pass = 0; pass < 2; ++pass) {
        TRect invalid;
        job->MouseMove(scanner.Pane, nullptr, 267, 160, invalid);
        EXPECT_EQ(job->OriginalList->Tiles[0], Rect(1000, 1000, 13500, 15000));
        EXPECT_EQ(job->CopyList->Tiles[0], Rect(0, 0, 6250, 7000));  // grows from the same edge
        EXPECT_EQ(job->CopyList->PageRect, Rect(0, 0, 21000, 23520));
        EXPECT_DOUBLE_EQ(job->Scale, 0.5);
    }
}

TEST_F(JobTest, FrameDragWithFixedCopyKeepsTheCopyAndChangesTheScale)
{
    job->SetCopyFormat(PaperFormats[1]);  // A4 fixed: copy tile 21000 x 29700
    job->OriginalList->Tiles = {Rect(0, 0, 10500, 14850)};
    // Gives the original page the copy's ratio, which the frame has to keep while it is dragged.
    job->OriginalList->FitPageToAspect(21000, 29700);
    job->UpdateScale();
    ASSERT_DOUBLE_EQ(job->Scale, 2.0);
    ASSERT_TRUE(job->MouseDown(scanner.Pane, 208, 150));  // right edge of (0, 0, 210, 297)
    TRect invalid;
    // 210 pixels are 10500 units, which doubles the frame to 21000 x 29700. The fixed copy cannot
    // grow with it, so the scale drops from 2.0 to 1.0.
    job->MouseMove(scanner.Pane, nullptr, 418, 150, invalid);  // twice as wide, aspect kept
    EXPECT_EQ(job->OriginalList->Tiles[0], Rect(0, 0, 21000, 29700));
    EXPECT_EQ(job->CopyList->Tiles[0], Rect(0, 0, 21000, 29700));
    EXPECT_DOUBLE_EQ(job->Scale, 1.0);
}

TEST_F(JobTest, BusyMovesAndOtherPanesAreIgnored)
{
    job->SetScale(0.5);
    // The drag has to be under way first; otherwise the move below would do nothing even without
    // Busy.
    ASSERT_TRUE(job->MouseDown(copyPane, 313, 444));
    const auto tiles = job->CopyList->Tiles;
    job->Busy = true;
    TRect invalid;
    job->MouseMove(copyPane, nullptr, 353, 484, invalid);
    EXPECT_EQ(job->CopyList->Tiles, tiles);
    job->Busy = false;

    ui::PaintBox other;
    // The point used below would hit the tile's corner on the copy pane; on a pane with this tag
    // it starts no drag and leaves the arrow.
    ui::SetTag(&other, 3);
    EXPECT_FALSE(job->MouseDown(&other, 313, 444));
    job->UpdateCursor(313, 444, &other);
    EXPECT_EQ(other.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(JobTest, CursorFollowsTheHitCode)
{
    job->SetScale(0.5);  // copy tile pane (105, 148, 315, 446)
    struct Row {
        std::int32_t x, y;
        Qt::CursorShape shape;
    } rows[] = {{107, 300, Qt::SizeHorCursor},   {200, 150, Qt::SizeVerCursor}, {107, 150, Qt::SizeFDiagCursor},
                {313, 150, Qt::SizeBDiagCursor}, {200, 300, Qt::SizeAllCursor}, {50, 50, Qt::ArrowCursor}};
    // The points lie 2 pixels inside an edge or corner, in the middle of the tile, or outside it.
    for (const Row& r : rows) {
        job->UpdateCursor(r.x, r.y, copyPane);
        EXPECT_EQ(copyPane->cursor().shape(), r.shape) << r.x << "," << r.y;
    }
    // A fixed format cannot be resized, so the corner that showed a diagonal arrow now offers a
    // move.
    job->CopyList->FixedFormat = true;
    job->UpdateCursor(107, 150, copyPane);
    EXPECT_EQ(copyPane->cursor().shape(), Qt::SizeAllCursor);
}

TEST_F(JobTest, BookCopyHasTwoOriginalTiles)
{
    job->OriginalList->Tiles = {Rect(0, 0, 10000, 14000)};
    job->OriginalList->Arrange(2);
    ASSERT_EQ(job->OriginalList->TileCount(), 2);
    // The bed is 21590 wide, so two frames of 10000 leave 1590, shared as three gaps of 530. The
    // second frame starts after one frame and two gaps, at 11060.
    EXPECT_EQ(job->OriginalList->Tiles[1].Left, 10000 + 2 * 530);
    job->OriginalList->Arrange(40);  // more than fit: unchanged
    EXPECT_EQ(job->OriginalList->TileCount(), 2);
}

}  // namespace
