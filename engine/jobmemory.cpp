// The memory budget of a copy job. See jobmemory.h.
#include "engine/jobmemory.h"

#include "engine/jobfile.h"
#include "engine/jobrecords.h"
#include "engine/pagepicture.h"
#include "engine/rectlist.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "platform/win/codepage.h"
#include "platform/win/dib.h"

#include <unistd.h>

#include <algorithm>

namespace {

// While this holds a value, zero included, it replaces the machine's share.
std::optional<std::uint64_t> testBudget;

std::uint64_t machineBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which the casts below would turn into a huge size, so the fixed
    // ceiling is used instead.
    if (pages <= 0 || pageSize <= 0)
        return kJobMemoryBudget;
    const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    // A quarter of physical memory, capped: 8 GB gives 2 GB, while 32 GB would give 8 GB and is
    // cut to about 4.59 GB.
    return std::min(memory / 4, kJobMemoryBudget);
}

std::uint64_t textMemberBytes(const QStringList& lines)
{
    std::uint64_t bytes = 0;
    // The 2 is added for each line's end, so "AB" and "C" count 4 + 3 = 7 bytes, which TextMemory
    // reckons at 336.
    for (const QString& line : lines)
        bytes += static_cast<std::uint64_t>(win::ToCp1252(line).size()) + 2;
    return bytes;
}

}  // namespace

std::uint64_t JobMemoryBudget()
{
    // Measured once per process; testBudget is looked at on each call, so setting or clearing it
    // takes effect at once.
    static const std::uint64_t machine = machineBudget();
    return testBudget.value_or(machine);
}

std::uint64_t PictureBlockBytes(const BITMAPINFOHEADER& header)
{
    BITMAPINFOHEADER taken;
    taken.biWidth = header.biWidth;
    taken.biHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // Depths above 8 are reckoned as 24 bits, so a 16-bit header counts for more than its own
    // pixels, a 32-bit one for less.
    taken.biBitCount = header.biBitCount > 8 ? 24 : header.biBitCount;
    return dib::PixelOffset(taken) + dib::ImageBytes(taken);
}

std::uint64_t PictureMemory(TDibHandle h)
{
    if (!h)
        return 0;
    const std::uint64_t size = GlobalSize(h);
    const void* p = GlobalLock(h);
    if (!p)
        return 0;
    // A block too short for a header is not read and counts by its size alone.
    const std::uint64_t block = size >= kInfoHeaderSize ? PictureBlockBytes(dib::GetInfoHeader(p)) : 0;
    GlobalUnlock(h);
    // The larger figure wins, so a block smaller than its header implies is not undercounted.
    return std::max(size, block);
}

std::uint64_t JobMemoryHeld(const TScanBitmapList& job)
{
    std::uint64_t held = 0;
    for (const auto& p : job.Pictures)
        held += PictureMemory(p->SourceDib);
    const std::vector<TOverlayObject>& objects = job.CopyList->Objects;
    held += RecordMemory(job.OriginalList->Tiles.size() * kTileRecordSize);
    held += RecordMemory(job.CopyList->Tiles.size() * kTileRecordSize);
    held += RecordMemory(4 + objects.size() * kOverlayRecordSize);
    held += RecordMemory(job.Pictures.size() * kDibSettingsSize);
    for (const TOverlayObject& o : objects)
        if (o.Kind == okText)
            held += TextMemory(textMemberBytes(o.Lines));
    return held;
}

std::uint64_t JobMemoryRoom(const TScanBitmapList& job, std::span<const TDibHandle> pending, const TDIB* replaced)
{
    std::uint64_t held = JobMemoryHeld(job);
    // A replaced picture must be one of the job's, as its bytes are taken off the total; its
    // settings record stays counted and serves the new picture. The min keeps the unsigned
    // difference from wrapping.
    if (replaced)
        held -= std::min(held, PictureMemory(replaced->SourceDib));
    else
        held += kDibSettingsSize;
    for (const TDibHandle h : pending)
        held += PictureMemory(h) + kDibSettingsSize;
    const std::uint64_t budget = JobMemoryBudget();
    // A job already at or over the budget has no room, rather than a wrapped, huge one.
    return held < budget ? budget - held : 0;
}

QString JobMemoryReason(std::uint64_t budget, bool adding)
{
    // Whole millions of bytes, rounded down: 4,594,752,096 shows as 4594.
    const QString mb = QString::number(budget / 1000000);
    if (LanguageFlag == 1)
        return adding ? QStringLiteral("the job would need more than %1 MB of memory").arg(mb)
                      : QStringLiteral("the job needs more than %1 MB of memory").arg(mb);
    return adding ? QStringLiteral("der Auftrag bräuchte mehr als %1 MB Speicher").arg(mb)
                  : QStringLiteral("der Auftrag braucht mehr als %1 MB Speicher").arg(mb);
}

namespace jobmemory_testing {
void SetBudget(std::optional<std::uint64_t> bytes) { testBudget = bytes; }
}  // namespace jobmemory_testing
