// Rectangle geometry. See rectgeom.h.
#include "engine/rectgeom.h"

#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"

#include <limits>
#include <optional>

namespace {

// Fits, scales and turns rectangles whose size is Right - Left by Bottom - Top. FitRectToRect and
// ScaleRectToAspect first settle a new width and height. Scaling then leaves the placing to
// applyByAnchors; fitting does so only with kSizeOnly and otherwise shifts the rectangle against
// the bound. The lowest flag bits mean different things to these two, while the anchor bits are
// shared. New coordinates from the anchors are checked here before they are narrowed to 32 bits.
bool fits32(std::int64_t v)
{
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Applies the size w x h to r by the anchors of the flag word; coordinates
// are worked out in 64 bits and r stays as it was when one would not fit.
void applyByAnchors(TRect& r, std::int64_t w, std::int64_t h, std::int64_t flags)
{
    std::int64_t left = r.Left, right = r.Right, top = r.Top, bottom = r.Bottom;
    switch (flags & rectflags::kHorizontalFixed) {
    case 0x00:
        // With no edge held the middle stays: 0 to 100 resized to 51 gives 24 to 75, and -10 to 0
        // resized to 5 gives -7 to -2.
        left = (left + right - w) / 2;  // C++ division truncates toward zero, as div does
        right = left + w;
        break;
    case rectflags::kKeepLeft:
        right = left + w;
        break;
    case rectflags::kKeepRight:
        left = right - w;
        break;
    // Both bits set hold both edges, so w has no effect.
    default:
        break;
    }
    switch (flags & rectflags::kVerticalFixed) {
    case 0x00:
        top = (top + bottom - h) / 2;
        bottom = top + h;
        break;
    case rectflags::kKeepTop:
        bottom = top + h;
        break;
    case rectflags::kKeepBottom:
        top = bottom - h;
        break;
    default:
        break;
    }
    // All four are tested before r is written, so it is never half changed.
    if (!fits32(left) || !fits32(right) || !fits32(top) || !fits32(bottom))
        return;
    r = TRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
              static_cast<std::int32_t>(bottom)};
}

}  // namespace

// The top left corner stays: {10, 20, 110, 70} becomes {10, 20, 60, 120}.
TRect SwapRectSize(const TRect& r)
{
    return TRect{r.Left, r.Top, r.Left + RectHeight(r), r.Top + RectWidth(r)};
}

// The old bottom edge becomes the left one, which keeps Left below Right. In a frame 100 high,
// {10, 20, 40, 70} becomes {30, 10, 80, 40}.
TRect RotateRectInFrame(const TRect& r, const TRect& frame)
{
    const std::int32_t h = RectHeight(frame);
    return TRect{h - r.Bottom, r.Left, h - r.Top, r.Right};
}

// Takes the frame as it was before the turn; its height leads {30, 10, 80, 40} back to {10, 20,
// 40, 70}.
TRect UnrotateRectInFrame(const TRect& r, const TRect& frame)
{
    const std::int32_t h = RectHeight(frame);
    const std::int32_t top = h - r.Right;
    return TRect{r.Top, top, r.Bottom, top + RectWidth(r)};
}

// False has two meanings: without kResize r was refused and left untouched, with it r was resized.
bool FitRectToRect(TRect& r, const TRect& bound, std::int32_t flags)
{
    std::int32_t w = RectWidth(r);
    std::int32_t h = RectHeight(r);
    const std::int32_t bw = RectWidth(bound);
    const std::int32_t bh = RectHeight(bound);
    const bool minimum = (flags & rectflags::kMinimum) != 0;
    const bool resize = (flags & rectflags::kResize) != 0;
    bool met = true;

    const bool widthOff = minimum ? w < bw : w > bw;
    if (widthOff) {
        if (!resize)
            return false;
        w = bw;
        met = false;
    }
    const bool heightOff = minimum ? h < bh : h > bh;
    if (heightOff) {
        if (!resize)
            return false;
        h = bh;
        met = false;
    }

    if (flags & rectflags::kSizeOnly) {
        applyByAnchors(r, w, h, flags);
        return met;
    }

    // A resized r needs no step of its own: being too wide, it crosses at least one edge, and that
    // shift rebuilds the other side from w. With bound 0 to 200, 10 to 310 becomes 0 to 200.
    if (!minimum) {
        if (r.Left < bound.Left) {
            r.Left = bound.Left;
            r.Right = r.Left + w;
        }
        if (r.Right > bound.Right) {
            r.Right = bound.Right;
            r.Left = r.Right - w;
        }
        if (r.Top < bound.Top) {
            r.Top = bound.Top;
            r.Bottom = r.Top + h;
        }
        if (r.Bottom > bound.Bottom) {
            r.Bottom = bound.Bottom;
            r.Top = r.Bottom - h;
        }
    } else {
        // The reverse case: r has to cover the bound, so an edge lying inside it is moved out.
        if (r.Left > bound.Left) {
            r.Left = bound.Left;
            r.Right = r.Left + w;
        }
        if (r.Right < bound.Right) {
            r.Right = bound.Right;
            r.Left = r.Right - w;
        }
        if (r.Top > bound.Top) {
            r.Top = bound.Top;
            r.Bottom = r.Top + h;
        }
        if (r.Bottom < bound.Bottom) {
            r.Bottom = bound.Bottom;
            r.Top = r.Bottom - h;
        }
    }
    return met;
}

void ScaleRectToAspect(TRect& r, std::int64_t aspectWidth, std::int64_t aspectHeight, std::int64_t flags)
{
    const std::int64_t a = aspectWidth;
    const std::int64_t b = aspectHeight;
    std::int64_t w = RectWidth(r);
    std::int64_t h = RectHeight(r);
    const std::int64_t mode = flags & rectflags::kModeMask;

    if (mode == 4) {
        win::MessageBox(nullptr, QStringLiteral("nicht implementiert"), QString(), win::MB_OK);
    } else if (mode <= 3) {
        if (a <= 0 || b <= 0)
            return;
        // The terms are 64-bit, so the products are exact only in 128 bits.
        const __int128 bw = static_cast<__int128>(b) * w;
        // Comparing b * w with a * h compares the two ratios without dividing; a larger bw means r
        // is too wide.
        const __int128 ah = static_cast<__int128>(a) * h;
        auto widthFromHeight = [&] { return win::NearestInt64(static_cast<double>(ah) / static_cast<double>(b)); };
        auto heightFromWidth = [&] { return win::NearestInt64(static_cast<double>(bw) / static_cast<double>(a)); };
        std::optional<std::int64_t> v;
        bool setWidth = false;
        switch (mode) {
        // 200 x 100 at 3:2 gives 400 against 300, so the width shrinks to 150.
        case 0: setWidth = bw >= ah; break;
        case 1: setWidth = true; break;
        case 2: setWidth = false; break;
        // The same rectangle keeps its width here and grows to a height of 133.
        case 3: setWidth = bw < ah; break;
        }
        v = setWidth ? widthFromHeight() : heightFromWidth();
        if (!v || !fits32(*v))
            return;
        (setWidth ? w : h) = *v;
    }
    applyByAnchors(r, w, h, flags);
}
