// Printing a job of 10 A4 pages at 300 dpi true colour, 2 copies each, to
// Qt's PDF output. Counters: the PDF's size against the raw picture bytes,
// and the image objects in it (10: a picture is not embedded once per copy).
#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/printcanvas.h"
#include "engine/printjob.h"
#include "engine/printpicture.h"
#include "engine/rectlist.h"
#include "platform/corvanel/dibview.h"
#include "platform/print/printer.h"

#include <QApplication>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kPages = 10;
constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 3508;
constexpr std::int32_t kPels = 11811;

class QPrinterSource : public print::PrinterSource {
public:
    explicit QPrinterSource(const QPrinter& p) : p_(p) {}
    print::DeviceCaps caps() const override { return print::Printer::CapsOf(p_, -1); }
    print::DevMode devMode() const override { return print::Printer::DevModeOf(p_); }

private:
    const QPrinter& p_;
};

// Scan-like: smooth gradients with a little noise and some dark bars.
std::unique_ptr<TDIB> MakePage(int n)
{
    corvanel::NewDib dib(kWidth, kHeight, 24, kPels, kPels);
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(n);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = dib.row(y);
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 29);
            const bool bar = (y / 40) % 7 == 0 && (x / 300) % 2 == 0;
            row[x * 3] = static_cast<std::uint8_t>(bar ? 20 : (x * 255 / kWidth + noise) & 0xFF);
            row[x * 3 + 1] = static_cast<std::uint8_t>(bar ? 20 : (y * 255 / kHeight + noise) & 0xFF);
            row[x * 3 + 2] = static_cast<std::uint8_t>(bar ? 20 : (128 + n * 10 + noise) & 0xFF);
        }
    }
    auto page = std::make_unique<TDIB>(0, 0, 0, 0, 0, 4, 0);
    page->AssignDib(dib.Release());
    page->Render(0.01, 0.01, 0, 0);
    return page;
}

void BM_PrintTenA4PagesTwoCopiesToPdf(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/job.pdf");
    std::vector<std::unique_ptr<TDIB>> pictures;
    pictures.push_back(std::make_unique<TDIB>(0, 0, 0, 0, 0, 4, 0));  // the preview, never printed
    for (int n = 0; n < kPages; ++n)
        pictures.push_back(MakePage(n));
    std::vector<std::unique_ptr<TDibPrintPicture>> views;
    TPrintJob job;
    for (const auto& p : pictures) {
        views.push_back(std::make_unique<TDibPrintPicture>(*p));
        job.Pictures.push_back(views.back().get());
    }
    TRectList original(nullptr);
    TRectList copy(nullptr);
    original.Tiles = {TRect{0, 0, 21000, 29700}};
    copy.Tiles = {TRect{0, 0, 21000, 29700}};
    job.OriginalList = &original;
    job.CopyList = &copy;
    job.Copies = 2;

    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setResolution(300);
        QPrinterSource source(printer);
        TDruckerInfo drucker(nullptr, nullptr, &source);
        TPrinterCanvas canvas(printer);
        if (!PrintCopyJob(job, drucker, canvas, {}))
            state.SkipWithError("printing failed");
    }
    const double raw = static_cast<double>(kPages) * kWidth * kHeight * 3;
    const double size = static_cast<double>(QFileInfo(pdf).size());
    state.counters["pdf_MB"] = size / 1e6;
    state.counters["raw_MB"] = raw / 1e6;
    state.counters["pdf_per_raw"] = size / raw;
    QProcess list;
    list.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    if (list.waitForFinished(60000)) {
        QSet<QString> objects;
        int placed = 0;
        for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
            const QStringList f = line.simplified().split(' ');
            if (f.size() > 10 && !f[0].isEmpty() && f[0].at(0).isDigit()) {
                objects.insert(f[10]);
                ++placed;
            }
        }
        state.counters["images_placed"] = placed;
        state.counters["image_objects"] = objects.size();
    }
}
BENCHMARK(BM_PrintTenA4PagesTwoCopiesToPdf)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
