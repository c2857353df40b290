// The road of one copy, from the click on the copy button to the page
// handed to CUPS, with the real main window (offscreen), SANE's test scanner
// and the CUPS queue "PDF", for one A4 page in true colour at 300 and at
// 600 dpi, beside its peer in the same run: scanimage -> tiff2pdf -z -> lp
// on the same scanner (the program folder's set-up of the test backend)
// and the same queue.
//
// Both hand their jobs to the queue held (job-hold-until indefinite), so that
// the queue's PDF writer does not load the machine while the roads are
// timed; the held jobs are cancelled at once. Counters (medians):
//   road_ms       our road,
//   peer_ms       the peer's chain, and its parts scan_ms, tiff2pdf_ms, lp_ms,
//   ratio         road / peer,
//   peak_pages    the process's peak resident memory during the road above
//                 the idle program's, in pages of this size (3 bytes a pixel).
#include "bench/benchcups.h"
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
#include <QFile>
#include <QPrintEngine>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

// Resident memory of this process now and at its peak, in bytes.
std::uint64_t StatusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// The peak starts again from what is resident now.
void ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Qt's CUPS engine keeps extra job options under this key (PPK_CupsOptions).
const auto kCupsOptions = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);
const QString kQueue = QStringLiteral("PDF");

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
    const int dpi = static_cast<int>(state.range(0));
    if (!print::InstalledPrinters().contains(kQueue)) {
        state.SkipWithError("no CUPS queue \"PDF\" (tools/test-services.sh)");
        return;
    }
    print::Printer& printer = print::Printer::Instance();
    printer.setPrinterName(kQueue);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.qprinter().printEngine()->setProperty(
        kCupsOptions, QStringList{QStringLiteral("job-hold-until"), QStringLiteral("indefinite")});

    static const bool initialised = [] {
        InitSharedTools();
        InitDeviceTables();
        InitPictureFormats();
        InitProfileStore();
        WriteRegInteger(QStringLiteral("Tip_Off"), 1);
        return true;
    }();
    (void)initialised;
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
    // True colour at the resolution asked for: the free resolution.
    ScannerInfo->Resolutions[4][3] = TResolution{dpi, dpi};
    window->Frei->click();

    QTemporaryDir dir;
    const QString tiff = dir.path() + QStringLiteral("/page.tif");
    const QString pdf = dir.path() + QStringLiteral("/page.pdf");
    const QString res = QString::number(dpi);
    std::vector<double> road, peer, scan, convert, hand, peak;
    const double pageBytes = 3.0 * std::floor(210 / 25.4 * dpi) * std::floor(297 / 25.4 * dpi);
    for (auto _ : state) {
        QApplication::processEvents();
        const std::uint64_t idle = StatusBytes("VmRSS:");
        ResetPeak();
        const auto t0 = Clock::now();
        window->KopierenB->click();
        road.push_back(Since(t0));
        peak.push_back(static_cast<double>(StatusBytes("VmHWM:") - std::min(idle, StatusBytes("VmHWM:"))) / pageBytes);
        state.SetIterationTime(road.back());
        benchcups::CancelHeldJobs(kQueue);
        if (ScanBitmapList->Pictures.size() != 1)
            state.SkipWithError("the copy left pages in the job");

        // The peer: the same scanner, area and resolution, the same queue.
        const auto p0 = Clock::now();
        bool ok = Run(QStringLiteral("scanimage"),
                      {QStringLiteral("-d"), QStringLiteral("test"), QStringLiteral("--mode"), QStringLiteral("Color"),
                       QStringLiteral("--resolution"), res, QStringLiteral("-l"), QStringLiteral("0"),
                       QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-x"), QStringLiteral("210"),
                       QStringLiteral("-y"), QStringLiteral("297"), QStringLiteral("--format=tiff"),
                       QStringLiteral("-o"), tiff});
        const auto p1 = Clock::now();
        ok = ok && Run(QStringLiteral("tiff2pdf"), {QStringLiteral("-z"), QStringLiteral("-o"), pdf, tiff});
        const auto p2 = Clock::now();
        ok = ok && Run(QStringLiteral("lp"), {QStringLiteral("-d"), kQueue, QStringLiteral("-H"), QStringLiteral("hold"),
                                              QStringLiteral("-t"), QStringLiteral("Tessolan 2000"), pdf});
        const auto p3 = Clock::now();
        benchcups::CancelHeldJobs(kQueue);
        if (!ok)
            state.SkipWithError("the peer's chain failed");
        const auto ms = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count() * 1000;
        };
        scan.push_back(ms(p0, p1));
        convert.push_back(ms(p1, p2));
        hand.push_back(ms(p2, p3));
        peer.push_back(ms(p0, p3));
    }
    state.counters["road_ms"] = Median(road) * 1000;
    state.counters["peer_ms"] = Median(peer);
    state.counters["scan_ms"] = Median(scan);
    state.counters["tiff2pdf_ms"] = Median(convert);
    state.counters["lp_ms"] = Median(hand);
    state.counters["ratio"] = Median(road) * 1000 / Median(peer);
    state.counters["peak_pages"] = *std::max_element(peak.begin(), peak.end());
    state.counters["unexpected_boxes"] = unexpected;
    window.reset();
    win::SetMessageBoxHandler({});
    ui::SetDialogHandler({});
}
BENCHMARK(BM_CopyRoad)->Arg(300)->Arg(600)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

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
