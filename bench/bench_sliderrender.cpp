// A slider move on the main window re-renders the shown page for the screen
// once it settles: an A4 page at 600 dpi (4960 x 7016) in true colour with
// all five adjustments off neutral, rendered for a pane about 800 pixels
// high, as the settle timer does it. The counter "x_memcpy" is the render's
// time over a memcpy of the page in the same run; the target is 6 at most.
// The steps of the render are measured alone too (copy of the page, colour
// tables, sharpening, the display bitmap), each with its own ratio.
#include "bench/benchpage.h"
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "platform/corvanel/corvanel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Pane pixels per 1/100 mm: the page about 800 pixels high.
constexpr double kPaneScale = 0.027;

TDibHandle Page()
{
    static const TDibHandle page = benchpage::MakePage(24);
    return page;
}

// Seconds of one memcpy of the page into memory already touched, best of 15.
double MemcpySeconds()
{
    static double seconds = 0;
    if (seconds > 0)
        return seconds;
    const std::size_t n = GlobalSize(Page());
    std::vector<std::uint8_t> copy(n, 1);
    const auto* src = static_cast<const std::uint8_t*>(GlobalLock(Page()));
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), src, n);
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    GlobalUnlock(Page());
    seconds = best;
    return seconds;
}

TDIB& ShownPage()
{
    static TDIB* page = [] {
        auto* p = new TDIB(0, 0, 0, 0, 0, 4, 0);
        p->AssignDib(CopyDIB(Page()));
        p->SetBrightness(60);
        p->SetContrast(60);
        p->SetSaturation(60);
        p->SetGamma(60);
        p->SetSharpness(60);
        // The picture as the pane showed it before the move.
        p->Render(kPaneScale, kPaneScale, 0, 1);
        return p;
    }();
    return *page;
}

void Report(benchmark::State& state, double total)
{
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / MemcpySeconds();
    state.counters["memcpy_ms"] = MemcpySeconds() * 1000;
}

// The settle timer's render after a move of the brightness slider.
void BM_SliderReRender(benchmark::State& state)
{
    SetRowBandThreads(static_cast<unsigned>(state.range(0)));
    TDIB& page = ShownPage();
    double total = 0;
    for (auto _ : state) {
        page.SetBrightness(page.GetBrightness() == 60 ? 61 : 60);
        const auto t0 = Clock::now();
        if (!page.Render(kPaneScale, kPaneScale, 0, 1))
            state.SkipWithError("render failed");
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    Report(state, total);
    SetRowBandThreads(0);
}
// 0: the worker threads the machine offers (as the program runs); 1: one thread.
BENCHMARK(BM_SliderReRender)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One step of the render alone, on a fresh copy of the page.
void Step(benchmark::State& state, const std::function<void(TDibHandle&)>& step, bool copyFirst = true)
{
    TDIB& page = ShownPage();
    double total = 0;
    for (auto _ : state) {
        TDibHandle h = copyFirst ? CopyDIB(Page()) : 0;
        const auto t0 = Clock::now();
        step(h);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        if (h)
            GlobalFree(h);
    }
    (void)page;
    Report(state, total);
}

void BM_StepCopy(benchmark::State& state)
{
    Step(state, [](TDibHandle& h) { h = CopyDIB(Page()); }, false);
}
BENCHMARK(BM_StepCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StepColorTables(benchmark::State& state)
{
    TDIB& page = ShownPage();
    page.BuildColorTables();
    Step(state, [&](TDibHandle& h) { ApplyColorTables(h, page.ColorTables); });
}
BENCHMARK(BM_StepColorTables)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StepSharpen(benchmark::State& state)
{
    Step(state, [](TDibHandle& h) { SharpenDib(h, 2, ShownPage().SharpnessFactor); });
}
BENCHMARK(BM_StepSharpen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StepDisplayBitmap(benchmark::State& state)
{
    Step(state, [](TDibHandle& h) {
        const QImage image = ScaleDibToImage(h, TDibPalette{}, 566, 802);
        benchmark::DoNotOptimize(image.constBits());
    });
}
BENCHMARK(BM_StepDisplayBitmap)->UseManualTime()->Unit(benchmark::kMillisecond);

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
