// Saving and loading a job of ten A4 pages at 300 dpi (24 bits, BMP members)
// against Info-ZIP's "zip -0" and "unzip" of the same member files, in the
// same run. Each iteration runs both sides; the counters "save_ratio" and
// "load_ratio" are our time over the peer's (target: at most 1.5). Our side
// includes writing and reading the BMP members, which the peer finds ready.
#include "engine/jobfile.h"
#include "platform/win/dib.h"
#include "platform/win/globalmem.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 2480;  // A4 at 300 dpi
constexpr std::int32_t kHeight = 3508;
constexpr int kPages = 10;

TDibHandle page(std::uint32_t seed)
{
    const TDibHandle h = dib::Allocate(kWidth, kHeight, 24, 11811, 11811);
    if (!h)
        throw std::runtime_error("no memory for a page");
    auto* base = static_cast<std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER header = dib::GetInfoHeader(base);
    std::uint8_t* pixels = base + dib::PixelOffset(header);
    std::mt19937 rng(seed);
    const std::uint64_t bytes = dib::RowBytes(kWidth, 24) * kHeight;
    for (std::uint64_t i = 0; i < bytes; ++i)
        pixels[i] = static_cast<std::uint8_t>((i / 3 % 251) + (rng() & 7));
    GlobalUnlock(h);
    return h;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void BM_JobFileAgainstZip(benchmark::State& state)
{
    QTemporaryDir root;
    qputenv("TESSOLAN_USER_FOLDER", (root.path() + "/user").toUtf8());
    QDir().mkpath(root.path() + "/user");
    TJobToSave job;
    job.OriginalTiles = {{0, 0, 21000, 29700}};
    job.CopyTiles = {{0, 0, 21000, 29700}};
    TDIBSettings settings;
    settings.ScanContrast = 1;
    for (int n = 0; n <= kPages; ++n)
        job.Pictures.push_back({page(static_cast<std::uint32_t>(n)), settings});

    const QString ours = root.path() + "/job.VXZ";
    const std::string members = (root.path() + "/members").toStdString();
    const std::string peer = (root.path() + "/peer.zip").toStdString();
    const std::string unpacked = (root.path() + "/unpacked").toStdString();
    // The peer's member files: the very files our save stores.
    if (!SaveJobFile(ours, pfBmp, job).ok)
        throw std::runtime_error("save failed");
    run("unzip -q -o '" + ours.toStdString() + "' -d '" + members + "'");

    double ourSave = 0, ourLoad = 0, zipTime = 0, unzipTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const JobResult saved = SaveJobFile(ours, pfBmp, job);
        auto t1 = Clock::now();
        run("rm -f '" + peer + "' && cd '" + members + "' && zip -q -0 '" + peer + "' *");
        auto t2 = Clock::now();
        TLoadedJob loaded;
        const JobResult read = LoadJobFile(ours, 0, loaded);
        auto t3 = Clock::now();
        run("rm -rf '" + unpacked + "' && unzip -q -o '" + peer + "' -d '" + unpacked + "'");
        auto t4 = Clock::now();
        if (!saved.ok || !read.ok || loaded.Pictures.size() != job.Pictures.size())
            throw std::runtime_error("job file round trip failed");
        ourSave += seconds(t0, t1);
        zipTime += seconds(t1, t2);
        ourLoad += seconds(t2, t3);
        unzipTime += seconds(t3, t4);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_s"] = ourSave / n;
    state.counters["zip_s"] = zipTime / n;
    state.counters["load_s"] = ourLoad / n;
    state.counters["unzip_s"] = unzipTime / n;
    state.counters["save_ratio"] = ourSave / zipTime;
    state.counters["load_ratio"] = ourLoad / unzipTime;
    for (const TJobPictureSource& p : job.Pictures)
        GlobalFree(p.Source);
}
BENCHMARK(BM_JobFileAgainstZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
