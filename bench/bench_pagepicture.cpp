// Rendering a page picture: an A4 page at 600 dpi (4960 x 7016) in true
// colour with every adjustment off its neutral value, rendered for the screen
// (a pane-sized display bitmap) and for printing. The counter "x_memcpy" is
// the time of one render as a ratio to a memcpy of the page, measured in the
// same run. Run under /usr/bin/time -v for the peak memory: the page, its
// processed copy and at most one temporary should be all that is alive.
#include "bench/benchpage.h"
#include "engine/pagepicture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using benchpage::kHeight;
using benchpage::kWidth;
// Pane pixels per 1/100 mm: the page about 800 pixels high.
constexpr double kPaneScale = 0.027;

using Clock = std::chrono::steady_clock;

// Seconds of one memcpy of the page, best of several. The page itself is the
// source, so the baseline adds only one page of memory.
double MemcpySeconds(TDibHandle page)
{
    static double seconds = 0;
    if (seconds > 0)
        return seconds;
    const std::size_t n = GlobalSize(page);
    std::vector<std::uint8_t> copy(n, 1);
    const auto* src = static_cast<const std::uint8_t*>(GlobalLock(page));
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), src, n);
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    GlobalUnlock(page);
    seconds = best;
    return seconds;
}

TDIB& AdjustedPage()
{
    static TDIB* page = [] {
        auto* p = new TDIB(0, 0, 0, 0, 0, 4, 0);
        p->AssignDib(benchpage::MakePage(24));
        p->SetBrightness(60);
        p->SetContrast(60);
        p->SetSaturation(60);
        p->SetGamma(60);
        p->SetSharpness(60);
        return p;
    }();
    return *page;
}

void Render(benchmark::State& state, std::uint8_t forScreen, std::uint8_t mirror, std::uint8_t rotate)
{
    TDIB& page = AdjustedPage();
    page.Mirror = mirror;
    page.Rotate = rotate;
    const double baseline = MemcpySeconds(page.SourceDib);
    double total = 0;
    for (auto _ : state) {
        // A slider moves between renders, so each rebuilds the processed picture.
        page.SetBrightness(page.GetBrightness() == 60 ? 61 : 60);
        const auto t0 = Clock::now();
        if (!page.Render(kPaneScale, kPaneScale, 0, forScreen))
            state.SkipWithError("render failed");
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / baseline;
    state.counters["memcpy_ms"] = baseline * 1000;
}

void BM_RenderScreen(benchmark::State& state) { Render(state, 1, 0, 0); }
BENCHMARK(BM_RenderScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderPrint(benchmark::State& state) { Render(state, 0, 0, 0); }
BENCHMARK(BM_RenderPrint)->UseManualTime()->Unit(benchmark::kMillisecond);

// Mirror and rotation on top: the rotation's new block is the one temporary.
void BM_RenderPrintMirroredRotated(benchmark::State& state) { Render(state, 0, 1, 1); }
BENCHMARK(BM_RenderPrintMirroredRotated)->UseManualTime()->Unit(benchmark::kMillisecond);

// The display bitmap alone, as when only the pane size changes.
void BM_DisplayBitmap(benchmark::State& state)
{
    TDIB& page = AdjustedPage();
    const double baseline = MemcpySeconds(page.SourceDib);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QImage image = ScaleDibToImage(page.SourceDib, page.SourcePalette, 566, 802);
        benchmark::DoNotOptimize(image.constBits());
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_DisplayBitmap)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
