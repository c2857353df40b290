// The one TWAIN session of the process: loading the Source Manager, the
// session's state (TWAIN states 1 to 5), every Source Manager call through
// CallDSMEntry with its call log "twainprt.txt", the transfer mechanism and
// the transfer file name, the TW_FIX32 conversions and the readers of
// capability containers.
//
// Everything runs on the program's one thread; the state lives in these
// module variables, as the rest of the TWAIN layer expects.
#pragma once

#include "platform/twaindsm/twain.h"

#include <QString>

#include <cstddef>

extern TW_IDENTITY AppIdentity;
extern TW_IDENTITY SourceIdentity;
extern TW_HANDLE ParentWindow;
extern void* DSMLibrary;
extern DSMENTRYPROC DSMEntryPoint;
extern bool DSMOpen;
extern bool DSOpen;
extern bool DSEnabled;
extern bool InDSMCall;
extern bool TwainLogEnabled;
extern QString TransferFileName;

// The Source Manager's file in the Windows folder.
inline constexpr const char* kSourceManagerFile = "TWAIN_32.DLL";
// The call log's file name. It lies in the per-user folder, not in the folder
// the program was started in: whoever can write there could plant a pipe
// that stops the program at its next logged call.
inline constexpr const char* kCallLogFile = "twainprt.txt";
QString CallLogPath();

void TWInit(const TW_IDENTITY& appIdentity, TW_HANDLE parentWindow);
bool TWOpenDSM();
bool TWCloseDSM();
bool TWOpenDS();
bool TWCloseDS();
bool TWEnableDS(TW_BOOL showUI);
bool TWDisableDS();
bool TWSelectDS();
void TWCloseAll();
bool TWIsDSMOpen();
bool TWIsDSOpen();
bool TWIsDSEnabled();

TW_UINT16 CallDSMEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF data);

// Mechanism 0 native, 1 memory, 2 file (anything else counts as native).
TW_UINT16 TWXferMech(int mechanism);
// TWFF_ code of the open source, 65535 when none could be read.
TW_UINT16 GetImageFileFormat();
// A fresh file name for a file transfer, ending in "." and the extension.
// It lies in a private folder of ours (mode 0700), so nobody can plant a file
// or a link under it; empty when no such name could be made.
QString MakeTransferFileName(const QString& extension);

TW_FIX32 FloatToFix32(double x);
double Fix32ToFloat(TW_FIX32 f);

// Copy one item by the container's ItemType into dest (at most destSize
// bytes; strings up to their terminating zero and never past their field).
// Nothing is copied for an index outside the list, an unknown item type or a
// container that cannot be locked or is too short.
void GetEnumerationItem(const TW_CAPABILITY& cap, std::size_t index, void* dest, std::size_t destSize);
void GetOneValueItem(const TW_CAPABILITY& cap, void* dest, std::size_t destSize);
