// What the job-file targets check of one job file: it loads whole or not at
// all; a job that loads holds usable tiles and pictures, saves again, and
// loads from its new file as the same job; no picture block outlives it.
//
// Each process works in a private user folder (its scratch folder below it)
// and answers every message box, as a user would, with its default button.
#pragma once

#include "engine/jobfile.h"
#include "engine/jobrecords.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "fuzz/scratchdir.h"
#include "fuzz/userfolder.h"
#include "platform/win/dib.h"
#include "platform/win/globalmem.h"
#include "platform/win/msgbox.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace fuzzjob {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A budget far below the program's keeps every run within milliseconds; the
// budget's own checks are the job-file tests' subject.
constexpr std::uint64_t kFuzzBudget = std::uint64_t{64} << 20;

inline const QString& Folder()
{
    return fuzzscratch::UserFolder(QStringLiteral("fuzz_job"));
}

inline bool SameObjects(const std::vector<TOverlayObject>& a, const std::vector<TOverlayObject>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(OverlayRecordFrom(a[i]) == OverlayRecordFrom(b[i])) || a[i].Lines != b[i].Lines)
            return false;
    }
    return true;
}

inline void Settle(const TLoadedJob& job)
{
    Check(!job.OriginalTiles.empty() && !job.CopyTiles.empty());
    Check(job.Pictures.size() <= kMaxJobPictures && job.Objects.size() <= kMaxJobObjects);
    for (const auto& p : job.Pictures) {
        if (!p->SourceDib)
            continue;
        const void* block = GlobalLock(p->SourceDib);
        Check(block != nullptr);
        const BITMAPINFOHEADER info = dib::GetInfoHeader(block);
        Check(info.biWidth > 0 && info.biHeight != 0);
        GlobalUnlock(p->SourceDib);
    }
}

// Saves a loaded job with BMP pictures and loads that file again: the same
// job must come back.
inline void SaveAndCompare(const TLoadedJob& job)
{
    TJobToSave save;
    save.OriginalTiles = job.OriginalTiles;
    save.CopyTiles = job.CopyTiles;
    save.Objects = job.Objects;
    save.Options = job.Options;
    for (const auto& p : job.Pictures) {
        TJobPictureSource s;
        s.Source = p->SourceDib;
        p->GetSettings(s.Settings);
        save.Pictures.push_back(s);
    }
    const QString again = Folder() + QStringLiteral("again.VXZ");
    Check(SaveJobFile(again, pfBmp, save).ok);
    TLoadedJob back;
    Check(LoadJobFile(again, 0, back, {}, kFuzzBudget).ok);
    QFile::remove(again);
    Check(back.OriginalTiles == job.OriginalTiles && back.CopyTiles == job.CopyTiles);
    Check(SameObjects(back.Objects, job.Objects));
    TCopyOptions options = job.Options;
    options.PictureFormat = pfBmp;
    Check(back.Options == options);
    Check(back.Pictures.size() == job.Pictures.size());
    for (std::size_t i = 0; i < job.Pictures.size(); ++i) {
        const TDIB& a = *job.Pictures[i];
        const TDIB& b = *back.Pictures[i];
        TDIBSettings sa, sb;
        a.GetSettings(sa);
        b.GetSettings(sb);
        Check(EncodeDibSettings(sa) == EncodeDibSettings(sb));
        Check(b.SourceDib != 0 && a.PixelWidth() == b.PixelWidth() && a.PixelHeight() == b.PixelHeight());
    }
}

// Loads the job file at path, whole or not at all; a job that loads with a
// picture on every page also saves and loads again as itself.
inline void LoadSaveLoad(const QString& path)
{
    const std::size_t live = win::LiveBlockCount();
    {
        TLoadedJob job;
        const JobResult loaded = LoadJobFile(path, 0, job, {}, kFuzzBudget);
        if (!loaded.ok) {
            Check(job.Pictures.empty() && job.Objects.empty() && job.OriginalTiles.empty());
        } else {
            Settle(job);
            // A page whose picture the file lacks cannot be saved as a BMP
            // picture: such a job is only loaded.
            bool whole = true;
            for (const auto& p : job.Pictures)
                whole = whole && p->SourceDib != 0;
            if (whole)
                SaveAndCompare(job);
        }
    }
    Check(win::LiveBlockCount() == live);
}

}  // namespace fuzzjob
