// Melvoran, the program's own TIFF library: reads the first image of a TIFF
// file into a packed DIB and writes a packed DIB as a TIFF file
// (uncompressed, PackBits or LZW), with an options and a progress dialog.
//
// A plain C interface: blocks cross it as TDibHandle. Returned blocks belong
// to the caller; the caller's blocks are never freed or changed. Failures
// are shown in the library's warning box (German texts) and return 0.
// One conversion at a time, on the thread of the QApplication.
#pragma once

#include "platform/win/globalmem.h"

#include <cstdint>

#if defined(MELVORAN_BUILD)
#define MELVORAN_EXPORT __attribute__((visibility("default")))
#else
#define MELVORAN_EXPORT
#endif

// The options of a write; lives only in memory, handed over by pointer.
struct TIFStruct {
    std::uint32_t Version;       // library version in the low 16 bits (0x0200)
    std::uint32_t BitsPerPixel;  // 1, 4, 8 or 24
    std::uint32_t Compression;   // 1 none, 2 CCITT, 5 LZW, 32773 PackBits
    std::uint32_t StripSizeKB;   // uncompressed bytes of one strip, in KB
};
static_assert(sizeof(TIFStruct) == 16, "four 32-bit fields");

inline constexpr std::uint32_t kMelvoranVersion = 0x0200;

extern "C" {

// Kept for callers that call it at unload; does nothing. Always 1.
MELVORAN_EXPORT int WEP(std::uint32_t unused);
// First image of the file as a new DIB, or 0 after the warning box.
MELVORAN_EXPORT TDibHandle ConvertTIFtoDIB(const char* fileName);
// Asks compression in the options dialog, then writes; 1 written, 0 cancelled or failed.
MELVORAN_EXPORT int ConvertDIBtoTIF(const char* fileName, TDibHandle dib);
// Writes with the caller's options; may set lpTIFStruct->BitsPerPixel to
// the depth actually written. 1 written, 0 failed.
MELVORAN_EXPORT int ConvertDIBtoTIFEx(const char* fileName, TDibHandle dib, TIFStruct* lpTIFStruct);
// 1 when the file starts with a TIFF header, else 0; never shows a box.
MELVORAN_EXPORT int ConvertIsTIFFile(const char* fileName);
MELVORAN_EXPORT unsigned ConvertTIFGetVersion(void);
// Runs the options dialog; fills the record on OK. 1 OK, 0 cancelled or no record.
MELVORAN_EXPORT int ConvertTIFShowDialog(TIFStruct* lpTIFStruct);

}  // extern "C"
