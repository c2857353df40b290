// Printer model: page and device sizes from a printer's capabilities and page
// settings (a fake printer for the numeric cases, the real CUPS queue for the
// sheets), poster sizes, the paper-size tables.
#include "engine/druckerinfo.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/ui/paintbox.h"
#include "tests/support/testsupport.h"

#include <QPrinter>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

using print::DM_PAPERLENGTH;
using print::DM_PAPERSIZE;
using print::DM_PAPERWIDTH;

// caps() and devMode() hand out c and d as they stand at the call, so a test may change them even
// after a TDruckerInfo was built on this printer. The object gets the printer's address, so the
// printer must outlive it.
class FakePrinter : public print::PrinterSource {
public:
    print::DeviceCaps caps() const override { return c; }
    print::DevMode devMode() const override { return d; }
    print::DeviceCaps c;
    print::DevMode d;
};

// A 600-dpi printer with an A4 sheet and a 4800 x 6800 printable area.
FakePrinter a4At600()
{
    FakePrinter p;
    p.c = print::DeviceCaps{4960, 7016, 4800, 6800, 600, 600, 80, 108, -1};
    // Length stands before width, both in tenths of a millimetre: 2970 and 2100 for paper code 9.
    // The field bits say which of the three values count; rows below clear bits to take a value
    // away.
    p.d = print::DevMode{DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH, print::DMORIENT_PORTRAIT, 9, 2970, 2100};
    return p;
}

struct PageRow {
    const char* what;
    std::function<void(FakePrinter&)> setUp;
    std::int32_t width, height;
};

TEST(DruckerInfo, PageSizeTable)
{
    // Each side is settled on its own. The paper code's size holds unless the driver reports a
    // different measure for that side. Then, or without a usable code, the pixels decide: 4960 *
    // 2540 / 600 = 20997 and 7016 * 2540 / 600 = 29701. A driver width of 2159 against A4
    // therefore gives 20997 x 29700, one side from pixels and one from the code. If the pixels or
    // the resolution are 0 as well, the base page of 21000 x 30000 remains.
    const PageRow rows[] = {
        {"A4 from the paper code", [](FakePrinter&) {}, 21000, 29700},
        {"A4 without a paper code: from pixels",
         [](FakePrinter& p) { p.d.dmFields &= ~DM_PAPERSIZE; }, 20997, 29701},
        {"Letter landscape",
         [](FakePrinter& p) {
             // The pixels are given already turned, while the length of 2794 is still that of the
             // upright sheet, so the code's 21590 x 27940 must come out swapped. The width of 0 is
             // no disagreement, because its field bit is not set.
             p.c.PhysicalWidth = 6600;
             p.c.PhysicalHeight = 5100;
             p.d = print::DevMode{DM_PAPERSIZE | DM_PAPERLENGTH, print::DMORIENT_LANDSCAPE, 1, 2794, 0};
         },
         27940, 21590},
        {"Legal without paper length",
         [](FakePrinter& p) {
             p.c.PhysicalHeight = 8400;
             p.d = print::DevMode{DM_PAPERSIZE | DM_PAPERWIDTH, print::DMORIENT_PORTRAIT, 5, 0, 2159};
         },
         21590, 35560},
        {"driver width disagrees with the paper code",
         [](FakePrinter& p) { p.d.dmPaperWidth = 2159; }, 20997, 29700},
        {"paper code without an entry",
         [](FakePrinter& p) { p.d.dmPaperSize = 256; }, 20997, 29701},
        {"resolution 0 with a paper code", [](FakePrinter& p) { p.c.LogPixelsX = p.c.LogPixelsY = 0; }, 21000, 29700},
        {"resolution 0 without a paper code: the base page",
         [](FakePrinter& p) {
             p.c.LogPixelsX = p.c.LogPixelsY = 0;
             p.d.dmFields = 0;
         },
         21000, 30000},
        {"no sheet reported",
         [](FakePrinter& p) {
             p.c.PhysicalWidth = p.c.PhysicalHeight = 0;
             p.d.dmFields = 0;
         },
         21000, 30000},
    };
    for (const PageRow& r : rows) {
        FakePrinter p = a4At600();
        r.setUp(p);
        TDruckerInfo d(nullptr, nullptr, &p);
        EXPECT_EQ(d.GetWidth(), r.width) << r.what;
        EXPECT_EQ(d.GetHeight(), r.height) << r.what;
    }
}

struct DeviceRow {
    const char* what;
    bool printableArea, poster;
    std::int32_t across, down;
    std::int32_t deviceWidth, deviceHeight;
    std::int32_t width, height;
};

TEST(DruckerInfo, PrintableAreaAndPosterTable)
{
    // Neighbouring poster sheets share Overlap pixels, 10 by default, so three across give 3 *
    // 4800 - 2 * 10 = 14380 and two down give 2 * 6800 - 10 = 13590. The length follows from the
    // pixels: 14380 * 2540 / 600 = 60875. Sheet counts matter only when poster and printable area
    // are both on; the whole sheet keeps the paper code's 21000, not the 20997 its pixels would
    // give.
    const DeviceRow rows[] = {
        {"whole sheet", false, false, 1, 1, 4960, 7016, 21000, 29700},
        {"whole sheet ignores the poster", false, true, 3, 2, 4960, 7016, 21000, 29700},
        {"printable area", true, false, 3, 2, 4800, 6800, 20320, 28787},
        {"poster 3 x 2 with overlap 10", true, true, 3, 2, 14380, 13590, 60875, 57531},
        {"poster 6 x 6", true, true, 6, 6, 28750, 40750, 121708, 172508},
    };
    FakePrinter p = a4At600();
    for (const DeviceRow& r : rows) {
        TDruckerInfo d(nullptr, nullptr, &p);
        d.PrintableArea = r.printableArea;
        d.Poster = r.poster;
        d.SetSheetsAcross(r.across);
        d.SetSheetsDown(r.down);
        EXPECT_EQ(d.GetDeviceWidth(), r.deviceWidth) << r.what;
        EXPECT_EQ(d.GetDeviceHeight(), r.deviceHeight) << r.what;
        EXPECT_EQ(d.GetWidth(), r.width) << r.what;
        EXPECT_EQ(d.GetHeight(), r.height) << r.what;
    }
}

TEST(DruckerInfo, SheetsAreClampedWhereSet)
{
    FakePrinter p = a4At600();
    TDruckerInfo d(nullptr, nullptr, &p);
    // Values below 1 are raised to 1 and values above 6 lowered to 6. One object takes all rows in
    // turn, so each setting must fully replace the one before.
    const std::pair<std::int32_t, std::int32_t> rows[] = {{0, 1}, {-5, 1}, {1, 1}, {6, 6}, {7, 6}, {1000000, 6}};
    for (const auto& [set, got] : rows) {
        d.SetSheetsAcross(set);
        d.SetSheetsDown(set);
        EXPECT_EQ(d.SheetsAcross(), got) << set;
        EXPECT_EQ(d.SheetsDown(), got) << set;
    }
}

TEST(DruckerInfo, ModesAfterCreationAndReset)
{
    FakePrinter p = a4At600();
    TDruckerInfo d(nullptr, nullptr, &p);
    EXPECT_FALSE(d.PrintableArea);
    EXPECT_FALSE(d.Poster);
    EXPECT_EQ(d.SheetsAcross(), 1);
    EXPECT_EQ(d.Overlap, 10);
    // These modes are moved off their defaults first; otherwise the checks after the reset would
    // pass even if it did nothing.
    d.PrintableArea = true;
    d.Poster = true;
    d.SetSheetsAcross(4);
    d.Overlap = 20;
    d.ResetPrinterModes();
    EXPECT_FALSE(d.PrintableArea);
    EXPECT_FALSE(d.Poster);
    EXPECT_EQ(d.SheetsAcross(), 1);
    EXPECT_EQ(d.SheetsDown(), 1);
    EXPECT_EQ(d.Overlap, 10);
}

TEST(DruckerInfo, OffsetsColoursAndRelayout)
{
    FakePrinter p = a4At600();
    QWidget panel;
    auto* frame = new ui::PaintBox(&panel);
    auto* pane = new ui::PaintBox(&panel);
    frame->setGeometry(0, 0, 350, 450);
    TDruckerInfo d(frame, pane, &p);  // lays out when created
    // The layout leaves 50 of the frame's 450 pixels free, so 400 pixels hold the page height of
    // 29700.
    EXPECT_DOUBLE_EQ(d.ScaleY, 400.0 / 29700);
    EXPECT_EQ(d.PhysicalOffsetX(), 80);
    EXPECT_EQ(d.PhysicalOffsetY(), 108);
    EXPECT_EQ(d.NumColors(), -1);
    // The printer changes after d was created: the colour count has to be read at the call, not
    // remembered from creation.
    p.c.NumColors = 2;
    EXPECT_EQ(d.NumColors(), 2);  // a monochrome laser printer
    // The setter lays out again by itself: the printable height 6800 * 2540 / 600 = 28787 replaces
    // 29700 in the scale.
    d.SetPrintableArea(true);
    EXPECT_DOUBLE_EQ(d.ScaleY, 400.0 / 28787);
}

// The published sizes in 1/100 mm, written out independently of the code's
// table (inch sizes rounded half to even).
struct PaperRow {
    std::vector<int> codes;
    std::int32_t width, length;
};

TEST(DruckerInfo, PaperSizeTable)
{
    // Where an inch size falls on a half, the even neighbour is taken: 3.875 * 2540 = 9842.5
    // becomes 9842 for code 19, but 4.125 * 2540 = 10477.5 becomes 10478 for code 20.
    const PaperRow rows[] = {
        {{1, 2, 18, 54}, 21590, 27940}, {{3, 17}, 27940, 43180},  {{4}, 43180, 27940},        {{5}, 21590, 35560},
        {{6}, 13970, 21590},            {{7}, 18415, 26670},      {{8, 67}, 29700, 42000},    {{9, 10, 55}, 21000, 29700},
        {{11, 61}, 14800, 21000},       {{12}, 25000, 35400},     {{13, 62}, 18200, 25700},   {{14, 41}, 21590, 33020},
        {{15}, 21500, 27500},           {{16}, 25400, 35560},     {{19}, 9842, 22542},        {{20}, 10478, 24130},
        {{21}, 11430, 26352},           {{22}, 12065, 27940},     {{23}, 12700, 29210},       {{24}, 43180, 55880},
        {{25}, 55880, 86360},           {{26}, 86360, 111760},    {{27}, 11000, 22000},       {{28}, 16200, 22900},
        {{29}, 32400, 45800},           {{30}, 22900, 32400},     {{31}, 11400, 16200},       {{32}, 11400, 22900},
        {{33, 42}, 25000, 35300},       {{34}, 17600, 25000},     {{35}, 17600, 12500},       {{36}, 11000, 23000},
        {{37}, 9842, 19050},            {{38}, 9208, 16510},      {{39}, 37782, 27940},       {{40}, 21590, 30480},
        {{43}, 10000, 14800},           {{44}, 22860, 27940},     {{45}, 25400, 27940},       {{46}, 38100, 27940},
        {{47}, 22000, 22000},           {{50, 56}, 24130, 30480}, {{51}, 24130, 38100},       {{52}, 29693, 45720},
        {{53}, 23546, 32233},           {{57}, 22700, 35600},     {{58}, 30500, 48700},       {{59}, 21590, 32233},
        {{60}, 21000, 33000},           {{63, 68}, 32200, 44500}, {{64}, 17400, 23500},       {{65}, 20100, 27600},
        {{66}, 42000, 59400},
    };
    std::set<int> seen;
    for (const PaperRow& r : rows) {
        for (int code : r.codes) {
            EXPECT_EQ(TDruckerInfo::PaperWidthBySize(code), r.width) << code;
            EXPECT_EQ(TDruckerInfo::PaperLengthBySize(code), r.length) << code;
            seen.insert(code);
        }
    }
    // Codes 1 to 68 without 48 and 49 make 66. The set drops repeats, so a code left out or
    // replaced by a second copy of another lowers the count.
    EXPECT_EQ(seen.size(), 66u);
    // The gap, the codes next to both ends and some far ones must give -1. The page size relies on
    // this to fall back to pixels, as in the row with code 256.
    for (int code : {-1, 0, 48, 49, 69, 256, 32767}) {
        EXPECT_EQ(TDruckerInfo::PaperWidthBySize(code), -1) << code;
        EXPECT_EQ(TDruckerInfo::PaperLengthBySize(code), -1) << code;
    }
}

class DruckerInfoOnCups : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESS_NEED_SERVICE(print::InstalledPrinters().contains(QStringLiteral("PDF")),
                          "the CUPS queue \"PDF\" (tools/test-services.sh starts it)");
        ASSERT_TRUE(printer.setPrinterName(QStringLiteral("PDF")));
    }
    print::Printer printer;
};

TEST_F(DruckerInfoOnCups, SheetsOfTheRealQueue)
{
    struct {
        QPageSize::PageSizeId size;
        QPageLayout::Orientation orientation;
        std::int32_t width, height;
    } rows[] = {
        {QPageSize::A4, QPageLayout::Portrait, 21000, 29700},
        {QPageSize::Letter, QPageLayout::Portrait, 21590, 27940},
        {QPageSize::Letter, QPageLayout::Landscape, 27940, 21590},
        {QPageSize::A3, QPageLayout::Landscape, 42000, 29700},
    };
    for (const auto& r : rows) {
        printer.setPageSize(QPageSize(r.size));
        printer.setOrientation(r.orientation);
        TDruckerInfo d(nullptr, nullptr, &printer);
        EXPECT_EQ(d.GetWidth(), r.width) << r.width;
        EXPECT_EQ(d.GetHeight(), r.height) << r.height;
        // Read again for each row, since page size and orientation have changed. At 600 dpi, for
        // example, A4 is 21000 / 2540 * 600 = 4960.6 pixels wide, and the tolerance is 600 / 72 +
        // 1 = 9.3 pixels: one point plus one pixel for rounding.
        const print::DeviceCaps caps = printer.caps();
        // Qt holds standard sheets in whole points: within a point of the size.
        EXPECT_NEAR(d.GetDeviceWidth(), r.width / 2540.0 * caps.LogPixelsX, caps.LogPixelsX / 72.0 + 1);
        EXPECT_NEAR(d.GetDeviceHeight(), r.height / 2540.0 * caps.LogPixelsY, caps.LogPixelsY / 72.0 + 1);
        d.PrintableArea = true;  // cups-pdf prints up to the sheet's edges
        EXPECT_EQ(d.GetDeviceWidth(), caps.HorzRes);
        EXPECT_EQ(d.GetWidth(), PixelsToLength(caps.HorzRes, caps.LogPixelsX, 2));
        // One point is 2540 / 72 = 35.3 hundredths of a millimetre, so 40 covers a sheet that is
        // off by a point, with a little left for rounding.
        EXPECT_NEAR(d.GetWidth(), r.width, 40);
        EXPECT_NE(d.NumColors(), 2);
    }
}

}  // namespace
