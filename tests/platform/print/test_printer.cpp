// The printer object on a real CUPS queue (the cups-pdf queue "PDF" that the
// test services set up): sheet, printable area, resolution, paper codes.
#include "platform/print/printer.h"
#include "tests/support/testsupport.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr const char* kQueue = "PDF";

class RealPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESS_NEED_SERVICE(print::InstalledPrinters().contains(QString::fromLatin1(kQueue)),
                          "the CUPS queue \"PDF\" (tools/test-services.sh starts it)");
        ASSERT_TRUE(printer.setPrinterName(QString::fromLatin1(kQueue)));
    }
    print::Printer printer;
};

// The test queue prints into files on this machine: nobody on the network
// may send jobs to it.
TEST_F(RealPrinter, TheTestQueueIsNotShared)
{
    QProcess lpoptions;
    lpoptions.start(QStringLiteral("lpoptions"), {QStringLiteral("-p"), QString::fromLatin1(kQueue)});
    ASSERT_TRUE(lpoptions.waitForFinished(30000));
    const QStringList options = QString::fromUtf8(lpoptions.readAllStandardOutput()).split(u' ');
    EXPECT_TRUE(options.contains(QStringLiteral("printer-is-shared=false"))) << options.join(u' ').toStdString();
}

struct SheetRow {
    QPageSize::PageSizeId size;
    QPageLayout::Orientation orientation;
    double widthMM, heightMM;  // across and down as the page lies
    std::int16_t code;
    std::int16_t paperWidth, paperLength;  // tenths of a millimetre, portrait
};

TEST_F(RealPrinter, SheetsAsTheQueueGivesThem)
{
    const SheetRow rows[] = {
        {QPageSize::A4, QPageLayout::Portrait, 210, 297, 9, 2100, 2970},
        {QPageSize::Letter, QPageLayout::Portrait, 215.9, 279.4, 1, 2159, 2794},
        {QPageSize::A4, QPageLayout::Landscape, 297, 210, 9, 2100, 2970},
        {QPageSize::Legal, QPageLayout::Portrait, 215.9, 355.6, 5, 2159, 3556},
    };
    for (const SheetRow& r : rows) {
        ASSERT_TRUE(printer.setPageSize(QPageSize(r.size)));
        ASSERT_TRUE(printer.setOrientation(r.orientation));
        const print::DeviceCaps c = printer.caps();
        const print::DevMode d = printer.devMode();
        ASSERT_GT(c.LogPixelsX, 0);
        EXPECT_EQ(c.LogPixelsX, c.LogPixelsY);
        // Qt holds standard sheets in whole points: within a point of the size.
        const double point = c.LogPixelsX / 72.0 + 1;
        EXPECT_NEAR(c.PhysicalWidth, r.widthMM / 25.4 * c.LogPixelsX, point) << r.code;
        EXPECT_NEAR(c.PhysicalHeight, r.heightMM / 25.4 * c.LogPixelsY, point) << r.code;
        EXPECT_GT(c.HorzRes, 0);
        EXPECT_LE(c.PhysicalOffsetX + c.HorzRes, c.PhysicalWidth);
        EXPECT_LE(c.PhysicalOffsetY + c.VertRes, c.PhysicalHeight);
        EXPECT_GE(c.PhysicalOffsetX, 0);
        EXPECT_GE(c.PhysicalOffsetY, 0);
        EXPECT_NE(c.NumColors, 2);  // cups-pdf prints colours
        EXPECT_EQ(d.dmPaperSize, r.code);
        EXPECT_EQ(d.dmOrientation, r.orientation == QPageLayout::Landscape ? print::DMORIENT_LANDSCAPE
                                                                           : print::DMORIENT_PORTRAIT);
        EXPECT_EQ(d.dmPaperWidth, r.paperWidth);
        EXPECT_EQ(d.dmPaperLength, r.paperLength);
    }
}

TEST_F(RealPrinter, ChangesMadeOnTheQtPrinterShowAtTheNextCall)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    const print::DeviceCaps a4 = printer.caps();
    printer.qprinter().setPageSize(QPageSize(QPageSize::A5));  // as the printer setup does
    const print::DeviceCaps a5 = printer.caps();
    EXPECT_LT(a5.PhysicalWidth, a4.PhysicalWidth);
    EXPECT_EQ(printer.devMode().dmPaperSize, 11);
    printer.qprinter().setResolution(300);
    EXPECT_EQ(printer.caps().LogPixelsX, 300);
}

TEST_F(RealPrinter, UnknownQueueChangesNothing)
{
    EXPECT_FALSE(printer.setPrinterName(QStringLiteral("no such queue")));
    EXPECT_EQ(printer.printerName(), QString::fromLatin1(kQueue));
}

}  // namespace

namespace {

TEST(ProgramPrinter, OneObjectOnTheDefaultQueue)
{
    TESS_NEED_SERVICE(!print::InstalledPrinters().isEmpty(), "a CUPS queue (tools/test-services.sh starts one)");
    print::Printer& p = print::Printer::Instance();
    EXPECT_EQ(&p, &print::Printer::Instance());
    EXPECT_TRUE(print::InstalledPrinters().contains(p.printerName()));
    EXPECT_GT(p.caps().LogPixelsX, 0);
    EXPECT_GT(p.caps().PhysicalWidth, 0);
}

}  // namespace

namespace {

// A new printer object starts on the queue Qt's own printer would pick (the
// default, else the first), and reads that queue's colours, sheet and page
// settings as a fresh look at the queue gives them.
TEST(ProgramPrinter, StartsOnTheQueueQtPicksWithItsOwnValues)
{
    TESS_NEED_SERVICE(print::InstalledPrinters().contains(QString::fromLatin1(kQueue)),
                      "the CUPS queue \"PDF\" (tools/test-services.sh starts it)");
    const QByteArray saved = qgetenv("PRINTER");
    const bool hadSaved = qEnvironmentVariableIsSet("PRINTER");
    for (const char* chosen : {static_cast<const char*>(nullptr), kQueue}) {
        if (chosen)
            qputenv("PRINTER", chosen);
        else
            qunsetenv("PRINTER");
        const QPrinter qt(QPrinter::HighResolution);
        print::Printer printer;
        ASSERT_FALSE(printer.printerName().isEmpty());
        EXPECT_EQ(printer.printerName(), qt.printerName());
        if (chosen) {
            EXPECT_EQ(printer.printerName(), QString::fromLatin1(chosen));
        }
        const QPrinterInfo fresh(printer.qprinter());
        ASSERT_FALSE(fresh.isNull());
        const bool colour = fresh.supportedColorModes().contains(QPrinter::Color);
        const print::DeviceCaps caps = printer.caps();
        EXPECT_EQ(caps.NumColors == 2, !colour && !fresh.supportedColorModes().isEmpty());
        EXPECT_EQ(caps, print::Printer::CapsOf(printer.qprinter(), caps.NumColors));
        EXPECT_EQ(printer.devMode(), print::Printer::DevModeOf(qt));
        // Away to another setting and back: the values are asked for again
        // and stay the same.
        EXPECT_FALSE(printer.setPrinterName(QStringLiteral("no such queue")));
        EXPECT_EQ(printer.caps(), caps);
    }
    if (hadSaved)
        qputenv("PRINTER", saved);
    else
        qunsetenv("PRINTER");
}

}  // namespace

