// Rendering a page picture: an A4 page at 600 dpi (4960 x 7016) in true
// colour with every adjustment off its neutral value, rendered for the screen
// (a pane-sized display bitmap) and for printing. The counter "x_memcpy" is
// the time of one render as a ratio to a memcpy of the page, measured in the
// same run. Run under /usr/bin/time -v for the peak memory: the page, its
// processed copy and at most one temporary should be all that is alive.
#include "engine/pagepicture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 4960;
constexpr int kHeight = 7016;
constexpr std::int32_t k600Dpi = 23622;
// Pane pixels per 1/100 mm: the page about 800 pixels high.
constexpr double kPaneScale = 0.027;

using Clock = std::chrono::steady_clock;

// Photo-like: smooth gradients, soft round shapes, fine noise and text-like bars.
TDibHandle MakePage()
{
    const TDibHandle h = dib::Allocate(kWidth, kHeight, 24, k600Dpi, k600Dpi);
    auto* base = static_cast<std::uint8_t*>(GlobalLock(h));
    std::uint8_t* rows = base + dib::PixelOffset(dib::GetInfoHeader(base));
    const std::uint64_t rowBytes = dib::RowBytes(kWidth, 24);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = rows + static_cast<std::uint64_t>(y) * rowBytes;
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double dx = x - 2480.0, dy = y - 3508.0;
            const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / 180.0);
            const bool bar = (y / 40) % 9 == 0 && (x / 23) % 7 != 0;
            const int n = static_cast<int>(noise >> 28) - 8;
            int r = static_cast<int>(255 * ring * x / kWidth) + n;
            int g = static_cast<int>(200 * (1 - ring) + 55.0 * y / kHeight) + n;
            int b = static_cast<int>(120 + 100 * ring * (1.0 - x / double(kWidth))) + n;
            if (bar)
                r = g = b = 20;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    }
    GlobalUnlock(h);
    return h;
}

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
        p->AssignDib(MakePage());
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
