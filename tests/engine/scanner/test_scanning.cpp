// Scanning into the copy job against SANE's test backend: the preview into
// picture 0, the final scan by colour depth and quality, frame, feeder and
// the source's own dialog, the status texts, a refused frame, and the
// file-size estimate. Failed scans are tested on the table backend
// (table_scanning.cpp), whose device fails to order without a reader thread.
#include "engine/druckerinfo.h"
#include "engine/jobmemory.h"
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "engine/rectlist.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "platform/print/printer.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"
#include "platform/win/dib.h"
#include "twain/twainpanel.h"

#include "tests/engine/scanner/scannertesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace scannertesting;

// The job's memory budget set for one test.
struct JobBudget {
    explicit JobBudget(std::uint64_t bytes) { jobmemory_testing::SetBudget(bytes); }
    ~JobBudget() { jobmemory_testing::SetBudget(std::nullopt); }
    JobBudget(const JobBudget&) = delete;
    JobBudget& operator=(const JobBudget&) = delete;
};

// The copy job on the test scanner: the job fixture with no feeder left on.
class ScanTest : public ScanJobTest {
protected:
    void SetUp() override
    {
        ScanJobTest::SetUp();
        createJob();
        // The test backend keeps its options for the process: no feeder left
        // on by an earlier test.
        model->TwainPanel->Capabilities().SetFeederEnabled(false);
    }
};

const QStringList kPreviewTexts = {"Initialise scanner ...", "Scan picture information ...",
                                   "Process picture information ...", "Scanning operation finished..."};

TEST_F(ScanTest, PreviewFillsPictureZeroWithTheWholeBed)
{
    job->ColorDepth = 4;
    const TDibHandle before = job->Pictures[0]->SourceDib;
    job->Current = 0;
    testsupport::ScopedMessageBoxes boxes;
    job->PreviewScan(nullptr, nullptr);
    ASSERT_TRUE(boxes.shown().empty());
    EXPECT_EQ(pages(), 1u);
    TDIB& p = *job->Pictures[0];
    EXPECT_NE(p.SourceDib, before);
    const BITMAPINFOHEADER h = HeaderOf(p.SourceDib);
    // The bed at the preview resolution of inches, 50 dpi.
    EXPECT_NEAR(h.biWidth, kBedInches * 50, 2);
    EXPECT_NEAR(h.biHeight, kBedInches * 50, 2);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biXPelsPerMeter, std::lround(100 / (kBedInches * 2.54) * h.biWidth));
    EXPECT_EQ(p.Header.biXPelsPerMeter, h.biXPelsPerMeter);
    EXPECT_EQ(p.ScanAdjusted, 0);
    EXPECT_EQ(job->Current, 0);
    EXPECT_EQ(model->TwainPanel->DibHandle, 0u) << "the panel keeps no block the picture owns";
    EXPECT_EQ(texts, kPreviewTexts);
}

TEST_F(ScanTest, PreviewAtTheFixedPreviewResolutionOfTheDepth)
{
    job->ColorDepth = 2;
    model->GrauFrei = true;
    model->Resolutions[2][4] = TResolution{25, 25};
    testsupport::ScopedMessageBoxes boxes;
    job->PreviewScan(nullptr, nullptr);
    const BITMAPINFOHEADER h = HeaderOf(job->Pictures[0]->SourceDib);
    EXPECT_NEAR(h.biWidth, kBedInches * 25, 2);
    EXPECT_EQ(h.biBitCount, 8);
}

TEST_F(ScanTest, FinalScanByColourDepthAndQuality)
{
    // A 20 x 30 mm frame keeps every scan small.
    oneTile(TRect{1000, 2000, 3000, 5000});
    struct Case {
        std::uint8_t depth;
        std::uint16_t bits;
    };
    const Case cases[] = {{1, 1}, {2, 8}, {3, 24}, {4, 24}};
    testsupport::ScopedMessageBoxes boxes;
    for (const Case& c : cases) {
        for (std::uint8_t quality = 0; quality <= 3; ++quality) {
            SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << " quality " << int(quality));
            job->ColorDepth = c.depth;
            job->Quality = quality;
            const std::size_t before = pages();
            job->Scan(nullptr, nullptr);
            ASSERT_EQ(pages(), before + 1);
            const int dpi = DefaultResolutions[c.depth][quality].X;
            const BITMAPINFOHEADER h = HeaderOf(last().SourceDib);
            EXPECT_EQ(h.biBitCount, c.bits);
            EXPECT_NEAR(h.biWidth, 20 / 25.4 * dpi, 1.5);
            EXPECT_NEAR(h.biHeight, 30 / 25.4 * dpi, 1.5);
            EXPECT_NEAR(h.biXPelsPerMeter, dpi / 0.0254, dpi / 0.0254 * 0.05);
            EXPECT_EQ(last().FrameOnly, 1);
            EXPECT_EQ(last().OriginX, 1000);
            EXPECT_EQ(last().OriginY, 2000);
            EXPECT_EQ(job->Current, static_cast<std::int32_t>(pages()) - 1);
        }
    }
    EXPECT_TRUE(job->OriginalList->Locked);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ScanTest, FinalScanStatusTextsInOrder)
{
    oneTile(TRect{0, 0, 2000, 2000});
    job->ColorDepth = 2;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    job->Scan(nullptr, nullptr);
    EXPECT_EQ(texts, (QStringList{"Initialise scanner ...", "Farbwerte setzen...", "Setze Auflösung...",
                                  "Setze Rahmeneinstellung...", "Setze Helligkeitseinstellung...",
                                  "Setze Transfermode...", "Scan picture information ...",
                                  "Process picture information ...", "Scanning operation finished..."}));
}

TEST_F(ScanTest, TwoTilesScanTheWholeBed)
{
    job->OriginalList->Tiles = {TRect{0, 0, 10000, 14000}, TRect{10500, 0, 20500, 14000}};
    job->ColorDepth = 1;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 2u);
    const BITMAPINFOHEADER h = HeaderOf(last().SourceDib);
    EXPECT_NEAR(h.biWidth, kBedInches * 100, 2);
    EXPECT_EQ(last().FrameOnly, 0);
    EXPECT_EQ(last().OriginX, 0);
    EXPECT_EQ(last().OriginY, 0);
    EXPECT_FALSE(job->OriginalList->Locked);
}

TEST_F(ScanTest, FeederTransfersTheChosenNumberOfPages)
{
    model->ScannerTyp = kSheetFeeder;
    oneTile(TRect{0, 0, 1500, 1500});
    job->ColorDepth = 2;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    struct Case {
        const char* choice;
        std::size_t pages;
    };
    for (const Case c : {Case{"2 Seiten", 2}, Case{"Alle Seiten", 10}, Case{"1 Seite", 1}}) {
        SCOPED_TRACE(c.choice);
        model->FeederChoice = QLatin1String(c.choice);
        const std::size_t before = pages();
        job->Scan(nullptr, nullptr);
        EXPECT_EQ(pages(), before + c.pages);
        EXPECT_EQ(job->ScannedHandles.size(), c.pages);
        EXPECT_EQ(job->Current, static_cast<std::int32_t>(pages()) - 1);
    }
    EXPECT_TRUE(boxes.shown().empty());
}

// The job's memory budget holds for scans: of ten pages from the feeder only
// those it has room for are kept, and the user is told how many were not.
TEST_F(ScanTest, FeederPagesThatWouldPassTheBudgetAreNotKept)
{
    model->ScannerTyp = kSheetFeeder;
    oneTile(TRect{0, 0, 1500, 1500});
    job->ColorDepth = 2;
    job->Quality = 2;
    model->FeederChoice = QStringLiteral("1 Seite");
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 2u);
    const std::uint64_t page = PictureMemory(last().SourceDib);
    job->DeletePicture(1);

    // Room for three pages, each with its settings record.
    JobBudget budget(JobMemoryHeld(*job) + 3 * (page + 58));
    model->FeederChoice = QStringLiteral("Alle Seiten");
    job->Scan(nullptr, nullptr);
    EXPECT_EQ(pages(), 4u);
    EXPECT_EQ(job->PagesOverBudget, 7u);
    EXPECT_EQ(job->Current, 3);
    EXPECT_LE(JobMemoryHeld(*job), JobMemoryBudget());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text,
              QStringLiteral("7 scanned pages were not added: the job would need more than %1 MB of memory.")
                  .arg(JobMemoryBudget() / 1000000));
}

// Where the size of a page is known before the scan (the program sets frame
// and resolution) a scan without room for it is not started, and the user is
// told why; a preview the job has no room for leaves the old preview.
TEST_F(ScanTest, AScanWithoutRoomIsNotStartedAndSaysWhy)
{
    oneTile(TRect{0, 0, 5000, 5000});  // 50 mm square
    job->ColorDepth = 4;
    job->Quality = 1;
    const int dpi = DefaultResolutions[4][1].X;
    const std::int64_t side = std::llround(50 / 25.4 * dpi);
    const std::uint64_t page = 40 + static_cast<std::uint64_t>((side * 3 + 3) / 4 * 4) * side;
    JobBudget budget(JobMemoryHeld(*job) + 58 + page - 1);
    testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK, win::IDOK});
    job->Scan(nullptr, nullptr);
    EXPECT_EQ(pages(), 1u);
    EXPECT_FALSE(texts.contains(QStringLiteral("Scan picture information ...")));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("The scan is not started: a scanned page needs ")))
        << boxes.shown()[0].text.toStdString();

    // One byte more and the page is scanned (the source may round it a
    // pixel smaller).
    jobmemory_testing::SetBudget(JobMemoryHeld(*job) + 58 + page);
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 2u);
    EXPECT_LE(GlobalSize(last().SourceDib), page);
    EXPECT_EQ(boxes.shown().size(), 1u);

    // The preview: refused before the scan at a fixed preview resolution,
    // and when it arrives larger than the room otherwise.
    const TDibHandle preview = job->Pictures[0]->SourceDib;
    jobmemory_testing::SetBudget(JobMemoryHeld(*job));
    model->EchtFrei = true;
    model->Resolutions[4][4] = TResolution{50, 50};
    texts.clear();
    job->PreviewScan(nullptr, nullptr);
    EXPECT_FALSE(texts.contains(QStringLiteral("Scan picture information ...")));
    model->EchtFrei = false;
    job->PreviewScan(nullptr, nullptr);
    EXPECT_TRUE(texts.contains(QStringLiteral("Scan picture information ...")));
    EXPECT_EQ(job->Pictures[0]->SourceDib, preview);
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_TRUE(boxes.shown()[1].text.startsWith(QStringLiteral("The scan is not started: ")));
    EXPECT_EQ(boxes.shown()[2].text,
              QStringLiteral("The preview was not taken: the job would need more than %1 MB of memory.")
                  .arg(JobMemoryBudget() / 1000000));
}

TEST_F(ScanTest, ABusySourceRefusesTheScan)
{
    TTwainCapabilities& caps = model->TwainPanel->Capabilities();
    caps.Busy = true;
    testsupport::ScopedMessageBoxes boxes;
    job->PreviewScan(nullptr, nullptr);
    job->Scan(nullptr, nullptr);
    caps.Busy = false;
    EXPECT_EQ(pages(), 1u);
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(boxes.shown().empty());
}

// Scans with the source's own dialog: the test presses Scan there.
using DialogScanTest = ScanTest;

TEST_F(DialogScanTest, WithTheSourcesDialogNothingIsNegotiated)
{
    model->UseUI = true;
    oneTile(TRect{0, 0, 2000, 2000});
    testsupport::ScopedMessageBoxes boxes;
    pressScan(QStringLiteral("Default"));
    job->Scan(nullptr, nullptr);
    EXPECT_TRUE(seen);
    ASSERT_EQ(pages(), 2u);
    EXPECT_EQ(last().FrameOnly, 0);
    EXPECT_EQ(last().OriginX, 0);
    EXPECT_FALSE(job->OriginalList->Locked);
    EXPECT_GT(HeaderOf(last().SourceDib).biXPelsPerMeter, 0) << "the driver's resolution is kept";
    EXPECT_EQ(texts.mid(0, 3), (QStringList{"Initialise scanner ...", "Farbwerte setzen...", "Setze Transfermode..."}));
}

TEST_F(ScanTest, EstimatedFileSize)
{
    struct Case {
        std::uint8_t depth;
        std::uint8_t quality;
        TRect tile;
        TResolution set;
        std::int32_t bytes;
    };
    const TRect a4{0, 0, 21000, 29700};
    const Case cases[] = {
        {4, 0, a4, {300, 300}, 2480 * 3508 * 3},
        {2, 0, a4, {300, 300}, 2480 * 3508},
        {3, 0, a4, {300, 300}, 2480 * 3508},
        {1, 0, a4, {300, 300}, 2480 * 3508 / 8},
        {4, 1, a4, {-1, -1}, 827 * 1169 * 3},  // the built-in 100 dpi
        {4, 0, TRect{0, 0, 0, 29700}, {300, 300}, 0},
        {4, 0, TRect{0, 0, 2000000000, 2000000000}, {32767, 32767}, 2147483647},
        {0, 0, a4, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << int(c.depth));
        job->ColorDepth = c.depth;
        job->Quality = c.quality;
        oneTile(c.tile);
        model->Resolutions[c.depth][c.quality] = c.set;
        EXPECT_EQ(job->EstimatedFileSize(), c.bytes);
    }
}

}  // namespace

namespace {

// A source that refuses every frame and so never scans: message 123, and
// the job as it was.
TEST_F(ScannerTest, ASourceRefusingEveryFrameGivesMessage123)
{
    installScripted("Picky", 8.5, 11.69);
    source.containers[ICAP_XRESOLUTION] = {TWON_ONEVALUE, scannertesting::Fix32One(100)};
    source.containers[ICAP_YRESOLUTION] = {TWON_ONEVALUE, scannertesting::Fix32One(100)};
    int layoutSets = 0;
    script.answer = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) -> std::optional<TW_UINT16> {
        if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) {
            layoutSets += msg == MSG_SET;
            return msg == MSG_SET ? TWRC_FAILURE : TWRC_SUCCESS;
        }
        return source.answer(dg, dat, msg, data);
    };
    DefaultPictureName = QStringLiteral("DEFAULT.JPG");
    QImage picture(80, 110, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setDotsPerMeterX(400);
    picture.setDotsPerMeterY(400);
    ASSERT_TRUE(picture.save(folders_.programFolder() + QStringLiteral("DEFAULT.JPG"), "JPG"));
    TScannerInfo& s = create();
    ASSERT_EQ(ended, 0);
    FakePrinter printer;
    TDruckerInfo drucker(nullptr, nullptr, &printer);
    TScanBitmapList job(&s, &drucker);
    job.OriginalList->Tiles = {TRect{0, 0, 21000, 29700}};
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    job.Scan(nullptr, nullptr);
    EXPECT_EQ(job.Pictures.size(), 1u);
    EXPECT_GE(layoutSets, 3) << "three tries of the frame";
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, LoadText(123));
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("Your scan cannot scan the area")));
}

}  // namespace
