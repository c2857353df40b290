// Real printing of page pictures: to Qt's PDF output and to the cups-pdf
// queue "PDF" that the test services set up, read back with poppler's
// pdfinfo, pdfimages and pdftoppm.
#include "tests/engine/printpdf.h"
#include "tests/engine/printrecorder.h"

#include "engine/druckerinfo.h"
#include "engine/pixelroutines.h"
#include "engine/printcanvas.h"
#include "engine/printcommand.h"
#include "engine/printjob.h"
#include "engine/printpicture.h"
#include "engine/rectlist.h"
#include "platform/print/printer.h"
#include "platform/ui/statusbar.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using printpdf::Near;

namespace {

// The printer model read from a QPrinter as the printer object reads it.
class QPrinterSource : public print::PrinterSource {
public:
    // Only a reference is kept, and caps and devMode are read from it anew on each call. The
    // QPrinter therefore has to outlive this source, and a setting changed on it later shows in
    // the next call.
    explicit QPrinterSource(const QPrinter& p) : p_(p) {}
    print::DeviceCaps caps() const override { return print::Printer::CapsOf(p_, -1); }
    print::DevMode devMode() const override { return print::Printer::DevModeOf(p_); }

private:
    const QPrinter& p_;
};

// The real canvas under a title of the test's own (the queue's output is
// found by it), optionally denying that the printer makes copies.
class TestCanvas : public TPrinterCanvas {
public:
    TestCanvas(QPrinter& p, QString title, bool denyCopies)
        : TPrinterCanvas(p), title_(std::move(title)), denyCopies_(denyCopies)
    {
    }
    // Drops the title the print job passes in and hands on title_ instead, so the finished file
    // can be found by a name the test knows beforehand.
    void SetTitle(const QString&) override { TPrinterCanvas::SetTitle(title_); }
    // Denying can only take the ability away. With denyCopies_ false the real canvas still
    // decides, so a printer that makes no copies is not made to claim them.
    bool SupportsCopies() const override { return !denyCopies_ && TPrinterCanvas::SupportsCopies(); }

private:
    QString title_;
    bool denyCopies_;
};

// Takes a width and a height, where TRect stores right and bottom edges: Tile(2000, 3000, 10160,
// 7620) becomes 2000, 3000, 12160, 10620.
TRect Tile(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h) { return {l, t, l + w, t + h}; }

// Units (1/100 mm) of n pixels at dpi.
std::int32_t Units(int n, int dpi) { return static_cast<std::int32_t>(n * 2540LL / dpi); }

// Quadrants: top left red, top right green, bottom left blue, bottom right black.
QColor Quadrant(int x, int y, int w, int h)
{
    // The middle column and row belong to the right and bottom halves. In a 400 x 300 picture x =
    // 199 is still left and x = 200 is right.
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom)
        return right ? QColor(0, 255, 0) : QColor(255, 0, 0);
    return right ? QColor(0, 0, 0) : QColor(0, 0, 255);
}

// The order of the members matters. source refers to printer and drucker is given a pointer to
// source, so they are built in that order and destroyed in reverse. dir comes before printer, so
// the folder is removed only after the printer that writes into it is gone. job holds plain
// pointers into views, original and copy, which live in the same object.
struct PrintSetup {
    printtest::English english;
    QTemporaryDir dir;
    QPrinter printer{QPrinter::HighResolution};
    QPrinterSource source{printer};
    std::unique_ptr<TDruckerInfo> drucker;
    TRectList original{nullptr};
    TRectList copy{nullptr};
    std::vector<std::unique_ptr<TDIB>> dibs;
    std::vector<std::unique_ptr<TDibPrintPicture>> views;
    TPrintJob job;

    // Qt's PDF output at the given printer resolution.
    explicit PrintSetup(int dpi = 300, const QString& queue = QString())
    {
        // An empty queue name means a PDF file in the test's own temporary folder. With a name the
        // output goes to that queue, and Pdf() then names a file this setup does not write.
        if (queue.isEmpty()) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(Pdf());
        } else {
            printer.setPrinterName(queue);
        }
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setResolution(dpi);
        // Made after page size and resolution are set, so that whatever it reads through source
        // already describes A4 at the wanted dpi.
        drucker = std::make_unique<TDruckerInfo>(nullptr, nullptr, &source);
        // Takes index 0 of the pictures, which the job does not print. The pages a test adds start
        // at index 1, which is why one added picture is expected to give one page.
        dibs.push_back(printpdf::MakePicture(8, 8, 24, 100, [](corvanel::NewDib&) {}));  // the preview
    }
    QString Pdf() const { return dir.path() + QStringLiteral("/out.pdf"); }
    // A null picture is accepted here and noticed later by Print, which then returns false.
    void Add(std::unique_ptr<TDIB> dib) { dibs.push_back(std::move(dib)); }
    // Rebuilds the job's picture pointers from dibs, runs the job and then closes the document.
    // The expectation inside reports the reason but does not stop the test, so callers assert the
    // result before they read any output.
    bool Print(TPrintCanvas& canvas)
    {
        // Both lists are emptied together, because Pictures points at the objects views owns and
        // would otherwise keep pointers to destroyed ones.
        views.clear();
        job.Pictures.clear();
        for (const auto& d : dibs) {
            if (!d)
                return false;
            views.push_back(std::make_unique<TDibPrintPicture>(*d));
            job.Pictures.push_back(views.back().get());
        }
        job.OriginalList = &original;
        job.CopyList = &copy;
        QString reason;
        // A good result from the job is not yet a finished document. Finish is called on a real
        // printer canvas only if the job succeeded, and its result replaces ok, so a failure while
        // closing counts as a failed print.
        bool ok = PrintCopyJob(job, *drucker, canvas, {}, &reason);
        if (auto* real = dynamic_cast<TPrinterCanvas*>(&canvas); ok && real)
            ok = real->Finish(reason);
        EXPECT_TRUE(ok) << reason.toStdString();
        return ok;
    }
};

TEST(PrintToPdf, TrueScaleLosslessColoursAtTheTileCentres)
{
    PrintSetup s;
    const int w = 400, h = 300;  // 4 x 3 inches at 100 dpi
    s.Add(printpdf::MakePicture(w, h, 24, 100, [&](corvanel::NewDib& d) {
        printpdf::Fill24(d, w, h, [&](int x, int y) { return Quadrant(x, y, w, h); });
    }));
    // The original tile covers the whole picture, 10160 x 7620 units. The copy tile has the same
    // size, so nothing is scaled between the two.
    s.original.Tiles = {Tile(0, 0, Units(w, 100), Units(h, 100))};
    s.copy.Tiles = {Tile(2000, 3000, Units(w, 100), Units(h, 100))};  // 20 and 30 mm from the paper's edges
    TPrinterCanvas canvas(s.printer);
    ASSERT_TRUE(s.Print(canvas));

    EXPECT_EQ(printpdf::PageCount(s.Pdf()), 1);
    EXPECT_EQ(printpdf::PageSize(s.Pdf()).toStdString(), "595 x 842");  // A4 in whole points
    const auto images = printpdf::Images(s.Pdf());
    // Stops the test here if the count is wrong, since the lines below index the first image.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, w);
    EXPECT_EQ(images[0].height, h);
    // pdfimages reports "jpeg" for JPEG data and "image" for plain raster data, so this tells
    // lossless embedding from lossy.
    EXPECT_EQ(images[0].enc.toStdString(), "image") << "no JPEG in the document";
    // True scale: the picture's 100 dpi on paper.
    EXPECT_EQ(images[0].xppi, 100);
    EXPECT_EQ(images[0].yppi, 100);

    // At 100 dpi one raster pixel is one picture pixel, so the offsets added to x0 and y0 below
    // can be read as picture coordinates.
    const auto pages = printpdf::Rasterise(s.Pdf(), 100, s.dir.path());
    ASSERT_EQ(pages.size(), 1u);
    const QImage& p = pages[0];
    // The tile's corner at 20 / 30 mm: 78.7 / 118.1 pixels from the paper's edge.
    const double x0 = 2000 / 25.4, y0 = 3000 / 25.4;
    // The quadrants are 200 x 150 pixels, so their centres lie at 100 or 300 across and 75 or 225
    // down. The last two samples lie 5 pixels outside the left and right edges and must be bare
    // paper.
    const struct {
        double x, y;
        QColor c;
    } samples[] = {{x0 + 100, y0 + 75, Qt::red},   {x0 + 300, y0 + 75, Qt::green}, {x0 + 100, y0 + 225, Qt::blue},
                   {x0 + 300, y0 + 225, Qt::black}, {x0 - 5, y0 + 75, Qt::white},   {x0 + 405, y0 + 225, Qt::white}};
    for (const auto& smp : samples) {
        EXPECT_TRUE(Near(p.pixel(static_cast<int>(smp.x), static_cast<int>(smp.y)), smp.c))
            << smp.x << "," << smp.y << " is " << QColor(p.pixel(static_cast<int>(smp.x), static_cast<int>(smp.y)))
                                                      .name()
                                                      .toStdString();
    }
}

TEST(PrintToPdf, BlackAndWhiteCopiesAreOneBitImageEmbeddedOnce)
{
    PrintSetup s;
    const int w = 240, h = 240;
    // Left half black (index 0), right half white; 1.2 inches wide on paper.
    s.Add(printpdf::MakePicture(
        w, h, 1, 200,
        [&](corvanel::NewDib& d) {
            // A row has 240 / 8 = 30 bytes. Bytes 0 to 14 are zero and give pixels 0 to 119 index
            // 0, the other 15 bytes give index 1. All rows are alike, so the row order does not
            // matter here.
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = d.row(y);
                for (int x = 0; x < w / 8; ++x)
                    row[x] = x < w / 16 ? 0x00 : 0xFF;
            }
        },
        1));
    s.original.Tiles = {Tile(0, 0, Units(w, 200), Units(h, 200))};
    // The tiles start at 1000, 5000 and 9000 and are 3048 wide, so they stay apart and end at
    // 12048, well within the 21000 units of an A4 sheet.
    for (int i = 0; i < 3; ++i)
        s.copy.Tiles.push_back(Tile(1000 + 4000 * i, 1000, Units(w, 200), Units(h, 200)));
    // Three copies fill the three tiles, so a single sheet is expected to carry them all.
    s.job.Copies = 3;
    TPrinterCanvas canvas(s.printer);
    ASSERT_TRUE(s.Print(canvas));

    const auto images = printpdf::Images(s.Pdf());
    // pdfimages lists an image once for each time it is drawn. Three rows with the same object
    // number therefore mean one stored image placed three times.
    ASSERT_EQ(images.size(), 3u);
    for (const auto& i : images) {
        EXPECT_EQ(i.bpc, 1);
        EXPECT_EQ(i.color.toStdString(), "gray");
        EXPECT_EQ(i.object, images[0].object) << "the same picture part is embedded once";
    }
    const auto pages = printpdf::Rasterise(s.Pdf(), 100, s.dir.path());
    ASSERT_EQ(pages.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        // Each tile is 120 raster pixels wide, black up to 60. An offset of 15 falls in the black
        // half and one of 90 in the white half.
        const double left = (1000 + 4000 * i) / 25.4, top = 1000 / 25.4;
        EXPECT_TRUE(Near(pages[0].pixel(static_cast<int>(left + 15), static_cast<int>(top + 30)), Qt::black)) << i;
        EXPECT_TRUE(Near(pages[0].pixel(static_cast<int>(left + 90), static_cast<int>(top + 30)), Qt::white)) << i;
    }
}

TEST(PrintToPdf, HighlighterIsAndedOverThePictureAndCoverReplacesIt)
{
    PrintSetup s;
    const int w = 400, h = 300;
    s.Add(printpdf::MakePicture(w, h, 24, 100, [&](corvanel::NewDib& d) {
        printpdf::Fill24(d, w, h, [&](int x, int y) { return Quadrant(x, y, w, h); });
    }));
    s.original.Tiles = {Tile(0, 0, Units(w, 100), Units(h, 100))};
    s.copy.Tiles = {Tile(2000, 3000, Units(w, 100), Units(h, 100))};
    // Yellow over the whole picture and 20 mm of white paper to its right.
    s.copy.AddObject(Tile(2000, 3000, Units(w, 100) + 2000, Units(h, 100)), okHighlighter);
    // A cyan cover over the bottom right quadrant's lower half.
    s.copy.AddObject(Tile(2000 + Units(w / 2, 100), 3000 + Units(h * 3 / 4, 100), Units(w / 2, 100),
                          Units(h / 4, 100)),
                     okCover);
    // The cover spans 7080 to 12160 across and 8715 to 10620 down, so it ends exactly at the
    // picture's bottom right corner. Its colour is set through Objects.back(), which has to happen
    // before another object is added.
    s.copy.Objects.back().Color = RGB(0, 255, 255);
    TPrinterCanvas canvas(s.printer);
    ASSERT_TRUE(s.Print(canvas));

    const auto pages = printpdf::Rasterise(s.Pdf(), 100, s.dir.path());
    ASSERT_EQ(pages.size(), 1u);
    const double x0 = 2000 / 25.4, y0 = 3000 / 25.4;
    // The expected colours are the bitwise AND with yellow (255, 255, 0): blue (0, 0, 255) turns
    // black, and cyan (0, 255, 255) turns green. The highlighter was added before the cover, yet
    // the green shows that it takes effect over it. The cover starts 225 pixels down, so the
    // sample at 200 still meets the black quadrant.
    const struct {
        double x, y;
        QColor c;
        const char* what;
    } samples[] = {
        {x0 + 100, y0 + 75, Qt::red, "red and yellow"},
        {x0 + 300, y0 + 75, Qt::green, "green and yellow"},
        {x0 + 100, y0 + 225, Qt::black, "blue and yellow"},
        {x0 + 300, y0 + 200, Qt::black, "black and yellow"},
        {x0 + 300, y0 + 270, Qt::green, "cyan cover and yellow"},
        {x0 + 440, y0 + 150, Qt::yellow, "white paper and yellow"},
    };
    for (const auto& smp : samples) {
        const QRgb got = pages[0].pixel(static_cast<int>(smp.x), static_cast<int>(smp.y));
        EXPECT_TRUE(Near(got, smp.c)) << smp.what << ": " << QColor(got).name().toStdString();
    }
}

TEST(PrintToPdf, CollatedCopiesWeMakeOurselvesAllReachTheFile)
{
    PrintSetup s;
    // One red and one blue page, so the order of the pages in the file can be read from their
    // colours.
    for (const QColor c : {QColor(Qt::red), QColor(Qt::blue)})
        s.Add(printpdf::MakePicture(100, 100, 24, 100, [&](corvanel::NewDib& d) {
            printpdf::Fill24(d, 100, 100, [&](int, int) { return c; });
        }));
    s.original.Tiles = {Tile(0, 0, 2540, 2540)};
    s.copy.Tiles = {Tile(0, 0, 2540, 2540)};
    s.job.Copies = 3;
    s.job.Collate = true;
    s.printer.setCopyCount(2);  // as the printer setup left it
    TPrinterCanvas canvas(s.printer);
    ASSERT_FALSE(canvas.SupportsCopies()) << "Qt's PDF output makes no copies";
    ASSERT_TRUE(s.Print(canvas));
    EXPECT_EQ(s.printer.copyCount(), 2) << "the count is put back once the file is done";
    // Three copies of two pages make six. The count of 2 left on the printer must not multiply
    // them.
    ASSERT_EQ(printpdf::PageCount(s.Pdf()), 6);
    // At 50 dpi the one-inch picture covers the first 50 x 50 pixels of the sheet, so (25, 25) is
    // its centre. Collated order means red on even and blue on odd page indexes.
    const auto pages = printpdf::Rasterise(s.Pdf(), 50, s.dir.path());
    ASSERT_EQ(pages.size(), 6u);
    for (size_t p = 0; p < pages.size(); ++p)
        EXPECT_TRUE(Near(pages[p].pixel(25, 25), p % 2 ? Qt::blue : Qt::red)) << p;
}

TEST(PrintToPdf, TextsWithTheirBackgroundAndBorders)
{
    PrintSetup s;
    s.Add(printpdf::MakePicture(100, 100, 24, 100, [](corvanel::NewDib& d) {
        printpdf::Fill24(d, 100, 100, [](int, int) { return QColor(Qt::white); });
    }));
    s.original.Tiles = {Tile(0, 0, 2540, 2540)};
    s.copy.Tiles = {Tile(0, 0, 2540, 2540)};
    // The box runs from 3000 to 15000 across and from 5000 to 8000 down. The two sample points
    // further below are chosen from these edges.
    s.copy.AddObject(Tile(3000, 5000, 12000, 3000), okText);
    s.copy.Objects.back().Lines = QStringList{QStringLiteral("Eingegangen"), QStringLiteral("Rechnung 42")};
    s.copy.Objects.back().Color = RGB(0, 0, 255);
    s.copy.Objects.back().Font.Color = RGB(255, 255, 255);
    s.copy.Objects.back().Border = 20;
    // This second text keeps the object's default colours, font and border, and only its words are
    // checked.
    s.copy.AddObject(Tile(3000, 12000, 12000, 3000), okText);
    s.copy.Objects.back().Lines = QStringList{QStringLiteral("Kopie")};
    TPrinterCanvas canvas(s.printer);
    ASSERT_TRUE(s.Print(canvas));

    // The dash makes pdftotext write to standard output. Finding the words there shows that they
    // reach the file as text and not merely as a picture of it.
    const QString text = printpdf::Run(QStringLiteral("pdftotext"), {s.Pdf(), QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Eingegangen"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Rechnung 42"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Kopie"))) << text.toStdString();
    const auto pages = printpdf::Rasterise(s.Pdf(), 100, s.dir.path());
    ASSERT_EQ(pages.size(), 1u);
    // Blue background inside, the black border (20 printer pixels) just outside.
    const QPoint inside(static_cast<int>(14000 / 25.4), static_cast<int>(7800 / 25.4));
    EXPECT_TRUE(Near(pages[0].pixel(inside), Qt::blue)) << QColor(pages[0].pixel(inside)).name().toStdString();
    // This lies on the box's right edge, halfway down. At 300 dpi the 20-pixel border is about 1.7
    // mm, or between 6 and 7 raster pixels. The sampled pixel straddles the edge, hence the wider
    // tolerance.
    const QPoint border(static_cast<int>(15000 / 25.4), static_cast<int>(6500 / 25.4));
    EXPECT_TRUE(Near(pages[0].pixel(border), Qt::black, 60)) << QColor(pages[0].pixel(border)).name().toStdString();
}

TEST(PrintToPdf, PosterSheetsOverlapStripsMatch)
{
    for (const auto& [across, down] : {std::pair{2, 2}, std::pair{3, 2}}) {
        SCOPED_TRACE(std::to_string(across) + " x " + std::to_string(down));
        // Printing at 100 dpi, the same as the raster further below, lets device pixels and raster
        // pixels be compared one to one.
        PrintSetup s(100);
        s.drucker->PrintableArea = true;
        s.drucker->Poster = true;
        s.drucker->SetSheetsAcross(across);
        s.drucker->SetSheetsDown(down);
        const print::DeviceCaps caps = print::Printer::CapsOf(s.printer, -1);
        const int w = s.drucker->GetDeviceWidth(), h = s.drucker->GetDeviceHeight();
        // Neighbouring sheets share 10 pixels, so each sheet after the first adds 10 less than its
        // width. With sheets 800 pixels wide, two across would make 1590.
        ASSERT_EQ(w, across * caps.HorzRes - (across - 1) * 10);
        // A picture as large as the poster at the printer's resolution.
        s.Add(printpdf::MakePicture(w, h, 24, 100, [&](corvanel::NewDib& d) {
            // Red grows to the right, green grows downwards and blue alternates in 16-pixel
            // squares. Position can thus be told from colour, and a shifted or wrongly chosen
            // sheet shows up in the strips.
            printpdf::Fill24(d, w, h, [&](int x, int y) {
                return QColor(x * 255 / w, y * 255 / h, ((x / 16 + y / 16) & 1) ? 220 : 30);
            });
        }));
        s.original.Tiles = {Tile(0, 0, Units(w, 100), Units(h, 100))};
        s.copy.Tiles = {Tile(0, 0, s.drucker->GetWidth(), s.drucker->GetHeight())};
        // A cover across the border of the first two sheets, 50 pixels from the top.
        const int seam = caps.HorzRes - 10;
        // seam is the poster column where the second sheet begins. The cover reaches 100 pixels to
        // either side of it and from 50 to 100 pixels down, so both top sheets must draw a part.
        s.copy.AddObject(Tile(Units(seam - 100, 100), Units(50, 100), Units(200, 100), Units(50, 100)), okCover);
        s.copy.Objects.back().Color = RGB(255, 0, 255);
        TPrinterCanvas canvas(s.printer);
        ASSERT_TRUE(s.Print(canvas));

        const int sheets = across * down;
        ASSERT_EQ(printpdf::PageCount(s.Pdf()), sheets) << "no blank sheet at the end";
        const auto pages = printpdf::Rasterise(s.Pdf(), 100, s.dir.path());
        ASSERT_EQ(static_cast<int>(pages.size()), sheets);
        // The raster shows the whole paper while device coordinates start at the printable area,
        // so each lookup is shifted by these offsets.
        const int ox = caps.PhysicalOffsetX, oy = caps.PhysicalOffsetY;
        // Mean difference of the 10-pixel strips two neighbouring sheets share.
        const auto strip = [&](const QImage& a, const QImage& b, bool sideBySide) {
            double sum = 0;
            int n = 0;
            for (int i = 0; i < 10; ++i) {
                // Starting at 120 keeps side by side strips clear of the cover, which ends 100
                // pixels from the top. Every seventh position is sample enough, and the last 20
                // pixels are left out.
                for (int t = 120; t < (sideBySide ? caps.VertRes : caps.HorzRes) - 20; t += 7) {
                    // The last 10 columns or rows of a are compared with the first 10 of b, so the
                    // order of the arguments matters: a is the left or upper sheet.
                    const QRgb pa = sideBySide ? a.pixel(ox + caps.HorzRes - 10 + i, oy + t)
                                               : a.pixel(ox + t, oy + caps.VertRes - 10 + i);
                    const QRgb pb = sideBySide ? b.pixel(ox + i, oy + t) : b.pixel(ox + t, oy + i);
                    sum += std::abs(qRed(pa) - qRed(pb)) + std::abs(qGreen(pa) - qGreen(pb)) +
                           std::abs(qBlue(pa) - qBlue(pb));
                    ++n;
                }
            }
            // Three colour channels were added up per sample, so this is the mean difference of
            // one channel on the 0 to 255 scale.
            return sum / (3.0 * n);
        };
        // Sheets come out row by row. With three across, the sheet at l = 1, k = 1 is page 4,
        // counted from 0.
        const auto sheet = [&](int l, int k) -> const QImage& { return pages[static_cast<size_t>(k * across + l)]; };
        for (int k = 0; k < down; ++k) {
            for (int l = 0; l < across; ++l) {
                SCOPED_TRACE("sheet " + std::to_string(l) + "," + std::to_string(k));
                if (l + 1 < across) {
                    EXPECT_LT(strip(sheet(l, k), sheet(l + 1, k), true), 10.0);
                }
                if (k + 1 < down) {
                    EXPECT_LT(strip(sheet(l, k), sheet(l, k + 1), false), 10.0);
                }
            }
        }
        // Not trivially equal: the strips of sheets that are not neighbours differ.
        EXPECT_GT(strip(sheet(1, 0), sheet(0, 0), true), 40.0);
        // The cover shows on both sheets it reaches, where each of them shows that part.
        EXPECT_TRUE(Near(sheet(0, 0).pixel(ox + seam - 50, oy + 75), Qt::magenta));
        // On the second sheet the cover fills the first 100 columns, so column 50 is inside it.
        EXPECT_TRUE(Near(sheet(1, 0).pixel(ox + 50, oy + 75), Qt::magenta));
        // The cover lies near the top of the poster only, so the sheet below must not repeat it at
        // the same place.
        EXPECT_FALSE(Near(sheet(0, 1).pixel(ox + seam - 50, oy + 75), Qt::magenta));
    }
}

// The status bar while the program's print command runs, and after it.
class StatusWatch {
public:
    StatusWatch()
    {
        bar_.addPanel(100);
        bar_.addPanel(100);
        // The last panel starts with a text. If it is empty afterwards, the command has cleared it
        // and not merely left it alone.
        bar_.addPanel(200, QStringLiteral("before"));
        // MainStatusBar is a global, so the former pointer is kept and put back by the destructor.
        // That happens before bar_ itself is destroyed, and the global does not end up pointing at
        // a dead bar.
        saved_ = MainStatusBar;
        MainStatusBar = &bar_;
    }
    ~StatusWatch() { MainStatusBar = saved_; }
    // A copy would restore the global a second time while its own bar was never installed, so
    // copying is ruled out.
    StatusWatch(const StatusWatch&) = delete;
    StatusWatch& operator=(const StatusWatch&) = delete;
    QString text() const { return bar_.panelText(kProgressPanel); }

private:
    ui::StatusBar bar_;
    ui::StatusBar* saved_ = nullptr;
};

TEST(PrintCommand, PrintsThePagesAndEmptiesTheStatusPanel)
{
    StatusWatch status;
    PrintSetup s;
    for (int page = 0; page < 3; ++page)
        s.Add(printpdf::MakePicture(100, 100, 24, 100, [&](corvanel::NewDib& d) {
            printpdf::Fill24(d, 100, 100, [&](int, int) { return QColor(page * 100, 0, 0); });
        }));
    s.original.Tiles = {Tile(0, 0, 2540, 2540)};
    // Two tiles to a sheet and three pages to print: the first sheet takes two pages and the
    // second takes one, which gives the two PDF pages and three images expected below.
    s.copy.Tiles = {Tile(0, 0, 2540, 2540), Tile(5000, 0, 2540, 2540)};
    std::vector<const TDIB*> pictures;
    // The preview at index 0 has to be passed along too, as this command gets the same list of
    // pictures that Print builds.
    for (const auto& d : s.dibs)
        pictures.push_back(d.get());
    // The file is read right after this call without a separate Finish, so the command has to
    // close the document itself.
    ASSERT_TRUE(PrintCopyJobOnPrinter(pictures, s.original, s.copy, 1, false, *s.drucker, s.printer));
    EXPECT_EQ(status.text(), QString());
    EXPECT_EQ(printpdf::PageCount(s.Pdf()), 2);
    EXPECT_EQ(printpdf::Images(s.Pdf()).size(), 3u);
}

TEST(PrintCommand, APrinterThatCannotStartIsReported)
{
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    StatusWatch status;
    PrintSetup s;
    // Replaces the output name the setup chose. The folder does not exist, so the PDF file cannot
    // be opened and the printer fails to start.
    s.printer.setOutputFileName(s.dir.path() + QStringLiteral("/no such folder/out.pdf"));
    s.Add(printpdf::MakePicture(10, 10, 24, 100, [](corvanel::NewDib&) {}));
    s.original.Tiles = {Tile(0, 0, 254, 254)};
    s.copy.Tiles = {Tile(0, 0, 254, 254)};
    std::vector<const TDIB*> pictures;
    for (const auto& d : s.dibs)
        pictures.push_back(d.get());
    EXPECT_FALSE(PrintCopyJobOnPrinter(pictures, s.original, s.copy, 1, false, *s.drucker, s.printer));
    // Exactly one message is expected. The assertion also guards the access to the first entry
    // below.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].text.contains(QStringLiteral("could not start"))) << boxes.shown()[0].text.toStdString();
    // The progress text has to be cleared on the failing path as well, or it would stay on the bar
    // after the message.
    EXPECT_EQ(status.text(), QString());
}

// The cups-pdf queue, for real.
class PrintToCups : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESS_NEED_SERVICE(print::InstalledPrinters().contains(QStringLiteral("PDF")),
                          "the CUPS queue \"PDF\" (tools/test-services.sh starts it)");
        // A folder that does not exist yet is created, so the need goes unmet only if that fails
        // too.
        TESS_NEED_SERVICE(QDir(printpdf::CupsPdfFolder()).exists() || QDir().mkpath(printpdf::CupsPdfFolder()),
                          "cups-pdf's output folder " + printpdf::CupsPdfFolder().toStdString());
    }
    // Output files are looked up by title, so a title must not match files of earlier or parallel
    // runs. Process id and time keep runs apart, and the counter separates titles made within the
    // same millisecond.
    static QString UniqueTitle(const char* what)
    {
        static std::atomic<int> n{0};
        return QStringLiteral("tessprinttest_%1_%2_%3_%4")
            .arg(QLatin1String(what))
            .arg(QCoreApplication::applicationPid())
            .arg(QDateTime::currentMSecsSinceEpoch())
            .arg(n++);
    }
};

// files is the number of PDFs the queue should deliver and pagesEach the pages in each of them.
// copyTiles is how many places a sheet offers.
struct CupsRow {
    const char* name;
    bool collate, denyCopies;
    int copyTiles, files, pagesEach;
};

TEST_F(PrintToCups, CopiesByThePrinterOrByUsCountedInTheOutput)
{
    // Two pages of 2 x 1.5 inches, page 1 red, page 2 blue; Copies 2.
    const CupsRow rows[] = {
        {"collated, the printer's own count: CUPS repeats the document", true, false, 1, 1, 4},
        {"collated, copies printed by us as documents", true, true, 1, 2, 2},
        {"not collated: each page twice on its sheet", false, false, 2, 1, 2},
    };
    // Two pages in two copies end up differently in each row: one file of 4 pages when the printer
    // repeats, two files of 2 pages when the job does, and one file of 2 sheets when each sheet
    // holds the same page twice.
    for (const CupsRow& r : rows) {
        SCOPED_TRACE(r.name);
        PrintSetup s(300, QStringLiteral("PDF"));
        for (const QColor c : {QColor(Qt::red), QColor(Qt::blue)}) {
            s.Add(printpdf::MakePicture(200, 150, 24, 100, [&](corvanel::NewDib& d) {
                printpdf::Fill24(d, 200, 150, [&](int, int) { return c; });
            }));
        }
        s.original.Tiles = {Tile(0, 0, Units(200, 100), Units(150, 100))};
        for (int t = 0; t < r.copyTiles; ++t)
            s.copy.Tiles.push_back(Tile(2000, 2000 + 8000 * t, Units(200, 100), Units(150, 100)));
        s.job.Copies = 2;
        s.job.Collate = r.collate;
        const QString title = UniqueTitle(r.collate ? (r.denyCopies ? "ours" : "printer") : "sheets");
        TestCanvas canvas(s.printer, title, r.denyCopies);
        ASSERT_TRUE(s.Print(canvas));
        EXPECT_EQ(s.printer.copyCount(), 1) << "the copy count is put back";

        // The queue works on its own after the job is handed over, so the test has to wait until
        // the expected number of files is there.
        const QStringList files = printpdf::WaitForCupsPdfs(title, r.files);
        ASSERT_EQ(files.size(), r.files) << "in " << printpdf::CupsPdfFolder().toStdString();
        for (const QString& f : files) {
            EXPECT_EQ(printpdf::PageCount(f), r.pagesEach) << f.toStdString();
            // Only the first three characters are compared, which are the whole points of the
            // width. A fraction or a slightly different height does not matter.
            EXPECT_EQ(printpdf::PageSize(f).left(3).toStdString(), "595") << f.toStdString();
            QTemporaryDir raster;
            const auto pages = printpdf::Rasterise(f, 50, raster.path());
            ASSERT_EQ(static_cast<int>(pages.size()), r.pagesEach);
            // Centres of the copy tiles at 50 dpi.
            const QPoint top(static_cast<int>((2000 + 2540) / 50.8), static_cast<int>((2000 + 1905) / 50.8));
            // The second tile starts 8000 units lower. Half of its 3810 units of height added to
            // 10000 gives 11905, which is pixel 234 at 50.8 units per pixel.
            const QPoint low(top.x(), static_cast<int>((10000 + 1905) / 50.8));
            for (size_t p = 0; p < pages.size(); ++p) {
                const QColor expected = (p % 2) ? QColor(Qt::blue) : QColor(Qt::red);
                EXPECT_TRUE(Near(pages[p].pixel(top), expected, 40))
                    << "page " << p << ": " << QColor(pages[p].pixel(top)).name().toStdString();
                // Collated rows have one tile, so the lower place stays white. In the uncollated
                // row it repeats the page above it.
                EXPECT_TRUE(Near(pages[p].pixel(low), r.collate ? QColor(Qt::white) : expected, 40))
                    << "page " << p << ": " << QColor(pages[p].pixel(low)).name().toStdString();
            }
        }
        // A failed assertion above leaves the loop before this point, so the PDFs stay in the
        // folder and can be looked at.
        for (const QString& f : files)
            QFile::remove(f);
    }
}

TEST_F(PrintToCups, BlackAndWhiteJobArrivesAsOneBitImages)
{
    PrintSetup s(300, QStringLiteral("PDF"));
    const int w = 240, h = 240;
    s.Add(printpdf::MakePicture(
        w, h, 1, 200,
        [&](corvanel::NewDib& d) {
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = d.row(y);
                for (int x = 0; x < w / 8; ++x)
                    row[x] = x < w / 16 ? 0x00 : 0xFF;
            }
        },
        1));
    s.original.Tiles = {Tile(0, 0, Units(w, 200), Units(h, 200))};
    for (int i = 0; i < 3; ++i)
        s.copy.Tiles.push_back(Tile(1000 + 4000 * i, 1000, Units(w, 200), Units(h, 200)));
    s.job.Copies = 3;
    const QString title = UniqueTitle("bw");
    TestCanvas canvas(s.printer, title, false);
    ASSERT_TRUE(s.Print(canvas));
    const QStringList files = printpdf::WaitForCupsPdfs(title, 1);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(printpdf::PageCount(files[0]), 1);
    // The queue rewrites the document; the picture stays one 1-bit image at
    // true scale, placed three times.
    const auto images = printpdf::Images(files[0]);
    ASSERT_EQ(images.size(), 3u);
    for (const auto& i : images) {
        EXPECT_EQ(i.bpc, 1);
        EXPECT_EQ(i.color.toStdString(), "gray");
        // The queue may store the bits in another encoding than Qt did, so only JPEG is ruled out
        // and no particular name is asked for.
        EXPECT_NE(i.enc.toStdString(), "jpeg");
        // 240 pixels on a tile of 3048 units, which is 1.2 inches, come to 200 per inch, the
        // picture's own resolution.
        EXPECT_EQ(i.xppi, 200);
        EXPECT_EQ(i.object, images[0].object);
    }
    QFile::remove(files[0]);
}

}  // namespace
