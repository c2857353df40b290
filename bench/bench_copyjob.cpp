// Mouse moves during a drag and the frame animation on a job of 20 pages
// with 4 x 4 copy tiles: one drag step (with and without the repaint that
// follows it) and one 300 ms animation tick must each stay well under 5 ms.
#include "engine/devicemodel.h"
#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// Stands in for a real print queue, so page geometry is fixed and the timings don't depend on the
// printers installed.
class A4Printer : public print::PrinterSource {
public:
    // A4 at 600 dpi is 4960 x 7016 dots. The 4800 x 6800 printable area sits centred in it: (4960
    // - 4800) / 2 = 80 and (7016 - 6800) / 2 = 108.
    print::DeviceCaps caps() const override { return {4960, 7016, 4800, 6800, 600, 600, 80, 108, -1}; }
    print::DevMode devMode() const override
    {
        // Paper code 9 is A4; length and width are in tenths of a millimetre.
        return {print::DM_PAPERSIZE | print::DM_PAPERWIDTH | print::DM_PAPERLENGTH, print::DMORIENT_PORTRAIT, 9, 2970,
                2100};
    }
};

class Bed : public TBasisInfo {
public:
    explicit Bed(ui::PaintBox* pane) : TBasisInfo(nullptr, pane) {}
    // In 1/100 mm, the size of the 850 x 1170 pixel pages at 100 dpi: 8.5 x 11.7 inches.
    std::int32_t GetWidth() const override { return 21590; }
    std::int32_t GetHeight() const override { return 29720; }
};

constexpr double kPaneScale = 0.02;  // pane pixels per 1/100 mm: a 420 x 594 copy pane

// The job of the benchmarks, built once.
struct Job {
    Job()
    {
        // The folders must be redirected before InitDeviceTables and the list's constructor run,
        // so that the job works in the temporary directory.
        qputenv("TESSOLAN_PROGRAM_FOLDER", dir.path().toUtf8());
        qputenv("TESSOLAN_USER_FOLDER", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        LanguageFlag = 1;
        InitDeviceTables();
        DefaultPictureName = QStringLiteral("DEFAULT.JPG");
        picture(dir.path() + "/DEFAULT.JPG", "JPG", Qt::gray);

        // Pane sizes follow from kPaneScale: 21590 * 0.02 gives 432 and 29720 * 0.02 gives 594; A4
        // paper gives 420 x 594.
        scanPane.setGeometry(0, 0, 432, 594);
        copyPane.setGeometry(0, 0, 420, 594);
        ui::SetTag(&scanPane, kScannerPaneTag);
        ui::SetTag(&copyPane, kCopyPaneTag);
        bed = std::make_unique<Bed>(&scanPane);
        bed->ScaleX = bed->ScaleY = kPaneScale;
        drucker = std::make_unique<TDruckerInfo>(nullptr, &copyPane, &printer);
        drucker->ScaleX = drucker->ScaleY = kPaneScale;
        job = std::make_unique<TScanBitmapList>(bed.get(), drucker.get());

        // 20 pages of 850 x 1170 pixels at 100 dpi.
        for (int i = 0; i < 20; ++i) {
            const QString file = dir.path() + QStringLiteral("/P%1.BMP").arg(i);
            // Hues run from 0 to 19 * 17 = 323, below the limit of 359, so each page gets its own
            // colour.
            picture(file, "BMP", QColor::fromHsv(i * 17, 200, 220));
            job->AddPictureFromFile(&scanPane, &copyPane, file);
        }
        // A copy tile has a quarter of the frame's width and height, so four by four of them cover
        // 20000 x 28000, which fits on A4.
        job->OriginalList->Tiles = {TRect{0, 0, 20000, 28000}};
        job->CopyList->Tiles = {TRect{0, 0, 5000, 7000}};
        job->CopyList->Arrange(16);
        job->UpdateScale();
        job->CopyList->AddObject(TRect{1000, 1000, 12000, 4000}, okText);
        job->CopyList->SetObjectLines({QStringLiteral("Kopie vom %DATUM% %ZEIT%"), QStringLiteral("Seite 1 & 2")});
        job->CopyList->AddObject(TRect{2000, 9000, 9000, 11000}, okHighlighter);
        job->CopyList->AddObject(TRect{12000, 9000, 19000, 11000}, okCover);
        job->BuildObjectBitmaps(&copyPane);
        job->BuildThumbnails(&copyPane);
        // Both panes are painted once here, which keeps first-paint work out of the timed loops.
        job->Paint(&scanPane, false);
        job->Paint(&copyPane, false);
    }

    static void picture(const QString& file, const char* format, QColor color)
    {
        QImage img(850, 1170, QImage::Format_RGB32);
        img.fill(color);
        for (int y = 0; y < img.height(); y += 40)
            for (int x = 0; x < img.width(); ++x)
                img.setPixelColor(x, y, Qt::black);
        // 3937 dots per metre are 100 dpi.
        img.setDotsPerMeterX(3937);
        img.setDotsPerMeterY(3937);
        img.save(file, format);
    }

    // Members are destroyed in reverse order: the job goes before the bed and drucker it was given
    // as raw pointers, and those before the panes and the printer.
    QTemporaryDir dir;
    ui::PaintBox scanPane;
    ui::PaintBox copyPane;
    A4Printer printer;
    std::unique_ptr<Bed> bed;
    std::unique_ptr<TDruckerInfo> drucker;
    std::unique_ptr<TScanBitmapList> job;
};

// Built on the first call, because the panes are widgets and need the QApplication from main. The
// benchmarks share this one job, so tiles moved by one are what the next finds.
Job& TheJob()
{
    static Job job;
    return job;
}

// A resize of copy tile 5 by its bottom-right corner: every copy tile
// follows, the original page is derived again and all 16 thumbnails rebuilt.
void BM_CopyTileDragStep(benchmark::State& state)
{
    Job& j = TheJob();
    // Read from the current tiles, since earlier runs may have resized them. The grip lies two
    // pixels inside the corner.
    const TRect t = j.drucker->RectToScreen(j.job->CopyList->Tiles[5]);
    const std::int32_t x = t.Right - 2;
    const std::int32_t y = t.Bottom - 2;
    if (!j.job->MouseDown(&j.copyPane, x, y))
        state.SkipWithError("no tile under the mouse");
    const bool repaint = state.range(0) != 0;
    int step = 0;
    for (auto _ : state) {
        TRect invalid;
        ++step;
        // The offset cycles through 1 to 7 and then 0, so each move differs from the last while
        // the tile stays within 7 pixels of its start.
        j.job->MouseMove(&j.copyPane, &j.copyPane, x - (step & 7), y - (step & 7), invalid);
        if (repaint)
            j.job->Paint(&j.copyPane, false);
        benchmark::DoNotOptimize(invalid);
    }
}
BENCHMARK(BM_CopyTileDragStep)->Arg(0)->Arg(1)->ArgName("repaint")->Unit(benchmark::kMicrosecond);

// A resize of the original frame with a free copy format: the copy page and
// all copy tiles follow.
void BM_FrameDragStep(benchmark::State& state)
{
    Job& j = TheJob();
    const TRect t = j.bed->RectToScreen(j.job->OriginalList->Tiles[0]);
    const std::int32_t x = t.Right - 2;
    // Half the height picks the right edge instead of a corner, so only x varies in the loop.
    const std::int32_t y = (t.Top + t.Bottom) / 2;
    if (!j.job->MouseDown(&j.scanPane, x, y))
        state.SkipWithError("no frame under the mouse");
    const bool repaint = state.range(0) != 0;
    int step = 0;
    for (auto _ : state) {
        TRect invalid;
        ++step;
        j.job->MouseMove(&j.scanPane, &j.copyPane, x - (step & 7), y, invalid);
        if (repaint)
            j.job->Paint(&j.scanPane, false);
        benchmark::DoNotOptimize(invalid);
    }
}
BENCHMARK(BM_FrameDragStep)->Arg(0)->Arg(1)->ArgName("repaint")->Unit(benchmark::kMicrosecond);

void BM_AnimationTick(benchmark::State& state)
{
    Job& j = TheJob();
    ui::PaintBox* box = state.range(0) == kCopyPaneTag ? &j.copyPane : &j.scanPane;
    // Painted outside the timed loop, so the ticks start from a pane that is already drawn.
    j.job->Paint(box, false);
    for (auto _ : state)
        j.job->AnimateFrames(box);
}
BENCHMARK(BM_AnimationTick)->Arg(kScannerPaneTag)->Arg(kCopyPaneTag)->ArgName("tag")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The static Job outlives main's locals, so the list is released here while the QApplication
    // still exists.
    TheJob().job.reset();
    return 0;
}
