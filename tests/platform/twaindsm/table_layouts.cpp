// The Source Manager over the option layouts of common drivers (the table
// backend): which pixel types each offers and through which of its modes,
// which source is the flatbed and which the feeder, the bed in every unit,
// the frame, and a scan of each pixel type through all three transfers.
#include "tests/platform/twaindsm/tabletesting.h"

#include "tests/support/testsupport.h"

#include "platform/win/dib.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace dsmtesting;
using namespace tabletesting;

namespace {

std::vector<TW_UINT16> EnumerationItems(Dsm& d, TW_UINT16 cap)
{
    TW_CAPABILITY c;
    std::vector<TW_UINT16> out;
    if (d.getCap(cap, MSG_GET, c) != TWRC_SUCCESS)
        return out;
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(c.hContainer));
    TW_UINT32 n = 0;
    std::memcpy(&n, p + 2, 4);
    for (TW_UINT32 i = 0; i < n; ++i) {
        TW_UINT16 v;
        std::memcpy(&v, p + 14 + 2 * i, 2);
        out.push_back(v);
    }
    GlobalUnlock(c.hContainer);
    GlobalFree(c.hContainer);
    return out;
}

bool Supported(Dsm& d, TW_UINT16 cap)
{
    TW_CAPABILITY c;
    const TW_UINT16 rc = d.getCap(cap, MSG_GET, c);
    if (c.hContainer)
        GlobalFree(c.hContainer);
    return rc == TWRC_SUCCESS;
}

Picture PictureOf(TW_UINT16 pixelType)
{
    return pixelType == TWPT_BW ? Picture::BlackWhite : pixelType == TWPT_GRAY ? Picture::Gray : Picture::Colour;
}

// Every pixel of a scan of the frame at (0, 0) shows the chequerboard; the
// count of pixels checked.
int CheckChequer(const std::vector<std::uint8_t>& dib, Picture kind, double xDpi, double yDpi)
{
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(dib.data());
    int checked = 0;
    for (int y = 0; y < hd.biHeight; ++y) {
        const double yMm = (y + 0.5) / yDpi * 25.4;
        for (int x = 0; x < hd.biWidth; ++x) {
            const double xMm = (x + 0.5) / xDpi * 25.4;
            if (NearEdge(xMm) || NearEdge(yMm))
                continue;
            const Rgb want = Chequer(kind, xMm, yMm);
            const Rgb got = DibPixel(dib, x, y);
            if (!(got == want)) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << got.r << " " << got.g << " " << got.b
                              << ", not " << want.r << " " << want.g << " " << want.b;
                return checked;
            }
            ++checked;
        }
    }
    return checked;
}

struct LayoutRow {
    const char* device;   // SANE name in the table set-up, and its layout
    const char* product;  // the source's ProductName
    std::vector<TW_UINT16> pixelTypes;
    // What the device is told when a pixel type is set: trace lines "option value".
    std::map<TW_UINT16, QStringList> sets;
    // Sources for feeder off and on; flatbed nullptr: no feeder at all;
    // flatbed "": a sheet-fed device that cannot scan from a flatbed.
    const char* flatbed;
    const char* feeder;
    double bedWidth, bedHeight;  // mm
};

const LayoutRow kRows[] = {
    {"lineart", "Lumora Scan 100", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Lineart"}}, {TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}}, "Flatbed", "ADF", 216, 297},
    {"binary", "Lumora Scan 200", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Binary"}}, {TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}}, "Flatbed",
     "Automatic Document Feeder", 216, 297},
    {"depth", "Lumora Scan 300", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Grey", "depth 1.00"}},
      {TWPT_GRAY, {"mode Grey", "depth 8.00"}},
      {TWPT_RGB, {"mode Colour", "depth 8.00"}}},
     "Normal", "ADF Front", 216, 297},
    {"diffusion", "Fenwick MFC-7", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Black & White"}}, {TWPT_GRAY, {"mode True Gray"}}, {TWPT_RGB, {"mode 24bit Color"}}},
     "FlatBed", "Automatic Document Feeder(left aligned)", 215.9, 297},
    // "#2": "filmfirst" (the same model) comes first in SANE's name order.
    {"transparency", "Fenwick Photo 9 #2", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Lineart"}}, {TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}}, "Flatbed", "ADF", 216,
     297},
    {"unknownmodes", "Fenwick Photo 10", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Halftone"}}, {TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}}, nullptr, nullptr, 216,
     297},
    {"pixels", "Orlin Cam 4", {TWPT_GRAY, TWPT_RGB}, {{TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}}, nullptr,
     nullptr, 216, 297},
    {"sheetfed", "Orlin Sheet 5", {TWPT_BW, TWPT_GRAY, TWPT_RGB},
     {{TWPT_BW, {"mode Lineart"}}, {TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}}, "", nullptr, 221, 356},
    {"xyres", "Orlin Dual 6", {TWPT_GRAY, TWPT_RGB}, {{TWPT_GRAY, {"mode Gray"}}, {TWPT_RGB, {"mode Color"}}},
     nullptr, nullptr, 216, 297},
    // The mode option declares more than we take: it counts as absent, and
    // the device scans in the mode it is in.
    {"huge", "Orlin Wide 7", {TWPT_RGB}, {{TWPT_RGB, {}}}, nullptr, nullptr, 216, 297},
};

void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.device; }

class Layouts : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(Layouts, PixelTypesSourcesBedAndAScanOfEachTypeByEveryTransfer)
{
    const LayoutRow& row = GetParam();
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource(row.product));

    EXPECT_EQ(EnumerationItems(d, ICAP_PIXELTYPE), row.pixelTypes);
    EXPECT_NEAR(d.current(ICAP_PHYSICALWIDTH) * 25.4, row.bedWidth, 0.5);
    EXPECT_NEAR(d.current(ICAP_PHYSICALHEIGHT) * 25.4, row.bedHeight, 0.5);
    EXPECT_EQ(Supported(d, CAP_FEEDERENABLED), row.flatbed != nullptr);

    for (TW_UINT16 type : row.pixelTypes) {
        SCOPED_TRACE(type);
        Config().clearTrace();
        ASSERT_EQ(d.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
        EXPECT_EQ(d.current(ICAP_PIXELTYPE), type);
        QStringList sets;
        for (const QString& line : TraceOf(row.device))
            if (line.startsWith(QLatin1String("set ")))
                sets << line.section(u' ', 2);
        EXPECT_EQ(sets, row.sets.at(type));

        const TW_UINT16 res = d.setFix32(ICAP_XRESOLUTION, 150);
        EXPECT_TRUE(res == TWRC_SUCCESS || res == TWRC_CHECKSTATUS);
        const double xDpi = d.current(ICAP_XRESOLUTION), yDpi = d.current(ICAP_YRESOLUTION);
        SetFrame(d, 1, 0.5);
        std::vector<std::uint8_t> dibs[3];
        for (int mech = 0; mech < 3; ++mech)
            dibs[mech] = ScanOnePage(d, mech, files.path());
        ASSERT_GE(dibs[0].size(), 40u);
        EXPECT_EQ(dibs[0], dibs[1]) << "memory transfer differs";
        EXPECT_EQ(dibs[0], dibs[2]) << "file transfer differs";
        const BITMAPINFOHEADER hd = dib::GetInfoHeader(dibs[0].data());
        EXPECT_EQ(hd.biBitCount, type == TWPT_BW ? 1 : type == TWPT_GRAY ? 8 : 24);
        EXPECT_NEAR(hd.biWidth, xDpi, 1);
        EXPECT_NEAR(hd.biHeight, yDpi / 2, 1);
        EXPECT_GT(CheckChequer(dibs[0], PictureOf(type), xDpi, yDpi), hd.biWidth * hd.biHeight / 2);
    }

    if (!row.flatbed)
        return;
    // Asking whether there is a feeder, as the program does (switch it on,
    // and back), leaves the device where it was.
    Config().clearTrace();
    const double was = d.current(CAP_FEEDERENABLED);
    EXPECT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    EXPECT_EQ(d.current(CAP_FEEDERENABLED), 1);
    EXPECT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, was != 0), TWRC_SUCCESS);
    EXPECT_TRUE(TraceOf(row.device).filter(QStringLiteral(" source ")).isEmpty()) << TraceOf(row.device).join(u'\n').toStdString();

    if (*row.flatbed == 0) {
        EXPECT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 0), TWRC_FAILURE);
        EXPECT_EQ(d.dsCondition(), TWCC_BADVALUE);
        EXPECT_EQ(d.current(CAP_FEEDERENABLED), 1);
        return;
    }
    // The feeder reaches the device with the scan; the flatbed with the next
    // call that needs the device.
    ASSERT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    EXPECT_FALSE(ScanOnePage(d, 0, files.path()).empty());
    ASSERT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 0), TWRC_SUCCESS);
    EXPECT_EQ(d.current(CAP_FEEDERENABLED), 0);
    d.current(ICAP_PHYSICALWIDTH);
    EXPECT_EQ(TraceOf(row.device).filter(QStringLiteral(" source ")),
              QStringList({QStringLiteral("set %1 source %2").arg(QLatin1String(row.device), QLatin1String(row.feeder)),
                           QStringLiteral("set %1 source %2").arg(QLatin1String(row.device), QLatin1String(row.flatbed))}));
}

INSTANTIATE_TEST_SUITE_P(Table, Layouts, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.device); });

}  // namespace

// A device that wakes up on its transparency unit scans documents from its
// flatbed, even when nobody asks for the flatbed.
TEST(Sources, ADeviceOnItsFilmUnitScansFromTheFlatbed)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource("Fenwick Photo 9"));
    EXPECT_EQ(std::string(d.src.Version.Info), "tesstable:filmfirst");
    EXPECT_EQ(d.current(CAP_FEEDERENABLED), 0);
    Config().clearTrace();
    SetFrame(d, 1, 1);
    EXPECT_FALSE(ScanOnePage(d, 0, files.path()).empty());
    const QStringList trace = TraceOf("filmfirst");
    const auto source = trace.indexOf(QStringLiteral("set filmfirst source Flatbed"));
    ASSERT_GE(source, 0) << trace.join(u'\n').toStdString();
    EXPECT_LT(source, trace.indexOf(QStringLiteral("start filmfirst")));
}

// Moving a frame across the bed: each corner is set so that top-left never
// passes bottom-right on the way, which drivers refuse.
TEST(Frame, MovesAcrossTheBedWithoutCrossingCorners)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource("Lumora Scan 100"));
    Config().clearTrace();
    const double frames[][4] = {{0, 0, 1, 1}, {5, 6, 7, 8}, {0.5, 0.5, 1, 1}, {6, 0.2, 8, 0.4}, {0, 0, 8.5, 11.5}};
    for (const auto& f : frames) {
        EXPECT_EQ(SetFrame(d, f[0], f[1], f[2], f[3]), TWRC_SUCCESS) << f[0] << " " << f[1];
        const std::vector<double> got = GetFrame(d);
        ASSERT_EQ(got.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[static_cast<std::size_t>(i)], f[i], 0.001);
    }
    EXPECT_TRUE(TraceOf("lineart").filter(QStringLiteral("crossed")).isEmpty());
}

// A sheet-fed device bounds the frame by its page size: the page follows the
// frame, the bed is the largest page, and a reset takes the whole of it.
TEST(Frame, ThePageOfASheetFedDeviceFollowsTheFrame)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Sheet 5"));
    EXPECT_EQ(SetFrame(d, 0, 0, 8.5, 14), TWRC_SUCCESS);
    EXPECT_NEAR(GetFrame(d)[2], 8.5, 0.001);
    EXPECT_NEAR(GetFrame(d)[3], 14, 0.001);
    Config().clearTrace();
    EXPECT_EQ(SetFrame(d, 0, 0, 4, 5), TWRC_SUCCESS);
    EXPECT_EQ(TraceOf("sheetfed").filter(QStringLiteral(" page-")),
              QStringList({QStringLiteral("set sheetfed page-width 101.60"),
                           QStringLiteral("set sheetfed page-height 127.00")}));
    TW_IMAGELAYOUT lay{};
    ASSERT_EQ(d.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &lay), TWRC_SUCCESS);
    EXPECT_NEAR(GetFrame(d)[2], 221 / 25.4, 0.01);
    EXPECT_NEAR(GetFrame(d)[3], 356 / 25.4, 0.01);
}

// A driver that counts the frame in pixels: the bed and the frame in inches
// stay where they are when the resolution changes.
TEST(Frame, InPixelsTheFrameStaysOnTheSamePartOfTheBed)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Cam 4"));
    ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
    EXPECT_EQ(SetFrame(d, 0.5, 0.5, 1.5, 1), TWRC_SUCCESS);
    ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
    const std::vector<double> f = GetFrame(d);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_NEAR(f[0], 0.5, 0.01);
    EXPECT_NEAR(f[1], 0.5, 0.01);
    EXPECT_NEAR(f[2], 1.5, 0.01);
    EXPECT_NEAR(f[3], 1, 0.01);
    EXPECT_NEAR(d.current(ICAP_PHYSICALWIDTH), 216 / 25.4, 0.01);
    const std::vector<std::uint8_t> dib = ScanOnePage(d, 0, files.path());
    ASSERT_GE(dib.size(), 40u);
    EXPECT_EQ(dib::GetInfoHeader(dib.data()).biWidth, 200);
    EXPECT_EQ(dib::GetInfoHeader(dib.data()).biHeight, 100);
}

// x-resolution and y-resolution: the X resolution sets both, Y its own, and
// the picture carries each.
TEST(Resolution, DriversWithOneResolutionPerDirectionGetBoth)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Dual 6"));
    Config().clearTrace();
    ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 150), TWRC_SUCCESS);
    EXPECT_EQ(TraceOf("xyres").filter(QStringLiteral("resolution")),
              QStringList({QStringLiteral("set xyres x-resolution 150.00"), QStringLiteral("set xyres y-resolution 150.00")}));
    EXPECT_EQ(d.current(ICAP_YRESOLUTION), 150);
    ASSERT_EQ(d.setFix32(ICAP_YRESOLUTION, 300), TWRC_SUCCESS);
    EXPECT_EQ(d.current(ICAP_XRESOLUTION), 150);
    EXPECT_EQ(d.current(ICAP_YRESOLUTION), 300);
    SetFrame(d, 1, 1);
    const std::vector<std::uint8_t> dib = ScanOnePage(d, 0, files.path());
    ASSERT_GE(dib.size(), 40u);
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(dib.data());
    EXPECT_EQ(hd.biWidth, 150);
    EXPECT_EQ(hd.biHeight, 300);
    EXPECT_EQ(hd.biXPelsPerMeter, 5906);
    EXPECT_EQ(hd.biYPelsPerMeter, 11811);
}
