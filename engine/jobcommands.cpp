// Options record, job file and profiles of the copy job.
#include "engine/jobcommands.h"

#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "engine/profilestore.h"
#include "engine/scanbitmaplist.h"
#include "platform/ui/statusbar.h"

#include <QCoreApplication>

std::function<void(int percent)> JobArchiveProgress;

namespace {

zipfile::Progress archiveProgress()
{
    return [](int percent, bool&) {
        if (JobArchiveProgress)
            JobArchiveProgress(percent);
    };
}

void clearStatusPanel()
{
    if (MainStatusBar && MainStatusBar->panelCount() > 2)
        MainStatusBar->setPanelText(2, QString());
}

// The copy page for the printer page as it is laid out now: the largest
// rectangle of the original tile's aspect on it, as the window's refit after
// a change of printer or poster makes it. A poster's page spans its sheets;
// a copy page left at one sheet's size would shrink the stored tiles of a
// poster onto that sheet.
void fitCopyPage(TScanBitmapList& job)
{
    job.CopyList->FitPageToAspect(job.OriginalList->TileWidth(), job.OriginalList->TileHeight());
}

}  // namespace

void GetOptions(const TScanBitmapList& job, TCopyOptions& r)
{
    r.Mirror = job.Mirror ? 1 : 0;
    r.Rotate = job.Rotate ? 1 : 0;
    r.ColorDepth = job.ColorDepth;
    r.Quality = job.Quality;
    r.OriginalFormat = job.OriginalFormat;
    r.CopyFormat = job.CopyFormat;
    r.Copies = job.Copies;
    r.Collate = job.Collate ? 1 : 0;
    if (job.DruckerInfo) {
        r.Poster = job.DruckerInfo->Poster ? 1 : 0;
        r.SheetsAcross = job.DruckerInfo->SheetsAcross();
        r.SheetsDown = job.DruckerInfo->SheetsDown();
        r.PrintableArea = job.DruckerInfo->PrintableArea ? 1 : 0;
    }
    r.OriginalFixed = job.OriginalList->FixedFormat ? 1 : 0;
    r.OriginalLocked = job.OriginalList->Locked ? 1 : 0;
    r.CopyFixed = job.CopyList->FixedFormat ? 1 : 0;
    r.CopyLocked = job.CopyList->Locked ? 1 : 0;
    if (!job.Pictures.empty()) {
        const TDIB& p = *job.Pictures[0];
        r.BrightnessValue = p.GetBrightness();
        r.ContrastValue = p.GetContrast();
        r.SaturationValue = p.GetSaturation();
        r.GammaValue = p.GetGamma();
        r.SharpnessValue = p.GetSharpness();
    }
}

void SetOptions(TScanBitmapList& job, const TCopyOptions& r)
{
    // The setters depend on one another: this order is the one that works.
    // Beyond the setters, the copy page is fitted to the printer page the
    // options laid out (see fitCopyPage).
    job.SetRotate(r.Rotate != 0);
    job.SetMirror(r.Mirror != 0);
    job.SetColorDepth(r.ColorDepth);
    job.SetQuality(r.Quality);
    job.CopyList->Rotated = r.Rotate != 0;
    for (TRectList* l : {job.OriginalList.get(), job.CopyList.get()}) {
        l->FixedFormat = false;
        l->Locked = false;
    }
    job.Copies = r.Copies;
    job.Collate = r.Collate != 0;
    if (job.DruckerInfo) {
        job.DruckerInfo->Poster = r.Poster != 0;
        job.DruckerInfo->SetSheetsAcross(r.SheetsAcross);
        job.DruckerInfo->SetSheetsDown(r.SheetsDown);
        job.DruckerInfo->SetPrintableArea(r.PrintableArea != 0);
    }
    job.SetOriginalFormat(r.OriginalFormat);
    job.SetCopyFormat(r.CopyFormat);
    if (job.DruckerInfo)
        job.DruckerInfo->Relayout();
    job.OriginalList->FixedFormat = r.OriginalFixed != 0;
    job.OriginalList->Locked = r.OriginalLocked != 0;
    job.CopyList->FixedFormat = r.CopyFixed != 0;
    job.CopyList->Locked = r.CopyLocked != 0;
    fitCopyPage(job);
    if (!job.Pictures.empty()) {
        TDIB& p = *job.Pictures[0];
        p.SetBrightness(r.BrightnessValue);
        p.SetContrast(r.ContrastValue);
        p.SetSaturation(r.SaturationValue);
        p.SetGamma(r.GammaValue);
        p.SetSharpness(r.SharpnessValue);
    }
    job.UpdateScale();
}

bool SaveJob(TScanBitmapList& job, const QString& fileName, std::uint8_t format)
{
    // A file this machine could not load again is not written. The pictures
    // were held to the budget as they came; texts may still pass it.
    if (JobMemoryHeld(job) > JobMemoryBudget()) {
        ShowJobFileError(fileName, JobResult::failure(JobMemoryReason(JobMemoryBudget(), false)), false);
        return false;
    }
    TJobToSave contents;
    contents.OriginalTiles = job.OriginalList->Tiles;
    contents.CopyTiles = job.CopyList->Tiles;
    contents.Objects = job.CopyList->Objects;
    GetOptions(job, contents.Options);
    for (const auto& p : job.Pictures) {
        TJobPictureSource source;
        source.Source = p->SourceDib;
        p->GetSettings(source.Settings);
        contents.Pictures.push_back(source);
    }
    const JobResult r = SaveJobFile(fileName, format, contents, archiveProgress());
    clearStatusPanel();
    if (!r.ok) {
        ShowJobFileError(fileName, r, false);
        return false;
    }
    return true;
}

bool LoadJob(TScanBitmapList& job, const QString& fileName)
{
    TLoadedJob loaded;
    const JobResult r = LoadJobFile(fileName, job.NewPicture()->GrayPrinter, loaded, archiveProgress());
    clearStatusPanel();
    if (!r.ok) {
        ShowJobFileError(fileName, r, true);
        return false;
    }
    // Only now, with the whole job read and checked, does the running one go.
    job.NewCopy();
    SetOptions(job, loaded.Options);
    job.OriginalList->Tiles = std::move(loaded.OriginalTiles);
    // The page the stored copy tiles were made on, with the stored frames.
    fitCopyPage(job);
    job.CopyList->Tiles = std::move(loaded.CopyTiles);
    job.CopyList->Objects = std::move(loaded.Objects);
    job.CopyList->ObjectSelected = false;
    job.Pictures = std::move(loaded.Pictures);
    job.Current = 0;
    job.UpdateScale();
    return true;
}

bool SaveProfile(const TCopyOptions& options, const QString& name, const TScanBitmapList& job)
{
    return SaveProfile(options, name, *job.OriginalList, *job.CopyList);
}

void LoadProfile(const QString& name, TCopyOptions& options, TScanBitmapList& job)
{
    LoadProfile(name, options, *job.OriginalList, *job.CopyList);
}
