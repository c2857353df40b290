// Scanning into the copy job against SANE's test backend: the preview into
// picture 0, the final scan by colour depth and quality, frame, feeder and
// the source's own dialog, the status texts, a refused frame, and the
// file-size estimate. Failed scans are tested on the table backend
// (table_scanning.cpp), whose device fails to order without a reader thread.
#include "engine/druckerinfo.h"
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
