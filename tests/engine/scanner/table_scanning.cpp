// Scanning into the copy job on devices with the option layouts of common
// drivers (the Source Manager's table backend): what SANE's test backend
// cannot show. Brightness and contrast reach the device only when it has
// both, from the picture chosen, and the pages carry them; the flatbed
// choice and message 122; the frame read back after the device changed it;
// the whole bed; the millimetres an A4 frame arrives as; scans that fail.
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/rectlist.h"

#include "tests/engine/scanner/scannertesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace scannertesting;

namespace {

class TableEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        config = std::make_unique<dsmtesting::SaneTableConfig>(std::vector<dsmtesting::TableDevice>{
            {"diffusion", "diffusion", 2}, {"xyres", "xyres", 2}, {"lineart", "lineart", 2},
            {"sheetfed", "sheetfed", 2}, {"pixels", "pixels", 2}, {"faults", "faults", 2}});
    }
    void TearDown() override { config.reset(); }
    static inline std::unique_ptr<dsmtesting::SaneTableConfig> config;
};

[[maybe_unused]] ::testing::Environment* const kTable = ::testing::AddGlobalTestEnvironment(new TableEnvironment);

// The values the backend was given for one option of one device, in order.
QStringList SetsOf(const char* device, const char* option)
{
    QStringList out;
    const QString prefix = QStringLiteral("set %1 %2 ").arg(QLatin1String(device), QLatin1String(option));
    for (const QString& line : TableEnvironment::config->trace())
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    return out;
}

class TableScanTest : public ScanJobTest {
protected:
    void SetUp() override
    {
        ScanJobTest::SetUp();
        TableEnvironment::config->clearTrace();
    }
};

// Picture 0 and a scanned picture 1 with sliders of their own; 1 is current.
void TwoPicturesWithSliders(TScanBitmapList& job)
{
    job.Scan(nullptr, nullptr);
    ASSERT_EQ(job.Pictures.size(), 2u);
    job.Pictures[0]->SetBrightness(30);  // factor -0.4: -400 of -1000..1000
    job.Pictures[0]->SetContrast(50);    // factor 1: 0
    job.Pictures[1]->SetBrightness(65);  // factor 0.3: 300
    job.Pictures[1]->SetContrast(60);    // factor 4^0.2: 320
    job.Current = 1;
}

// The device's brightness and contrast run -50..50: 300 of TWAIN's
// -1000..1000 is 15, -400 is -20.
TEST_F(TableScanTest, BrightnessAndContrastComeFromThePictureChosenAndStayWithThePages)
{
    createJob(QStringLiteral("Fenwick MFC-7"));
    oneTile(TRect{0, 0, 2000, 2000});
    job->ColorDepth = 2;
    job->Quality = 2;
    TwoPicturesWithSliders(*job);
    testsupport::ScopedMessageBoxes boxes;
    model->HelligkeitScann = true;
    struct Case {
        bool current;
        std::size_t from;
        QString brightness, contrast;
    };
    for (const Case& c : {Case{true, 1, QStringLiteral("15.00"), QStringLiteral("16.00")},
                          Case{false, 0, QStringLiteral("-20.00"), QStringLiteral("0.00")}}) {
        SCOPED_TRACE(c.current);
        model->VonAktuellemBild = c.current;
        job->Current = 1;
        TableEnvironment::config->clearTrace();
        job->Scan(nullptr, nullptr);
        EXPECT_EQ(SetsOf("diffusion", "brightness"), QStringList{c.brightness});
        EXPECT_EQ(SetsOf("diffusion", "contrast"), QStringList{c.contrast});
        const TDIB& from = *job->Pictures[c.from];
        EXPECT_EQ(last().ScanAdjusted, 1);
        EXPECT_EQ(last().ScanBrightness, from.BrightnessFactor);
        EXPECT_EQ(last().ScanContrast, from.ContrastFactor);
        // The new page takes picture 0's sliders.
        EXPECT_EQ(last().GetBrightness(), 30);
    }

    // The preview carries them into picture 0, and sends none.
    model->VonAktuellemBild = true;
    job->Current = 1;
    const float brightness = job->Pictures[1]->BrightnessFactor;
    TableEnvironment::config->clearTrace();
    job->PreviewScan(nullptr, nullptr);
    EXPECT_EQ(job->Pictures[0]->ScanAdjusted, 1);
    EXPECT_EQ(job->Pictures[0]->ScanBrightness, brightness);
    EXPECT_TRUE(SetsOf("diffusion", "brightness").isEmpty());
    EXPECT_TRUE(boxes.shown().empty());
}

// Brightness without contrast, or neither: nothing is sent, and the pages
// still say the scan was meant adjusted.
class NeedsBoth : public TableScanTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NeedsBoth, NoBrightnessOrContrastIsSent)
{
    createJob(QLatin1String(GetParam()));
    oneTile(TRect{0, 0, 2000, 2000});
    job->ColorDepth = 2;
    job->Quality = 2;
    TwoPicturesWithSliders(*job);
    model->HelligkeitScann = true;
    TableEnvironment::config->clearTrace();
    testsupport::ScopedMessageBoxes boxes;
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 3u);
    ASSERT_FALSE(TableEnvironment::config->trace().isEmpty());
    for (const QString& line : TableEnvironment::config->trace()) {
        EXPECT_FALSE(line.contains(QLatin1String(" brightness "))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String(" contrast "))) << line.toStdString();
    }
    EXPECT_EQ(last().ScanAdjusted, 1);
}

INSTANTIATE_TEST_SUITE_P(Devices, NeedsBoth, ::testing::Values("Orlin Dual 6", "Lumora Scan 100"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("BrightnessOnly") : std::string("Neither");
                         });

// "Flachbrett Scan": the feeder off. A sheet-fed device cannot: message
// 122, and the scan goes on from its feeder.
TEST_F(TableScanTest, TheFlatbedChoiceOnASheetFedDeviceGivesMessage122)
{
    createJob(QStringLiteral("Orlin Sheet 5"));
    model->ScannerTyp = kSheetFeeder;
    model->FeederChoice = QStringLiteral("Flachbrett Scan");
    oneTile(TRect{0, 0, 2000, 2000});
    job->ColorDepth = 2;
    job->Quality = 2;
    {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        job->Scan(nullptr, nullptr);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Cannot perform flat-bed scan!"));
        EXPECT_EQ(boxes.shown()[0].flags, win::MB_ICONEXCLAMATION);
        EXPECT_GE(pages(), 2u) << "the scan goes on";
    }
}

// A device with both scans from its flatbed, also right after a feeder scan.
TEST_F(TableScanTest, TheFlatbedChoiceSwitchesTheFeederOff)
{
    createJob(QStringLiteral("Fenwick MFC-7"));
    model->ScannerTyp = kFlatbedWithFeeder;
    oneTile(TRect{0, 0, 2000, 2000});
    job->ColorDepth = 2;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    model->FeederChoice = QStringLiteral("2 Seiten");
    job->Scan(nullptr, nullptr);
    EXPECT_EQ(pages(), 3u);
    EXPECT_EQ(SetsOf("diffusion", "source"), QStringList{QStringLiteral("Automatic Document Feeder(left aligned)")});
    // The device opens on its flatbed for the next scan: one page, and no
    // feeder switched on.
    TableEnvironment::config->clearTrace();
    model->FeederChoice = QStringLiteral("Flachbrett Scan");
    job->Scan(nullptr, nullptr);
    EXPECT_EQ(pages(), 4u);
    EXPECT_TRUE(SetsOf("diffusion", "source").filter(QStringLiteral("Feeder")).isEmpty());
    EXPECT_EQ(TableEnvironment::config->trace().filter(QStringLiteral("start diffusion")).size(), 1);
    EXPECT_TRUE(boxes.shown().empty());
}

// A device that counts its frame in pixels moves the frame to whole pixels
// and answers with a check-status: the page is placed where the device's
// frame read back says, and its resolution counts that frame. A device that
// takes the frame as sent places the page at the tile.
TEST_F(TableScanTest, AFrameTheDeviceChangedIsReadBack)
{
    createJob(QStringLiteral("Orlin Cam 4"));
    oneTile(TRect{1000, 2000, 3000, 5000});
    job->ColorDepth = 2;
    job->Quality = 2;  // 100 dpi
    testsupport::ScopedMessageBoxes boxes;
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 2u);
    // 10 mm are 39 whole pixels at 100 dpi: 9.906 mm.
    const double left = 39 / 100.0;  // inches
    EXPECT_NEAR(last().OriginX, left * 2540, 1);
    EXPECT_NE(last().OriginX, 1000);
    const BITMAPINFOHEADER h = HeaderOf(last().SourceDib);
    EXPECT_EQ(h.biWidth, 118 - 39);
    const double width = 118 / 100.0 - left;  // 30 mm: 118 pixels
    EXPECT_EQ(h.biXPelsPerMeter, std::lround(100 / (width * 2.54) * h.biWidth));
    EXPECT_EQ(last().FrameOnly, 1);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(TableScanTest, AFrameTakenAsSentPlacesThePageAtTheTile)
{
    createJob(QStringLiteral("Lumora Scan 100"));
    oneTile(TRect{1000, 2000, 3000, 5000});
    job->ColorDepth = 2;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 2u);
    EXPECT_EQ(last().OriginX, 1000);
    EXPECT_EQ(last().OriginY, 2000);
    EXPECT_EQ(last().FrameOnly, 1);
    EXPECT_TRUE(boxes.shown().empty());
}

// A4 in 1/100 mm goes out as 8.2677 x 11.6929 inches and arrives as 210 x
// 297 mm; a tile beyond the bed is held to it.
TEST_F(TableScanTest, AnA4FrameArrivesInMillimetres)
{
    createJob(QStringLiteral("Lumora Scan 100"));
    job->ColorDepth = 1;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    struct Case {
        TRect tile;
        QString right, bottom;
    };
    for (const Case& c : {Case{TRect{0, 0, 21000, 29700}, QStringLiteral("210.00"), QStringLiteral("297.00")},
                          Case{TRect{0, 0, 22000, 31000}, QStringLiteral("216.00"), QStringLiteral("297.00")}}) {
        oneTile(c.tile);
        TableEnvironment::config->clearTrace();
        job->Scan(nullptr, nullptr);
        ASSERT_FALSE(SetsOf("lineart", "br-x").isEmpty());
        EXPECT_EQ(SetsOf("lineart", "br-x").last(), c.right);
        EXPECT_EQ(SetsOf("lineart", "br-y").last(), c.bottom);
        EXPECT_EQ(SetsOf("lineart", "tl-x").last(), QStringLiteral("0.00"));
        EXPECT_EQ(SetsOf("lineart", "tl-y").last(), QStringLiteral("0.00"));
    }
    EXPECT_TRUE(boxes.shown().empty());
}

// The whole bed: after a small frame, a scan of the whole scanning field
// covers the bed and places the page at 0,0.
TEST_F(TableScanTest, TheWholeScanningFieldAfterASmallFrame)
{
    createJob(QStringLiteral("Lumora Scan 100"));
    oneTile(TRect{1000, 1000, 3000, 3000});
    job->ColorDepth = 2;
    job->Quality = 2;
    testsupport::ScopedMessageBoxes boxes;
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 2u);
    model->GesamtScann = true;
    job->Scan(nullptr, nullptr);
    ASSERT_EQ(pages(), 3u);
    const double dpi = 75;  // quality 2 asks 100; the device's list has 75 next
    const BITMAPINFOHEADER h = HeaderOf(last().SourceDib);
    EXPECT_NEAR(h.biWidth, 216 / 25.4 * dpi, 2);
    EXPECT_NEAR(h.biHeight, 297 / 25.4 * dpi, 2);
    EXPECT_EQ(last().FrameOnly, 0);
    EXPECT_EQ(last().OriginX, 0);
    EXPECT_EQ(last().OriginY, 0);
    EXPECT_NEAR(h.biXPelsPerMeter, 100 / (216 / 25.4 * 2.54) * h.biWidth, 1);
    EXPECT_TRUE(boxes.shown().empty());
}


// Scans through the source's dialog that fail: message 120, and the job as
// it was. The device fails to order.
TEST_F(TableScanTest, ForcedErrorsEndWithTheMessageAndKeepTheJob)
{
    createJob(QStringLiteral("Orlin Test 11"));
    model->UseUI = true;
    oneTile(TRect{0, 0, 2000, 2000});
    pressScan(QStringLiteral("Default"));
    job->Scan(nullptr, nullptr);
    const std::size_t before = pages();
    ASSERT_EQ(before, 2u);
    for (const char* status : {"SANE_STATUS_JAMMED", "SANE_STATUS_COVER_OPEN", "SANE_STATUS_NO_DOCS",
                               "SANE_STATUS_IO_ERROR", "SANE_STATUS_NO_MEM", "SANE_STATUS_CANCELLED",
                               "SANE_STATUS_DEVICE_BUSY", "SANE_STATUS_ACCESS_DENIED", "SANE_STATUS_EOF"}) {
        SCOPED_TRACE(status);
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        pressScan(QLatin1String(status));
        job->Scan(nullptr, nullptr);
        EXPECT_TRUE(seen);
        EXPECT_EQ(pages(), before);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("The scanning operation has failed!"));
        EXPECT_EQ(boxes.shown()[0].flags, win::MB_ICONEXCLAMATION);
    }
    for (const auto& p : job->Pictures)
        EXPECT_NE(p->SourceDib, 0u);
}

TEST_F(TableScanTest, APreviewThatBringsNothingLeavesPictureZero)
{
    createJob(QStringLiteral("Orlin Test 11"));
    model->UseUI = true;
    pressScan(QStringLiteral("Default"));
    job->PreviewScan(nullptr, nullptr);
    const TDibHandle before = job->Pictures[0]->SourceDib;
    const BITMAPINFOHEADER header = HeaderOf(before);
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    pressScan(QStringLiteral("SANE_STATUS_JAMMED"));
    job->PreviewScan(nullptr, nullptr);
    EXPECT_TRUE(seen);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("The scanning operation has failed!"));
    EXPECT_EQ(job->Pictures[0]->SourceDib, before);
    EXPECT_EQ(HeaderOf(job->Pictures[0]->SourceDib).biWidth, header.biWidth);
    EXPECT_TRUE(win::IsLiveBlock(before));
}

}  // namespace
