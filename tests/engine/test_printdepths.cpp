// Printed pictures keep their kind: black and white as 1-bit images, grey as
// grey images; pictures with colour tables and true colour as RGB (print
// filters may take an indexed image apart into rectangles), also
// for a part that starts inside a byte of the picture's rows; read back with
// poppler (pdfimages for the kind, pdftoppm for the colours on paper).
#include "tests/engine/printpdf.h"

#include "engine/druckerinfo.h"
#include "engine/printcanvas.h"
#include "engine/printjob.h"
#include "engine/printpicture.h"
#include "engine/rectlist.h"
#include "platform/print/printer.h"

#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class QPrinterSource : public print::PrinterSource {
public:
    explicit QPrinterSource(const QPrinter& p) : p_(p) {}
    print::DeviceCaps caps() const override { return print::Printer::CapsOf(p_, -1); }
    print::DevMode devMode() const override { return print::Printer::DevModeOf(p_); }

private:
    const QPrinter& p_;
};

// Four vertical stripes of 24 pixels, stripe k of colour index[k] of the
// picture's own table (true colour: that table entry's colour).
std::unique_ptr<TDIB> Stripes(int bits, const std::vector<RGBQUAD>& table, const std::vector<int>& index)
{
    const int w = 96, h = 40;
    const std::int32_t pels = 10000;  // 254 dpi: a pixel is 10 units (1/100 mm)
    corvanel::NewDib dib(w, h, bits, pels, pels);
    if (!dib.ok())
        return nullptr;
    if (bits <= 8)
        for (std::size_t i = 0; i < table.size(); ++i)
            dib.SetColor(static_cast<std::uint32_t>(i), table[i]);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = dib.row(y);
        for (int x = 0; x < w; ++x) {
            const int i = index[static_cast<std::size_t>(x / 24)];
            if (bits == 1)
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (i << (7 - x % 8)));
            else if (bits == 4)
                row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (x % 2 ? i : i << 4));
            else if (bits == 8)
                row[x] = static_cast<std::uint8_t>(i);
            else {
                row[3 * x] = table[static_cast<std::size_t>(i)].rgbBlue;
                row[3 * x + 1] = table[static_cast<std::size_t>(i)].rgbGreen;
                row[3 * x + 2] = table[static_cast<std::size_t>(i)].rgbRed;
            }
        }
    }
    const std::uint8_t mode = bits == 1 ? 1 : bits == 24 ? 4 : 3;
    auto picture = std::make_unique<TDIB>(0, 0, 0, 0, 0, mode, 0);
    if (!picture->AssignDib(dib.Release()))
        return nullptr;
    picture->Render(0.01, 0.01, 0, 0);
    return picture;
}

std::vector<RGBQUAD> GreyRamp()
{
    std::vector<RGBQUAD> t;
    for (int i = 0; i < 256; ++i)
        t.push_back(RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    return t;
}

QColor Of(const RGBQUAD& c) { return QColor(c.rgbRed, c.rgbGreen, c.rgbBlue); }

TEST(PrintDepths, EachKindOfPictureIsPrintedAsThatKindWithItsColours)
{
    const std::vector<RGBQUAD> grey = GreyRamp();
    const std::vector<RGBQUAD> colours = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 200, 0, 0}, {255, 0, 0, 0}};
    const std::vector<RGBQUAD> whiteFirst = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    const std::vector<RGBQUAD> tinted = {{0, 0, 128, 0}, {200, 255, 255, 0}};
    struct Case {
        const char* what;
        int bits;
        std::vector<RGBQUAD> table;
        std::vector<int> index;  // of each stripe
        const char* colour;      // pdfimages' colour space
        int bpc;
    };
    const std::vector<int> bw = {1, 0, 1, 0};
    const std::vector<int> four = {1, 2, 3, 0};
    const std::vector<Case> cases = {
        {"1 bit, black first", 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, bw, "gray", 1},
        {"1 bit, white first", 1, whiteFirst, bw, "gray", 1},
        {"1 bit, two colours", 1, tinted, bw, "rgb", 8},
        {"4 bits", 4, colours, four, "rgb", 8},
        {"8-bit grey ramp", 8, grey, {40, 110, 180, 250}, "gray", 8},
        {"8-bit palette", 8, colours, four, "rgb", 8},
        {"24 bits", 24, colours, four, "rgb", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = dir.path() + QStringLiteral("/out.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::A7));  // small: quick to rasterise
        printer.setResolution(254);
        QPrinterSource source(printer);
        TDruckerInfo drucker(nullptr, nullptr, &source);
        std::vector<std::unique_ptr<TDIB>> dibs;
        dibs.push_back(printpdf::MakePicture(8, 8, 24, 100, [](corvanel::NewDib&) {}));
        dibs.push_back(Stripes(c.bits, c.table, c.index));
        ASSERT_TRUE(dibs.back());
        std::vector<std::unique_ptr<TDibPrintPicture>> views;
        TPrintJob job;
        for (const auto& d : dibs) {
            views.push_back(std::make_unique<TDibPrintPicture>(*d));
            job.Pictures.push_back(views.back().get());
        }
        // The picture from its 5th pixel on: a part that starts inside a
        // byte of 1- and 4-bit rows; one inch from the paper's corner.
        TRectList original(nullptr), copy(nullptr);
        original.Tiles = {TRect{5 * 10, 0, 96 * 10, 40 * 10}};
        copy.Tiles = {TRect{2540, 2540, 2540 + 91 * 10, 2540 + 40 * 10}};
        job.OriginalList = &original;
        job.CopyList = &copy;
        TPrinterCanvas canvas(printer);
        QString reason;
        ASSERT_TRUE(PrintCopyJob(job, drucker, canvas, {}, &reason) && canvas.Finish(reason)) << reason.toStdString();

        const auto images = printpdf::Images(pdf);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].color.toStdString(), c.colour);
        EXPECT_EQ(images[0].bpc, c.bpc);
        EXPECT_EQ(images[0].width, 91);
        const auto pages = printpdf::Rasterise(pdf, 254, dir.path());
        ASSERT_EQ(pages.size(), 1u);
        // Stripe centres on paper: the copy starts at 254 px; stripe k's
        // centre lies at 24 k + 12 - 5 pixels of the part.
        for (int stripe = 0; stripe < 4; ++stripe) {
            const QColor expected = Of(c.table[static_cast<std::size_t>(c.index[static_cast<std::size_t>(stripe)])]);
            const QPoint at(254 + 24 * stripe + 12 - 5, 274);
            EXPECT_TRUE(printpdf::Near(pages[0].pixel(at), expected, 8))
                << "stripe " << stripe << ": " << QColor(pages[0].pixel(at)).name().toStdString() << ", not "
                << expected.name().toStdString();
        }
    }
}

}  // namespace
