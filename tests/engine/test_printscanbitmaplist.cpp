// The copy job printed as a whole: pages loaded into a TScanBitmapList,
// rendered for printing as the print command does, printed to Qt's PDF
// output through the job's own tiles, copies and objects.
#include "engine/printcommand.h"
#include "engine/pagepicture.h"
#include "tests/engine/jobfixture.h"
#include "tests/engine/printpdf.h"

#include <QPrinter>
#include <QTemporaryDir>

namespace {

using jobtest::JobTest;

class JobPrinterSource : public print::PrinterSource {
public:
    explicit JobPrinterSource(const QPrinter& p) : p_(p) {}
    print::DeviceCaps caps() const override { return print::Printer::CapsOf(p_, -1); }
    print::DevMode devMode() const override { return print::Printer::DevModeOf(p_); }

private:
    const QPrinter& p_;
};

TEST_F(JobTest, PrintsItsPagesCopiesAndObjects)
{
    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/job.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setResolution(300);
    JobPrinterSource source(printer);
    TDruckerInfo pdfDrucker(nullptr, copyPane, &source);
    TScanBitmapList pdfJob(&scanner, &pdfDrucker);

    // Two pages of 100 x 140 pixels at 500 per metre: 20 x 28 cm.
    ASSERT_TRUE(pdfJob.AddPictureFromFile(&panel, &panel, page("P1.BMP", Qt::red, Qt::green, Qt::blue, Qt::black)));
    ASSERT_TRUE(pdfJob.AddPictureFromFile(&panel, &panel, page("P2.BMP", Qt::yellow, Qt::cyan, Qt::magenta, Qt::white)));
    pdfJob.OriginalList->Tiles = {Rect(0, 0, 20000, 28000)};
    pdfJob.CopyList->Tiles = {Rect(500, 500, 10500, 14500)};  // half size
    pdfJob.Copies = 2;
    pdfJob.CopyList->AddObject(Rect(500, 20000, 5500, 23000), okCover);
    pdfJob.CopyList->Objects.back().Color = RGB(0, 0, 255);
    for (const auto& p : pdfJob.Pictures)
        ASSERT_TRUE(p->Render(scanner.ScaleX, scanner.ScaleY, 0, 0));

    ASSERT_TRUE(PrintScanBitmapList(pdfJob, printer));
    // One copy tile: page 1 twice, page 2 twice, each on a sheet of its own.
    ASSERT_EQ(printpdf::PageCount(pdf), 4);
    const auto images = printpdf::Images(pdf);
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[0].object, images[1].object);
    EXPECT_EQ(images[2].object, images[3].object);
    EXPECT_NE(images[0].object, images[2].object);
    const auto pages = printpdf::Rasterise(pdf, 50, dir.path());
    ASSERT_EQ(pages.size(), 4u);
    // The tile's top-left quadrant centre, 5 + 25 and 5 + 35 mm from the paper's edges.
    const QPoint quadrant(static_cast<int>(3000 / 50.8), static_cast<int>(4000 / 50.8));
    const QPoint cover(static_cast<int>(3000 / 50.8), static_cast<int>(21500 / 50.8));
    const QColor first[] = {Qt::red, Qt::red, Qt::yellow, Qt::yellow};
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(printpdf::Near(pages[i].pixel(quadrant), first[i], 40))
            << i << ": " << QColor(pages[i].pixel(quadrant)).name().toStdString();
        EXPECT_TRUE(printpdf::Near(pages[i].pixel(cover), Qt::blue, 40))
            << "the cover on sheet " << i << ": " << QColor(pages[i].pixel(cover)).name().toStdString();
    }
}

TEST_F(JobTest, PrintingWithoutPagesShowsText114)
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.path() + QStringLiteral("/none.pdf"));
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    EXPECT_TRUE(PrintScanBitmapList(*job, printer));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text.toStdString(), "You have not yet scanned any pictures!");
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/none.pdf")));
}

}  // namespace
