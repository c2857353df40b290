// The job file (".VXZ"): a zip archive of stored entries holding a whole copy
// job, its pictures as scanned or loaded, their settings, both tile lists,
// the overlay objects with their texts and all options.
//
// Saving writes the members into the process's scratch folder, one per
// running copy of the program below VX2TEMP in the per-user folder, so that
// two copies never meet in it; BMP pictures go from their blocks straight
// into the archive. That folder is emptied before and after each save and
// load, so files of an earlier failed operation never reach a job file, and
// only one save or load runs at a time.
//
// Loading reads outside input: only the members the job file defines are
// read, each by our own name, never by a name stored in the archive; every
// count and size is checked against the member and against a limit before
// anything is allocated. A picture member's header is checked before the
// rest of it is read, and a BMP member may be no larger than its header
// says. The whole job holds to one memory budget (jobmemory.h), and each
// picture's declared size is checked against what is left of it before the
// picture is decoded. Records and texts are read into memory; a BMP member
// goes from the archive straight into its picture block, a JPEG member is
// decoded from memory, a TIFF member from the scratch folder (the TIFF
// library reads files). The whole job is built before the caller puts it in
// place, so a broken file leaves the running job as it was.
#pragma once

#include "engine/copyoptions.h"
#include "engine/jobmemory.h"
#include "engine/jobrecords.h"
#include "engine/pagepicture.h"
#include "engine/rectlist.h"
#include "platform/zip/jobarchive.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

struct JobResult {
    bool ok = true;
    QString error;  // short English reason
    static JobResult failure(QString why) { return JobResult{false, std::move(why)}; }
};

// What a save stores: pictures by their source DIB (not taken over).
struct TJobPictureSource {
    TDibHandle Source = 0;
    TDIBSettings Settings;
};
struct TJobToSave {
    std::vector<TRect> OriginalTiles;
    std::vector<TRect> CopyTiles;
    std::vector<TOverlayObject> Objects;
    TCopyOptions Options;  // PictureFormat is set by the save
    std::vector<TJobPictureSource> Pictures;
};

// A job read from a file, complete and checked, ready to be put in place.
struct TLoadedJob {
    TCopyOptions Options;
    std::vector<TRect> OriginalTiles;  // at least one, tile 0 of non-zero size
    std::vector<TRect> CopyTiles;      // the same
    std::vector<TOverlayObject> Objects;
    // Made with the options' rotation, mirror and colour depth, each with its
    // stored settings; a picture whose member the file lacks has no image.
    std::vector<std::unique_ptr<TDIB>> Pictures;
};

// Limits of a job file we accept. A copy job holds a few dozen pages; these
// are far beyond what the program itself writes and keep a damaged count
// from allocating gigabytes.
inline constexpr std::uint32_t kMaxJobPictures = 1000;
inline constexpr std::uint32_t kMaxJobObjects = 10000;
inline constexpr std::uint32_t kMaxJobTiles = 10000;
inline constexpr std::uint64_t kMaxTextMemberBytes = 1u << 20;
// A picture file holds at most one DIB block and its headers.
inline constexpr std::uint64_t kMaxPictureMemberBytes = (std::uint64_t{2} << 30) + (1u << 20);

// The most one job may hold in memory, the ceiling of the machine's share
// (jobmemory.h). A full job, the preview and ten A4 pages scanned in colour
// at 600 dpi (4961 x 7016 pixels, 104 MB each), holds 1.15 GB of pictures;
// four times that takes any job the program makes and refuses a file asking
// for more than a desktop machine has. The limits above alone would allow
// 10,000 texts and 1,000 pictures of 2 GiB.
inline constexpr std::uint64_t kA4ColourAt600DpiBytes = 40 + std::uint64_t{14884} * 7016;
inline constexpr std::uint64_t kJobMemoryBudget = 4 * 11 * kA4ColourAt600DpiBytes;
// The most one byte of a text member can take once loaded: a line of its own,
// one string in the object's list (with the list's slack).
inline constexpr std::uint64_t kTextMemoryPerByte = 48;
// What a record member and a text member of this many bytes are reckoned at,
// when loading and for the job in memory alike.
inline std::uint64_t RecordMemory(std::uint64_t bytes) { return std::min<std::uint64_t>(bytes, 1u << 30); }
inline std::uint64_t TextMemory(std::uint64_t bytes)
{
    return std::min(bytes, kMaxTextMemberBytes) * kTextMemoryPerByte;
}

// Names of the members.
inline constexpr const char* kVersionMember = "VERSION.DAT";
inline constexpr const char* kOriginalMember = "ORIG.DAT";
inline constexpr const char* kCopyMember = "KOPIE.DAT";
inline constexpr const char* kObjectsMember = "EXTRECT.DAT";
inline constexpr const char* kOptionsMember = "OPTIONS.DAT";
inline constexpr const char* kSettingsMember = "DIB.DAT";

// This process's scratch folder, with a trailing "/": VX2TEMP/<pid>-XXXXXX in
// the per-user folder, made (mode 0700) on first use, held by a lock inside
// it while the process lives and removed when the process ends.
QString JobScratchFolder();
// Removes the scratch folders that copies which ended abnormally left
// behind: those whose lock nobody holds. Only under the running-program
// lock. Returns how many went.
int RemoveAbandonedScratchFolders();
// "n.JPG", "n.TIF" or "n.BMP" by picture format; empty above 4.
QString JobPictureName(std::size_t n, std::uint8_t format);

// Writes the job file; the file that was there stays whole when anything fails.
JobResult SaveJobFile(const QString& fileName, std::uint8_t format, const TJobToSave& job,
                      const zipfile::Progress& progress = {});
// Reads a job file completely into out; out is left empty on failure.
// grayPrinter is handed to every new picture. A job needing more memory than
// memoryBudget is refused, each picture before it is decoded (tests set a
// small budget).
JobResult LoadJobFile(const QString& fileName, std::uint8_t grayPrinter, TLoadedJob& out,
                      const zipfile::Progress& progress = {}, std::uint64_t memoryBudget = JobMemoryBudget());

// The one message a failed save or load shows.
void ShowJobFileError(const QString& fileName, const JobResult& result, bool loading);
