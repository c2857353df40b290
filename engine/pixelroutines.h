// Pixel routines with which a page picture turns its source DIB into what is
// shown and printed: mirror, rotation by 90 degrees, colour tables and
// unsharp-mask sharpening; and the progress indicator in panel 2 of the main
// window's status bar that rotation and sharpening move while they run.
//
// The routines work on packed DIBs in movable blocks (40-byte header, colour
// table, bottom-up rows padded to 4 bytes) and check a block's header against
// its size before they touch a pixel; a block that fails the check is left
// as it is.
#pragma once

#include "platform/win/dib.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class QPainter;
namespace ui {
class StatusBar;
}

// The main window's status bar; nullptr until the main window sets it, and
// then nothing is drawn.
extern ui::StatusBar* MainStatusBar;
// Text of panel 2 while the panel is owner-drawn or shows a passing text.
extern QString SavedStatusText;
// Width in pixels of the grey progress bar in panel 2, and its signed step.
extern std::int32_t ProgressPosition;
extern std::int32_t ProgressStep;

// Index of the status panel the engine writes to.
inline constexpr int kProgressPanel = 2;

// Four tables of 257 values in 16.16 fixed point (65536 is full intensity),
// indexed by an 8-bit channel value; entry 256 is never looked up.
struct TColorTables {
    std::array<std::int32_t, 257> Own{};
    std::array<std::int32_t, 257> Red{};
    std::array<std::int32_t, 257> Green{};
    std::array<std::int32_t, 257> Blue{};
};

std::int32_t DibRowBytes(std::int32_t width, std::int32_t bitsPerPixel);
// False when the block cannot be locked or is shorter than a header.
bool ReadDibHeader(TDibHandle h, BITMAPINFOHEADER& header);
// (255 x value + 32768) / 65536 rounded down, clamped to 0..255. 64-bit, so
// no table value, however large, overflows on the way.
std::uint8_t FixedToByte(std::int64_t value);

// Left-right mirror in place, for 1, 4, 8, 16, 24 and 32 bits.
void MirrorDib(TDibHandle h);
// Turns the picture 90 degrees clockwise into a new block, frees the old one
// and stores the new handle. When the new block cannot be made the picture
// stays as it was and the result is false.
bool RotateDib90(TDibHandle& h);
// Maps an 8-bit DIB's colour table or a 24-bit DIB's pixels in place.
void ApplyColorTables(TDibHandle h, const TColorTables& tables);
// The same with the pixels read from `from`, a block laid out as h
// (SamePixelLayout): h keeps its header and gets from's pixels mapped, a copy
// and the mapping in one pass. False (h unchanged) when the layouts differ.
bool ApplyColorTables(TDibHandle h, const TColorTables& tables, TDibHandle from);
// Whether two blocks hold their pixels alike: the same size, width, height,
// depth, compression, pixel offset and colour table (other header fields,
// such as the resolution, may differ).
bool SamePixelLayout(TDibHandle a, TDibHandle b);
// Copies from's colour table and pixels into to, which keeps its header,
// when the two are laid out alike.
bool CopyDibInto(TDibHandle to, TDibHandle from);

// Runs band(first, last) over the rows [0, rows) of a picture of that many
// pixels: in bands on worker threads while the caller waits when the picture
// is large, on this thread alone when it is small. A band must touch only its
// own rows, so the result is the same bytes either way.
void RunInRowBands(std::int64_t rows, std::uint64_t pixels,
                   const std::function<void(std::int64_t first, std::int64_t last)>& band);
// At most this many threads for RunInRowBands (0: as many as the machine has);
// the benchmarks measure the routines on one thread with 1.
void SetRowBandThreads(unsigned maxThreads);
// Unsharp mask in place on 24-bit DIBs; strength above 0 sharpens, below 0
// softens. The radius is clamped to 0..kMaxSharpenRadius.
void SharpenDib(TDibHandle& h, std::int32_t radius, double strength);
inline constexpr std::int32_t kMaxSharpenRadius = 127;  // row sums of 2r+1 values stay in 16 bits

// One channel of SharpenDib (offset of the channel in a pixel, pixel step in
// bytes, row size in bytes of the block's rows).
void SharpenChannel(std::int32_t radius, std::int32_t channelOffset, std::int32_t pixelStep, TDibHandle& h,
                    double strength, std::int32_t rowBytes);
// Sums of 2r+1 channel values around every column of a row, edge values
// repeated, into sums[0..width-1].
void BoxSumsInit(const std::uint8_t* row, std::int32_t channelOffset, std::int32_t pixelStep, std::int32_t width,
                 std::int32_t radius, std::uint16_t* sums);
// Moves the window sums one row on: takes the leaving row's sums out, then
// computes the entering row's sums into their ring slot (which may be the
// leaving row's) and adds them.
void BoxSumsSlide(std::uint32_t* window, const std::uint16_t* leavingSums, const std::uint8_t* enteringRow,
                  std::uint16_t* enteringSums, std::int32_t channelOffset, std::int32_t pixelStep, std::int32_t width,
                  std::int32_t radius);

// True when the painter's device has at most 8 bits per pixel.
bool IsPaletteDevice(QPainter* dc);

// One step of the grey bar, then a repaint of the status bar.
void AdvanceProgress();
