// Saving and loading a job of ten A4 pages and the preview at 300 dpi
// (24 bits) against Info-ZIP on the same files, in the same run: loading
// against "unzip -o -q" of the very job file (BMP, JPEG and TIFF members),
// saving (BMP members) against "zip -0 -q" of the very member files. Each
// iteration runs both sides; the counter "ratio" is our time over the
// peer's (targets: loading at most 0.6, saving at most 1.0). Our load ends
// with every picture in its block, the peer's with the member files on
// disk; our save includes writing the BMP members, which the peer finds
// ready.
#include "engine/jobfile.h"
#include "platform/win/dib.h"
#include "platform/win/globalmem.h"
#include "tiffconv/melvoran.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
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

std::string quoted(const QString& path)
{
    std::string q(1, '\'');
    q += path.toStdString();
    q += '\'';
    return q;
}

// The job and its files, made once for all benchmarks of the run.
struct Jobs {
    QTemporaryDir root;
    TJobToSave job;
    QString bmp, jpeg, tiff;  // job files by member format
    QString members;          // the BMP job's member files, for zip

    Jobs()
    {
        qputenv("TESSOLAN_USER_FOLDER", (root.path() + "/user").toUtf8());
        QDir().mkpath(root.path() + "/user");
        job.OriginalTiles = {{0, 0, 21000, 29700}};
        job.CopyTiles = {{0, 0, 21000, 29700}};
        TDIBSettings settings;
        settings.ScanContrast = 1;
        for (int n = 0; n <= kPages; ++n)
            job.Pictures.push_back({page(static_cast<std::uint32_t>(n)), settings});

        bmp = root.path() + "/bmp.VXZ";
        jpeg = root.path() + "/jpeg.VXZ";
        tiff = root.path() + "/tiff.VXZ";
        members = root.path() + "/members";
        if (!SaveJobFile(bmp, pfBmp, job).ok || !SaveJobFile(jpeg, pfJpeg75, job).ok)
            throw std::runtime_error("save failed");
        run("unzip -q -o " + quoted(bmp) + " -d " + quoted(members));

        // The TIFF job from the same members: the library's writer without
        // its dialog, uncompressed, and OPTIONS.DAT saying TIFF.
        const QString tiffMembers = root.path() + "/tiffmembers";
        run("unzip -q -o " + quoted(bmp) + " -d " + quoted(tiffMembers));
        for (int n = 0; n <= kPages; ++n) {
            QFile::remove(tiffMembers + QStringLiteral("/%1.BMP").arg(n));
            TIFStruct options{kMelvoranVersion, 24, 1, 64};
            const QByteArray name = QFile::encodeName(tiffMembers + QStringLiteral("/%1.TIF").arg(n));
            if (!ConvertDIBtoTIFEx(name.constData(), job.Pictures[static_cast<std::size_t>(n)].Source, &options))
                throw std::runtime_error("TIFF member not written");
        }
        QFile options(tiffMembers + "/OPTIONS.DAT");
        if (!options.open(QIODevice::ReadWrite) || !options.seek(TCopyOptions::kRecordSize - 1) ||
            options.write("\x03", 1) != 1)
            throw std::runtime_error("OPTIONS.DAT not patched");
        options.close();
        run("cd " + quoted(tiffMembers) + " && zip -q -0 " + quoted(tiff) + " *");
    }
    ~Jobs()
    {
        for (const TJobPictureSource& p : job.Pictures)
            GlobalFree(p.Source);
    }
};

Jobs& jobs()
{
    static Jobs made;
    return made;
}

void report(benchmark::State& state, double ours, double peer)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["peer_s"] = peer / n;
    state.counters["ratio"] = ours / peer;
}

// Loading a job file against unzip of the same file.
void LoadAgainstUnzip(benchmark::State& state, const QString& file)
{
    const std::string unpacked = (jobs().root.path() + "/unpacked").toStdString();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        run("rm -rf '" + unpacked + "'");
        auto loaded = std::make_unique<TLoadedJob>();
        const auto t0 = Clock::now();
        const JobResult read = LoadJobFile(file, 0, *loaded);
        const auto t1 = Clock::now();
        run("unzip -o -q " + quoted(file) + " -d '" + unpacked + "'");
        const auto t2 = Clock::now();
        if (!read.ok || loaded->Pictures.size() != kPages + 1 || !loaded->Pictures.back()->SourceDib)
            throw std::runtime_error("job not loaded: " + read.error.toStdString());
        ours += seconds(t0, t1);
        peer += seconds(t1, t2);
    }
    report(state, ours, peer);
}

void BM_LoadBmpJobAgainstUnzip(benchmark::State& state) { LoadAgainstUnzip(state, jobs().bmp); }
void BM_LoadJpegJobAgainstUnzip(benchmark::State& state) { LoadAgainstUnzip(state, jobs().jpeg); }
void BM_LoadTiffJobAgainstUnzip(benchmark::State& state) { LoadAgainstUnzip(state, jobs().tiff); }

// Saving the BMP job against zip -0 of its member files.
void BM_SaveBmpJobAgainstZip(benchmark::State& state)
{
    const QString ours = jobs().root.path() + "/saved.VXZ";
    const std::string peer = (jobs().root.path() + "/peer.zip").toStdString();
    double oursTime = 0, peerTime = 0;
    for (auto _ : state) {
        run("rm -f '" + peer + "'");
        const auto t0 = Clock::now();
        const JobResult saved = SaveJobFile(ours, pfBmp, jobs().job);
        const auto t1 = Clock::now();
        run("cd " + quoted(jobs().members) + " && zip -q -0 '" + peer + "' *");
        const auto t2 = Clock::now();
        if (!saved.ok)
            throw std::runtime_error("job not saved: " + saved.error.toStdString());
        oursTime += seconds(t0, t1);
        peerTime += seconds(t1, t2);
    }
    report(state, oursTime, peerTime);
}

BENCHMARK(BM_LoadBmpJobAgainstUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadJpegJobAgainstUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadTiffJobAgainstUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveBmpJobAgainstZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
