// Corvanel: the DIB helper library. BMP files in and out, depth conversions,
// and drawing DIBs through Qt.
//
// Stand-ins for the platform types: a logical palette is a TDibPalette (the
// colours as QRgb values; nothing to delete), a device context is a QPainter*,
// a device-dependent bitmap is a QImage. File names are QStrings.
//
// Every function that takes a TDibHandle leaves that block as it was and
// returns a new block (0 on failure) that the caller frees. Every block made
// here has a 40-byte header, rows bottom-up padded to 4 bytes, no compression,
// and a full colour table (biClrUsed 0) for 1, 4 and 8 bits. Input blocks are
// checked against their block size before a pixel is read.
#pragma once

#include "platform/win/dib.h"

#include <QImage>
#include <QString>
#include <QRgb>

#include <vector>

class QPainter;

struct TDibPalette {
    std::vector<QRgb> colors;
};

// A BMP file (core, 40, 52, 56, 108 or 124-byte header; 1/4/8/16/24/32 bits;
// RLE4, RLE8, bit fields; top-down or bottom-up). 16 and 32-bit files come back
// as 24 bits. 0 when the file is missing, broken or too large.
TDibHandle ReadDIB(const QString& fileName);
// False when the DIB is not sound or the file could not be written; an older
// file of that name stays as it was then.
bool WriteDIB(const QString& fileName, TDibHandle h);

TDibHandle CopyDIB(TDibHandle h);
// 8-bit grey-ramp DIB from any depth.
TDibHandle GrayDIB(TDibHandle h);
// 24 -> 8 bits: a grey ramp when grey is 1, else a median-cut palette.
TDibHandle DIB24To8(TDibHandle h, int grey);
// -> 1 bit, black and white, by a fixed threshold on the grey level.
TDibHandle DIB24To1(TDibHandle h);
TDibHandle DIB8To1(TDibHandle h);
TDibHandle DIB4To1(TDibHandle h);
TDibHandle DIB8To24(TDibHandle h);

// The DIB's colour table; empty above 8 bits.
TDibPalette CreateDIBPalette(TDibHandle h);
// The picture top-down as a QImage; the palette's colours replace the DIB's
// colour table when it has enough entries. Null image on failure.
QImage DIBtoDDB(TDibHandle h, const TDibPalette& palette);
// First pixel row behind the header (and masks) and the colour table.
void* GetDIBBits(void* lockedDib);
const void* GetDIBBits(const void* lockedDib);
// Draws the whole DIB into the rectangle, scaled by area averaging.
bool StretchDIB(QPainter* dc, TDibHandle h, const TDibPalette& palette, int x, int y, int width, int height);

// Conversions the TIFF library needs.
TDibHandle DIBUncompressRLE(TDibHandle h);  // RLE8/RLE4 (biCompression 1 or 2) -> uncompressed, 0 on failure
TDibHandle DIB16Convert(TDibHandle h);      // 16-bit DIB -> 24 bits, 0 on failure
TDibHandle DIB32Convert(TDibHandle h);      // 32-bit DIB -> 24 bits, 0 on failure
TDibHandle DIB1ColorTo4(TDibHandle h);      // 1-bit DIB with two colours other than black/white -> 4-bit DIB
void* DIBFirstRow(void* lockedDib);         // first pixel row behind header and colour table
const void* DIBFirstRow(const void* lockedDib);
