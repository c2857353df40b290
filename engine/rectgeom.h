// Integer rectangle operations the layout of a copy rests on: sizes, quarter
// turns inside a frame, fitting a rectangle to size bounds, and giving it a
// width-to-height ratio. Units do not matter (1/100 mm or pixels).
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// Flag word of FitRectToRect and ScaleRectToAspect.
namespace rectflags {
inline constexpr std::int64_t kModeMask = 0x07;
inline constexpr std::int64_t kMinimum = 0x01;    // FitRectToRect bit 0: the bound is a minimum
inline constexpr std::int64_t kResize = 0x02;     // bit 1: change the size instead of refusing
inline constexpr std::int64_t kSizeOnly = 0x04;   // bit 2: apply the size by the anchors only
inline constexpr std::int64_t kKeepTop = 0x10;
inline constexpr std::int64_t kKeepBottom = 0x20;
inline constexpr std::int64_t kVerticalFixed = 0x30;
inline constexpr std::int64_t kKeepLeft = 0x40;
inline constexpr std::int64_t kKeepRight = 0x80;
inline constexpr std::int64_t kHorizontalFixed = 0xC0;
}  // namespace rectflags

inline std::int32_t RectWidth(const TRect& r) { return r.Right - r.Left; }
inline std::int32_t RectHeight(const TRect& r) { return r.Bottom - r.Top; }

TRect SwapRectSize(const TRect& r);
// A quarter turn clockwise inside a frame of height H: (x, y) -> (H - y, x).
TRect RotateRectInFrame(const TRect& r, const TRect& frame);
// The inverse for the same frame: (x, y) -> (y, H - x).
TRect UnrotateRectInFrame(const TRect& r, const TRect& frame);

// Brings r's size within the bound (a minimum with bit 0, else a maximum) and
// r into (or over) the bound; true when the size already met the bound.
bool FitRectToRect(TRect& r, const TRect& bound, std::int32_t flags);

// Gives r the ratio aspectWidth : aspectHeight by mode (flags & 7): 0 fit
// inside, 1 width from height, 2 height from width, 3 cover, 4 "nicht
// implementiert"; then applies the size by the anchors. Terms of 0 or less,
// and a result outside the 32-bit range, leave r unchanged.
void ScaleRectToAspect(TRect& r, std::int64_t aspectWidth, std::int64_t aspectHeight, std::int64_t flags);
