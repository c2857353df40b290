// A real job from the test scanner to the cups-pdf queue: a framed final
// scan of the test backend's colour pattern, printed at true size, read back
// from the PDF the queue wrote.
#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/printcanvas.h"
#include "engine/printjob.h"
#include "engine/printpicture.h"
#include "engine/rectlist.h"
#include "engine/scanbitmaplist.h"
#include "platform/print/printer.h"
#include "platform/ui/paintbox.h"
#include "twain/twainpanel.h"

#include "tests/engine/printpdf.h"
#include "tests/engine/scanner/scannertesting.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using scannertesting::ScannerTest;

class QPrinterSource : public print::PrinterSource {
public:
    explicit QPrinterSource(const QPrinter& p) : p_(p) {}
    print::DeviceCaps caps() const override { return print::Printer::CapsOf(p_, -1); }
    print::DevMode devMode() const override { return print::Printer::DevModeOf(p_); }

private:
    const QPrinter& p_;
};

// The printer's canvas under a title of the test's own, by which the queue's
// output is found.
class TitledCanvas : public TPrinterCanvas {
public:
    TitledCanvas(QPrinter& p, QString title) : TPrinterCanvas(p), title_(std::move(title)) {}
    void SetTitle(const QString&) override { TPrinterCanvas::SetTitle(title_); }

private:
    QString title_;
};

TEST_F(ScannerTest, AScannedPagePrintsAtTrueSizeThroughCupsPdf)
{
    TESS_NEED_SERVICE(print::InstalledPrinters().contains(QStringLiteral("PDF")),
                      "the CUPS queue \"PDF\" (tools/test-services.sh starts it)");
    TESS_NEED_SERVICE(QDir(printpdf::CupsPdfFolder()).exists() || QDir().mkpath(printpdf::CupsPdfFolder()),
                      "cups-pdf's output folder " + printpdf::CupsPdfFolder().toStdString());

    installCurrent();
    QImage preview(80, 110, QImage::Format_RGB32);
    preview.fill(Qt::white);
    preview.setDotsPerMeterX(400);
    preview.setDotsPerMeterY(400);
    DefaultPictureName = QStringLiteral("DEFAULT.JPG");
    ASSERT_TRUE(preview.save(folders_.programFolder() + QStringLiteral("DEFAULT.JPG"), "JPG"));
    QWidget dummy;
    TScannerInfo& s = create(QString(), &dummy);
    ASSERT_EQ(ended, 0);
    s.TwainPanel->Capabilities().SetFeederEnabled(false);
    s.ScaleX = s.ScaleY = 0.02;

    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(QStringLiteral("PDF"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setResolution(300);
    QPrinterSource source(printer);
    TDruckerInfo drucker(nullptr, nullptr, &source);
    TScanBitmapList job(&s, &drucker);

    // A 60 x 45 mm frame of the bed, true colour at 100 dpi ("normal").
    job.ColorDepth = 4;
    job.Quality = 1;
    job.OriginalList->Tiles = {TRect{1000, 1000, 7000, 5500}};
    testsupport::ScopedMessageBoxes boxes;
    job.Scan(nullptr, nullptr);
    ASSERT_EQ(job.Pictures.size(), 2u);
    TDIB& page = *job.Pictures[1];
    BITMAPINFOHEADER scanned{};
    ASSERT_TRUE(ReadDibHeader(page.SourceDib, scanned));
    EXPECT_NEAR(scanned.biWidth, 60 / 25.4 * 100, 1.5);
    EXPECT_NEAR(scanned.biXPelsPerMeter, 3937, 200);
    for (const auto& p : job.Pictures)
        ASSERT_TRUE(p->Render(s.ScaleX, s.ScaleY, 0, 0));

    // The copy tile as large as the frame, 20 mm from the paper's edges.
    TRectList copy(&drucker);
    copy.Tiles = {TRect{2000, 2000, 8000, 6500}};
    TDibPrintPicture zero(*job.Pictures[0]);
    TDibPrintPicture one(page);
    TPrintJob printJob;
    printJob.Pictures = {&zero, &one};
    printJob.OriginalList = job.OriginalList.get();
    printJob.CopyList = &copy;
    const QString title = QStringLiteral("tessscanprint_%1_%2")
                              .arg(QCoreApplication::applicationPid())
                              .arg(QDateTime::currentMSecsSinceEpoch());
    TitledCanvas canvas(printer, title);
    QString reason;
    bool ok = PrintCopyJob(printJob, drucker, canvas, {}, &reason);
    ok = ok && canvas.Finish(reason);
    ASSERT_TRUE(ok) << reason.toStdString();

    const QStringList files = printpdf::WaitForCupsPdfs(title, 1);
    ASSERT_EQ(files.size(), 1) << "in " << printpdf::CupsPdfFolder().toStdString();
    const QString pdf = files[0];
    EXPECT_EQ(printpdf::PageCount(pdf), 1);
    EXPECT_EQ(printpdf::PageSize(pdf).left(3).toStdString(), "595");
    const auto images = printpdf::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, scanned.biWidth);
    EXPECT_EQ(images[0].height, scanned.biHeight);
    EXPECT_NEAR(images[0].xppi, 100, 2) << "printed at the size it was scanned";

    // The pattern on paper where the scan has it; white around it.
    QTemporaryDir raster;
    const auto sheets = printpdf::Rasterise(pdf, 100, raster.path());
    ASSERT_EQ(sheets.size(), 1u);
    const QImage& sheet = sheets[0];
    const QImage scan = page.DrawTo(nullptr, nullptr, TRect{0, 0, scanned.biWidth, scanned.biHeight},
                                    TRect{0, 0, scanned.biWidth, scanned.biHeight}, 0, 0);
    ASSERT_FALSE(scan.isNull());
    const int ox = static_cast<int>(std::lround(2000 / 25.4));  // tile corner at 100 dpi
    const int oy = ox;
    // The pattern's grid is a few pixels fine: blocks of 12 x 12 pixels are
    // compared by their mean colour, so that rasterising at another phase
    // does not count.
    auto mean = [](const QImage& image, int left, int top) {
        long r = 0, g = 0, b = 0;
        for (int y = top; y < top + 12; ++y)
            for (int x = left; x < left + 12; ++x) {
                const QRgb p = image.pixel(x, y);
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
            }
        return QColor(static_cast<int>(r / 144), static_cast<int>(g / 144), static_cast<int>(b / 144));
    };
    int compared = 0;
    int matching = 0;
    for (int y = 0; y + 12 <= scan.height(); y += 12) {
        for (int x = 0; x + 12 <= scan.width(); x += 12) {
            ++compared;
            matching += printpdf::Near(mean(sheet, ox + x, oy + y).rgb(), mean(scan, x, y), 24);
        }
    }
    EXPECT_GT(matching, compared * 9 / 10) << matching << " of " << compared;
    EXPECT_TRUE(printpdf::Near(sheet.pixel(ox / 2, oy / 2), Qt::white, 8));
    EXPECT_TRUE(printpdf::Near(sheet.pixel(ox + scan.width() + 40, oy + scan.height() + 40), Qt::white, 8));
    QFile::remove(pdf);
}

}  // namespace
