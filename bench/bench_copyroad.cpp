// The road of one copy: from the click on the copy button to the last page
// handed to CUPS, with the real main window (offscreen), SANE's test scanner
// and the cups-pdf queue "PDF", for one A4 page at 300 dpi in true colour.
//
// The time is split by measuring, in the same run, what the road cannot do
// faster than its peers:
//   scan_ms    SANE's test backend delivering the same page (libsane alone, the
//              median of five scans),
//   pdf_ms     Qt's PDF writer drawing that page on the same queue and handing
//              the job to CUPS (a QPainter on a QPrinter alone),
//   render_ms  the page rendered for printing as the print command does (ours),
//   overhead_ms the road less scan and PDF writer: everything of ours (TWAIN
//              layer, picture hand-over, render, layout, the print canvas).
// overhead_pct is the overhead's share of the road; it should stay below 10.
// peak_rss_mb is the process's peak resident memory after the roads.
#include "engine/globalobjects.h"
#include "engine/jpgdll.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/ui/modal.h"
#include "platform/win/msgbox.h"
#include "twain/twainsession.h"
#include "windows/tessolanf.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDpi = 300;
constexpr double kA4WidthMm = 210, kA4HeightMm = 297;

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The page through libsane alone: the test backend, colour, 300 dpi, A4.
// Returns seconds, and the picture for the writer's baseline.
double ScanWithSaneAlone(QImage* page)
{
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
        return -1;
    SANE_Handle h = nullptr;
    double seconds = -1;
    if (sane_open("test", &h) == SANE_STATUS_GOOD) {
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
            if (!d)
                break;
            if (!d->name)
                continue;
            const std::string name = d->name;
            if (name == SANE_NAME_SCAN_MODE) {
                char mode[] = SANE_VALUE_SCAN_MODE_COLOR;
                sane_control_option(h, i, SANE_ACTION_SET_VALUE, mode, nullptr);
            } else if (name == SANE_NAME_SCAN_RESOLUTION) {
                SANE_Word v = d->type == SANE_TYPE_FIXED ? SANE_FIX(kDpi) : kDpi;
                sane_control_option(h, i, SANE_ACTION_SET_VALUE, &v, nullptr);
            } else if (name == SANE_NAME_SCAN_BR_X || name == SANE_NAME_SCAN_BR_Y) {
                const double mm = name == SANE_NAME_SCAN_BR_X ? kA4WidthMm : kA4HeightMm;
                SANE_Word v = d->type == SANE_TYPE_FIXED ? SANE_FIX(mm) : static_cast<SANE_Word>(mm);
                sane_control_option(h, i, SANE_ACTION_SET_VALUE, &v, nullptr);
            }
        }
        const auto t0 = Clock::now();
        SANE_Parameters p{};
        if (sane_start(h) == SANE_STATUS_GOOD && sane_get_parameters(h, &p) == SANE_STATUS_GOOD) {
            std::vector<SANE_Byte> data;
            std::vector<SANE_Byte> buffer(1 << 16);
            SANE_Int got = 0;
            while (sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got) == SANE_STATUS_GOOD)
                data.insert(data.end(), buffer.begin(), buffer.begin() + got);
            seconds = Since(t0);
            const int lines = p.bytes_per_line > 0 ? static_cast<int>(data.size() / p.bytes_per_line) : 0;
            if (page && lines > 0)
                *page = QImage(data.data(), p.pixels_per_line, lines, p.bytes_per_line, QImage::Format_RGB888)
                            .convertToFormat(QImage::Format_RGB32);
        }
        sane_cancel(h);
        sane_close(h);
    }
    sane_exit();
    return seconds;
}

// The page drawn by Qt's PDF writer on the program's printer, as large as
// the sheet, and handed to CUPS.
double WriteWithQtAlone(const QImage& page)
{
    QPrinter& printer = print::Printer::Instance().qprinter();
    const auto t0 = Clock::now();
    printer.setDocName(QStringLiteral("Tessolan 2000"));
    printer.setFullPage(true);
    QPainter p;
    if (!p.begin(&printer))
        return -1;
    p.setRenderHint(QPainter::LosslessImageRendering, true);
    p.drawImage(QRect(0, 0, printer.width(), printer.height()), page);
    p.end();
    return Since(t0);
}

double PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Private settings and user folders; the program folder is the build's.
struct Environment {
    QTemporaryDir user;
    QTemporaryDir config;
    Environment()
    {
        qputenv("TESSOLAN_USER_FOLDER", QFile::encodeName(user.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("TESSOLAN_WINDOWS_FOLDER", QFile::encodeName(QCoreApplication::applicationDirPath() + "/system"));
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + "/sane"));
    }
};

void BM_CopyRoad(benchmark::State& state)
{
    if (!print::InstalledPrinters().contains(QStringLiteral("PDF"))) {
        state.SkipWithError("no CUPS queue \"PDF\" (tools/test-services.sh)");
        return;
    }
    print::Printer::Instance().setPrinterName(QStringLiteral("PDF"));
    print::Printer::Instance().setPageSize(QPageSize(QPageSize::A4));
    // The scanner's own time varies from scan to scan: the median of five.
    QImage scanned;
    std::vector<double> scans;
    for (int i = 0; i < 5; ++i)
        scans.push_back(ScanWithSaneAlone(i == 0 ? &scanned : nullptr));
    std::sort(scans.begin(), scans.end());
    const double scan = scans.front() < 0 ? -1 : scans[scans.size() / 2];
    if (scan < 0 || scanned.isNull()) {
        state.SkipWithError("the test scanner did not scan");
        return;
    }

    InitSharedTools();
    InitDeviceTables();
    InitPictureFormats();
    InitProfileStore();
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    int unexpected = 0;
    win::SetMessageBoxHandler([&](const win::MessageBoxCall& call) {
        ++unexpected;
        fprintf(stderr, "message box: %s\n", qPrintable(call.text));
        return win::DefaultButtonOf(call.flags);
    });
    ui::SetDialogHandler([&](QDialog& d) {
        ++unexpected;
        fprintf(stderr, "dialog: %s\n", qPrintable(d.objectName()));
    });
    auto window = std::make_unique<TTessolanF>();
    window->resize(1000, 760);
    window->show();
    QApplication::processEvents();
    // True colour at 300 dpi: the free resolution.
    ScannerInfo->Resolutions[4][3] = TResolution{kDpi, kDpi};
    window->Frei->click();
    const double rssBefore = PeakRssMb();

    double road = 0, pdf = 0, render = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        window->KopierenB->click();
        const double s = Since(t0);
        state.SetIterationTime(s);
        road += s;
        if (ScanBitmapList->Pictures.size() != 1)
            state.SkipWithError("the copy left pages in the job");

        // The writer alone, then a render of the page for printing.
        pdf += WriteWithQtAlone(scanned);
        TDIB page(0, 0, 1, 0, 0, 4, 0);
        const QImage bgr = scanned.convertToFormat(QImage::Format_BGR888).mirrored();
        const TDibHandle dib = dib::Allocate(bgr.width(), bgr.height(), 24, 11811, 11811);
        auto* base = static_cast<std::uint8_t*>(GlobalLock(dib));
        std::uint8_t* rows = base + dib::PixelOffset(dib::GetInfoHeader(base));
        const std::size_t rowBytes = dib::RowBytes(bgr.width(), 24);
        for (int y = 0; y < bgr.height(); ++y)
            std::memcpy(rows + rowBytes * static_cast<std::size_t>(y), bgr.constScanLine(y),
                        static_cast<std::size_t>(bgr.width()) * 3);
        GlobalUnlock(dib);
        page.AssignDib(dib);
        const auto r0 = Clock::now();
        page.Render(window->ScannerPanel, *ScannerInfo, 0, 0);
        render += Since(r0);
    }
    const double n = static_cast<double>(state.iterations());
    const double overhead = road / n - scan - pdf / n;
    state.counters["scan_ms"] = scan * 1000;
    state.counters["pdf_ms"] = pdf / n * 1000;
    state.counters["render_ms"] = render / n * 1000;
    state.counters["overhead_ms"] = overhead * 1000;
    state.counters["overhead_pct"] = 100 * overhead / (road / n);
    state.counters["peak_rss_mb"] = PeakRssMb();
    state.counters["rss_before_mb"] = rssBefore;
    state.counters["unexpected_boxes"] = unexpected;
    window.reset();
    win::SetMessageBoxHandler({});
    ui::SetDialogHandler({});
}
BENCHMARK(BM_CopyRoad)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Environment environment;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
