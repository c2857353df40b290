// Printing a job of 10 A4 pages at 300 dpi true colour, 2 copies each,
// beside its peer in the same run: tiff2pdf -z on the same pages (one
// uncompressed TIFF of the ten pages) and lp handing that PDF to CUPS with
// 2 copies.
//
// Each iteration times, one after the other:
//   ours_file_s   the job printed into a PDF file (the program's printer set
//                 to a file),
//   peer_file_s   tiff2pdf -z writing its PDF,
//   ours_cups_s   the job printed on the CUPS queue "PDF", until CUPS has it,
//   peer_cups_s   tiff2pdf -z and lp -n 2, until lp returns.
// Both hand their jobs to the same queue, held (job-hold-until
// indefinite), so that the queue's PDF writer does not load the machine
// between the runs; the held jobs are cancelled right away. The figures
// are the medians of the iterations; ratio_* is ours / peer. Counters also
// give the size of our PDF and its image objects (10: a page's picture is
// embedded once for its copies).
#include "bench/benchcups.h"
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
#include <QPrintEngine>
#include <QPrinter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 10;
constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 3508;
constexpr std::int32_t kPels = 11811;
const QString kQueue = QStringLiteral("PDF");

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

// The same pages as the peer takes them: one TIFF, uncompressed RGB, 300 dpi.
bool WriteTiff(const QString& path, const std::vector<std::unique_ptr<TDIB>>& pictures)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * 3);
    bool ok = true;
    for (std::size_t p = 1; p < pictures.size() && ok; ++p) {
        corvanel::DibView v(pictures[p]->SourceDib);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<int>(p - 1), kPages);
        for (int y = 0; y < kHeight && ok; ++y) {
            const std::uint8_t* row = v.row(kHeight - 1 - y);
            for (int x = 0; x < kWidth; ++x) {
                rgb[3 * x] = row[3 * x + 2];
                rgb[3 * x + 1] = row[3 * x + 1];
                rgb[3 * x + 2] = row[3 * x];
            }
            ok = TIFFWriteScanline(tif, rgb.data(), static_cast<std::uint32_t>(y), 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    return ok;
}

QString Run(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool done = p.waitForFinished(300000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAll());
}


// Qt's CUPS engine keeps extra job options under this key (PPK_CupsOptions).
const auto kCupsOptions = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);

void BM_PrintTenA4PagesTwoCopies(benchmark::State& state)
{
    if (!print::InstalledPrinters().contains(kQueue)) {
        state.SkipWithError("no CUPS queue \"PDF\" (tools/test-services.sh)");
        return;
    }
    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/job.pdf");
    const QString tiff = dir.path() + QStringLiteral("/pages.tif");
    const QString peerPdf = dir.path() + QStringLiteral("/peer.pdf");
    std::vector<std::unique_ptr<TDIB>> pictures;
    pictures.push_back(std::make_unique<TDIB>(0, 0, 0, 0, 0, 4, 0));  // the preview, never printed
    for (int n = 0; n < kPages; ++n)
        pictures.push_back(MakePage(n));
    if (!WriteTiff(tiff, pictures)) {
        state.SkipWithError("cannot write the peer's TIFF");
        return;
    }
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

    const auto printOurs = [&](bool toFile) -> double {
        QPrinter printer(QPrinter::HighResolution);
        if (toFile) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
        } else {
            printer.setPrinterName(kQueue);
            printer.printEngine()->setProperty(kCupsOptions,
                                               QStringList{QStringLiteral("job-hold-until"), QStringLiteral("indefinite")});
        }
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setResolution(300);
        QPrinterSource source(printer);
        TDruckerInfo drucker(nullptr, nullptr, &source);
        const auto t0 = Clock::now();
        TPrinterCanvas canvas(printer);
        QString reason;
        if (!PrintCopyJob(job, drucker, canvas, {}, &reason) || !canvas.Finish(reason)) {
            state.SkipWithError(qPrintable(QStringLiteral("printing failed: ") + reason));
            return 0;
        }
        const double s = Since(t0);
        benchcups::CancelHeldJobs(kQueue);
        return s;
    };
    const auto printPeer = [&](bool toCups) -> double {
        const auto t0 = Clock::now();
        bool ok = false;
        Run(QStringLiteral("tiff2pdf"), {QStringLiteral("-z"), QStringLiteral("-o"), peerPdf, tiff}, &ok);
        if (ok && toCups)
            Run(QStringLiteral("lp"), {QStringLiteral("-d"), kQueue, QStringLiteral("-n"), QStringLiteral("2"),
                                                QStringLiteral("-H"), QStringLiteral("hold"), peerPdf},
                         &ok);
        const double s = Since(t0);
        if (!ok)
            state.SkipWithError("the peer failed");
        benchcups::CancelHeldJobs(kQueue);
        return s;
    };

    std::vector<double> oursFile, peerFile, oursCups, peerCups;
    for (auto _ : state) {
        oursFile.push_back(printOurs(true));
        peerFile.push_back(printPeer(false));
        oursCups.push_back(printOurs(false));
        peerCups.push_back(printPeer(true));
        state.SetIterationTime(oursCups.back());
    }
    state.counters["ours_file_s"] = Median(oursFile);
    state.counters["peer_file_s"] = Median(peerFile);
    state.counters["ours_cups_s"] = Median(oursCups);
    state.counters["peer_cups_s"] = Median(peerCups);
    state.counters["ratio_file"] = Median(oursFile) / Median(peerFile);
    state.counters["ratio_cups"] = Median(oursCups) / Median(peerCups);
    const double raw = static_cast<double>(kPages) * kWidth * kHeight * 3;
    state.counters["pdf_MB"] = static_cast<double>(QFileInfo(pdf).size()) / 1e6;
    state.counters["peer_pdf_MB"] = static_cast<double>(QFileInfo(peerPdf).size()) / 1e6;
    state.counters["raw_MB"] = raw / 1e6;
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
BENCHMARK(BM_PrintTenA4PagesTwoCopies)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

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
