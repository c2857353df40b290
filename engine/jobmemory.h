// The memory budget of a copy job: one figure bounds what a job holds in
// memory, its pictures above all. Scanning, adding pictures (opened, dropped,
// pasted) and loading a job file all check it before the memory is taken,
// and they reckon alike, so a job that could be saved can always be loaded
// again on the same machine.
//
// The figure is a quarter of the machine's memory, at most kJobMemoryBudget:
// loading holds the old job until the new one is in, so two jobs must fit
// beside the program and what the pictures' renderings take.
#pragma once

#include "platform/win/globalmem.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class TDIB;
class TScanBitmapList;
struct BITMAPINFOHEADER;

std::uint64_t JobMemoryBudget();

// The size of the block a picture of this header becomes once it is taken
// into a job (uncompressed, 1, 4, 8 or 24 bits, a full colour table) and
// when its job is loaded again.
std::uint64_t PictureBlockBytes(const BITMAPINFOHEADER& header);
// What one picture block is reckoned at: its size or the block it becomes
// when its job is loaded again, whichever is larger; 0 for none.
std::uint64_t PictureMemory(TDibHandle h);

// What the job holds as loading its job file reckons it: the pictures, the
// texts and the records.
std::uint64_t JobMemoryHeld(const TScanBitmapList& job);
// What one more picture block may take: the budget less what the job holds,
// the pictures still pending (scanned, not yet pages) and the new picture's
// settings record. replaced: a picture the new one takes the place of (the
// preview), whose block is then not counted.
std::uint64_t JobMemoryRoom(const TScanBitmapList& job, std::span<const TDibHandle> pending = {},
                            const TDIB* replaced = nullptr);

// The reason of a refusal, in the program's language: a job file that needs
// more than the budget (adding false), or a picture the job has no room for.
QString JobMemoryReason(std::uint64_t budget, bool adding);

namespace jobmemory_testing {
// Sets the budget (tests set a small one); nullopt gives back the machine's.
void SetBudget(std::optional<std::uint64_t> bytes);
}  // namespace jobmemory_testing
