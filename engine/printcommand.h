// Printing the copy job on the program's printer: the page pictures as they
// were last rendered, the job's tiles and overlay objects, status texts in
// the status bar, a failing printer reported in a message box.
#pragma once

#include <cstdint>
#include <vector>

class QPrinter;
class TDIB;
class TDruckerInfo;
class TRectList;
class TScanBitmapList;

// pictures: the job's pictures, the preview (never printed) first. printer:
// the program's printer, whatever queue or file it is set to. False when the
// printer failed (the user has been told why).
bool PrintCopyJobOnPrinter(const std::vector<const TDIB*>& pictures, const TRectList& originalList,
                           const TRectList& copyList, std::int32_t copies, bool collate, const TDruckerInfo& drucker,
                           QPrinter& printer);

// The copy job's Print: its pictures, as the print command rendered them for
// printing, its tiles, objects, copies and collation, on the given printer.
bool PrintScanBitmapList(TScanBitmapList& job, QPrinter& printer);
// The same on the program's printer.
bool PrintScanBitmapList(TScanBitmapList& job);
