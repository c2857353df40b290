// The pixel routines, the DIB conversions and JPEG on an A4 page at 600 dpi
// (4960 x 7016), each as a ratio to a memcpy of a page of the same depth
// between two buffers already touched, measured in the same run. The counter
// "x_memcpy" is that ratio; JPEG reports megapixels per second. Every routine
// runs on one thread and pays for its result block as it really does.
#include "bench/benchpage.h"
#include "engine/pixelroutines.h"
#include "platform/corvanel/corvanel.h"
#include "platform/sandaro/sandaro.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

using benchpage::kHeight;
using benchpage::kWidth;
using benchpage::MakePage;

using Clock = std::chrono::steady_clock;

TDibHandle Page(int bits)
{
    static std::map<int, TDibHandle> pages;
    auto& h = pages[bits];
    if (!h)
        h = MakePage(bits);
    return h;
}

std::uint64_t PageBytes(int bits) { return dib::RowBytes(kWidth, bits) * kHeight; }

// Seconds of one memcpy of a page of that depth, best of several, taken
// right before each benchmark so that both see the machine in the same state.
double MemcpySeconds(int bits)
{
    const std::size_t n = PageBytes(bits);
    static std::map<int, std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> buffers;
    auto& [a, b] = buffers[bits];
    if (a.size() != n) {
        a.assign(n, 1);
        b.assign(n, 2);
    }
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), n);
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        std::swap(a, b);
    }
    return best;
}

// Runs f once per iteration, timing only f; reports the ratio to memcpy.
template <typename F>
void Measure(benchmark::State& state, int bits, F f)
{
    const double baseline = MemcpySeconds(bits);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / baseline;
    state.counters["memcpy_ms"] = baseline * 1000;
}

// A result block is freed outside the timed part; making it is timed.
template <typename Convert>
void Conversion(benchmark::State& state, int bits, Convert convert)
{
    const TDibHandle page = Page(bits);
    TDibHandle out = 0;
    const double baseline = MemcpySeconds(bits);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        out = convert(page);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        if (!out)
            state.SkipWithError("conversion failed");
        GlobalFree(out);
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / baseline;
    state.counters["memcpy_ms"] = baseline * 1000;
}

void BM_Mirror(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const TDibHandle page = Page(bits);
    Measure(state, bits, [&] { MirrorDib(page); });
}
BENCHMARK(BM_Mirror)->Arg(24)->Arg(8)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Rotate90(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    TDibHandle h = CopyDIB(Page(bits));
    Measure(state, bits, [&] { RotateDib90(h); });
    GlobalFree(h);
}
BENCHMARK(BM_Rotate90)->Arg(24)->Arg(8)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ColorTables(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    TColorTables t;
    for (int i = 0; i <= 256; ++i) {
        t.Own[i] = i * 200;
        t.Red[i] = i * 30;
        t.Green[i] = i * 52;
        t.Blue[i] = i * 18 - 3000;
    }
    TDibHandle h = CopyDIB(Page(bits));
    // Argument 2: 1 = one thread (the routine itself), 0 = worker threads on top.
    SetRowBandThreads(static_cast<unsigned>(state.range(1)));
    Measure(state, bits, [&] { ApplyColorTables(h, t); });
    SetRowBandThreads(0);
    GlobalFree(h);
}
BENCHMARK(BM_ColorTables)->Args({24, 1})->Args({24, 0})->Args({8, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sharpen(benchmark::State& state)
{
    TDibHandle h = CopyDIB(Page(24));
    Measure(state, 24, [&] { SharpenDib(h, 2, 0.5); });
    GlobalFree(h);
}
BENCHMARK(BM_Sharpen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Grey(benchmark::State& state) { Conversion(state, 24, [](TDibHandle h) { return GrayDIB(h); }); }
BENCHMARK(BM_Grey)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_24To1(benchmark::State& state) { Conversion(state, 24, [](TDibHandle h) { return DIB24To1(h); }); }
BENCHMARK(BM_24To1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_8To1(benchmark::State& state) { Conversion(state, 8, [](TDibHandle h) { return DIB8To1(h); }); }
BENCHMARK(BM_8To1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_24To8Colour(benchmark::State& state) { Conversion(state, 24, [](TDibHandle h) { return DIB24To8(h, 0); }); }
BENCHMARK(BM_24To8Colour)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Copy(benchmark::State& state) { Conversion(state, 24, [](TDibHandle h) { return CopyDIB(h); }); }
BENCHMARK(BM_Copy)->UseManualTime()->Unit(benchmark::kMillisecond);

QString JpegPath() { return QDir::tempPath() + "/bench_pixels_page.jpg"; }

void BM_JpegWrite(benchmark::State& state)
{
    const TDibHandle page = Page(static_cast<int>(state.range(0)));
    const TJpegOptions options{ConvertJPGGetVersion(), 75, 0};
    for (auto _ : state)
        if (!ConvertDIBtoJPGEx(JpegPath(), page, &options))
            state.SkipWithError("write failed");
    state.counters["MP_per_s"] = benchmark::Counter(kWidth * double(kHeight) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegWrite)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegRead(benchmark::State& state)
{
    const TJpegOptions options{ConvertJPGGetVersion(), 75, 0};
    ConvertDIBtoJPGEx(JpegPath(), Page(static_cast<int>(state.range(0))), &options);
    for (auto _ : state) {
        const TDibHandle h = ConvertJPGtoDIB(JpegPath());
        if (!h)
            state.SkipWithError("read failed");
        GlobalFree(h);
    }
    state.counters["MP_per_s"] = benchmark::Counter(kWidth * double(kHeight) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
    QFile::remove(JpegPath());
}
BENCHMARK(BM_JpegRead)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
