// Device model base. See devicemodel.h.
//
// Mended against the first version: no ruler tick is drawn while a scale is
// 0 or less (the tick loop never ended then), and lengths from pixels are 0
// while a scale is 0.
#include "engine/devicemodel.h"

#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/numtext.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Fits a device's pane into its frame and converts between 1/100 mm and pixels. Relayout takes the
// size from the virtual GetWidth and GetHeight, sets ScaleX and ScaleY and refills Formats. The
// screen conversions and PaintRulers work from those scales, so Relayout has to run first, and
// again after a change of frame size, device size or Landscape.
constexpr std::int32_t kMargin = 25;  // room for the rulers on every side
constexpr std::int32_t kCopyFrameTag = 4;
// A ruler with more ticks than this has a scale too small to show any.
constexpr double kMaxRulerSteps = 100000;

// Nearest integer, pinned to the 32-bit range (for values that are clipped
// afterwards anyway).
std::int32_t nearestPinned(double v)
{
    // NaN needs its own answer: it is not less than 0, so the last line would pin it to the
    // maximum.
    if (std::isnan(v))
        return 0;
    if (const std::optional<std::int32_t> n = win::NearestInt32(v))
        return *n;
    return v < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
}

std::int32_t clampTo(std::int32_t v, std::int32_t hi)
{
    return v < 0 ? 0 : (v > hi ? hi : v);
}

std::int32_t toDevice(std::int32_t v, std::int32_t device, std::int32_t length)
{
    if (length == 0)
        return 0;
    // The division is done in double so that the result is rounded, not truncated: v 10500 on a
    // device of 4960 pixels and length 21000 gives 2480.
    return nearestPinned(static_cast<double>(static_cast<std::int64_t>(v) * device) / length);
}

}  // namespace

TBasisInfo::TBasisInfo(ui::PaintBox* frame, ui::PaintBox* pane) : Frame(frame), Pane(pane) {}

TBasisInfo::~TBasisInfo() = default;

std::int32_t TBasisInfo::GetWidth() const
{
    return 21000;
}

std::int32_t TBasisInfo::GetHeight() const
{
    return 30000;
}

std::int32_t TBasisInfo::GetDeviceWidth() const
{
    // In this base class the device is the pane itself, so RectToDevice yields pane pixels here,
    // and 0 while the scale is 0.
    return nearestPinned(GetWidth() * ScaleX);
}

std::int32_t TBasisInfo::GetDeviceHeight() const
{
    return nearestPinned(GetHeight() * ScaleY);
}

TRect TBasisInfo::RectToScreen(const TRect& r) const
{
    // Each edge is rounded by itself, not the width, so rectangles that share an edge still share
    // it in pixels.
    return ClipToPane(TRect{nearestPinned(r.Left * ScaleX), nearestPinned(r.Top * ScaleY),
                            nearestPinned(r.Right * ScaleX), nearestPinned(r.Bottom * ScaleY)});
}

TRect TBasisInfo::ClipToPane(const TRect& r) const
{
    // Without a pane everything collapses to 0. Coordinates count from the pane's own corner, and
    // a rectangle wholly outside ends up with no area on the border.
    const std::int32_t w = Pane ? Pane->width() : 0;
    const std::int32_t h = Pane ? Pane->height() : 0;
    return TRect{clampTo(r.Left, w), clampTo(r.Top, h), clampTo(r.Right, w), clampTo(r.Bottom, h)};
}

TRect TBasisInfo::RectToDevice(const TRect& r) const
{
    const std::int32_t dw = GetDeviceWidth();
    const std::int32_t dh = GetDeviceHeight();
    const std::int32_t w = GetWidth();
    const std::int32_t h = GetHeight();
    return TRect{toDevice(r.Left, dw, w), toDevice(r.Top, dh, h), toDevice(r.Right, dw, w), toDevice(r.Bottom, dh, h)};
}

std::int32_t TBasisInfo::ScreenToUnitsX(std::int32_t pixels) const
{
    return ScaleX == 0 ? 0 : nearestPinned(pixels / ScaleX);
}

std::int32_t TBasisInfo::ScreenToUnitsY(std::int32_t pixels) const
{
    return ScaleY == 0 ? 0 : nearestPinned(pixels / ScaleY);
}

void TBasisInfo::Relayout()
{
    // Leaves the scales and Formats as they were. isHidden does not count a hidden parent, so a
    // pane on a panel not yet shown is still laid out.
    if (!Frame || !Pane || Frame->isHidden() || Pane->isHidden())
        return;
    const double w = GetWidth();
    const double h = GetHeight();
    const double deviceRatio = w != 0 ? h / w : 1.0;
    const int fw = Frame->width();
    const int fh = Frame->height();
    const double frameRatio = fw != 2 * kMargin ? static_cast<double>(fh - 2 * kMargin) / (fw - 2 * kMargin) : 1.0;

    // A frame without room inside its margins, or a device without area,
    // gives no pane: both scales 0 and the pane stays as it was.
    std::optional<std::int32_t> paneW;
    std::optional<std::int32_t> paneH;
    if (w > 0 && h > 0 && fw > 2 * kMargin && fh > 2 * kMargin) {
        // A frame of 450 x 650 has room for 400 x 600, ratio 1.5. Against a device of 21000 x
        // 30000, ratio 1.43, the width is the limit: paneW is 400 and paneH 30000 / 52.5, rounded
        // to 571.
        if (frameRatio > deviceRatio) {
            paneW = fw - 2 * kMargin;
            paneH = win::NearestInt32(h / (w / *paneW));
        } else {
            paneH = fh - 2 * kMargin;
            paneW = win::NearestInt32(w / (h / *paneH));
        }
    }
    // Taken before the pane moves, so that the frame is repainted only when something changed.
    const QRect paneBefore = Pane->geometry();
    const double scaleXBefore = ScaleX;
    const double scaleYBefore = ScaleY;
    if (paneW && paneH && *paneW > 0 && *paneH > 0) {
        Pane->setGeometry(kMargin, kMargin, *paneW, *paneH);
        // Each scale comes from the rounded pane side, so the device's far edge falls exactly on
        // the pane's edge; the two may differ slightly, as 571 / 30000 and 400 / 21000 do.
        ScaleY = *paneH / h;
        ScaleX = *paneW / w;
    } else {
        ScaleX = 0;
        ScaleY = 0;
    }
    // The rulers measure the pane: they follow every change of it.
    if (Pane->geometry() != paneBefore || ScaleX != scaleXBefore || ScaleY != scaleYBefore)
        Frame->update();

    Formats.clear();
    Formats.push_back(TFormatEntry{PaperFormats[0].name(), 0});
    for (int i = 1; i < kPaperFormatCount; ++i) {
        const TPaperFormat& f = PaperFormats[static_cast<size_t>(i)];
        // A format of 29700 x 21000 fails on a 21000 x 30000 device, but fits with Landscape set.
        // Skipped formats leave gaps, so an entry's place in Formats is not its Index.
        const bool fits = Landscape ? (f.Width <= h && f.Height <= w) : (f.Width <= w && f.Height <= h);
        if (fits)
            Formats.push_back(TFormatEntry{f.name(), i});
    }
}

std::vector<TRulerMark> TBasisInfo::RulerMarks(double scale, double step, std::int32_t origin, std::int32_t extent,
                                               bool inclusive, bool dense, int interval)
{
    std::vector<TRulerMark> marks;
    const double unit = scale * step;  // pixels per unit
    // Written as a negation so that NaN is refused too. An interval below 1 would keep n from
    // advancing and the loop from ending.
    if (!(unit > 0) || !std::isfinite(unit) || interval < 1 || (extent + 2.0) / unit > kMaxRulerSteps)
        return marks;
    const std::int64_t edge = static_cast<std::int64_t>(origin) + extent;
    // The one pixel less puts tick 0 on the outline PaintRulers draws just outside the pane.
    const auto pos = [&](std::int32_t n) { return win::NearestInt32(n * unit + origin - 1); };
    // A position that does not fit 32 bits counts as past the edge, which ends the loops.
    const auto beyond = [&](std::optional<std::int32_t> p) { return !p || (inclusive ? *p > edge : *p >= edge); };

    std::int32_t n = 0;
    for (std::optional<std::int32_t> p = pos(n); !beyond(p); p = pos(n)) {
        marks.push_back(TRulerMark{*p, 10, n});
        if (!dense) {
            n += interval;
            continue;
        }
        // With unit 20, origin 25 and interval 5, the labelled tick is at 24, half ticks follow at
        // 34, 54 and so on, unit ticks at 44 to 104, and the outer loop labels 124.
        for (int i = 1; i <= interval; ++i) {
            const std::optional<std::int32_t> half = win::NearestInt32(unit / 2 + *p);
            if (beyond(half)) {
                // Without this step the outer loop would compute the same position again and never
                // end.
                ++n;
                break;
            }
            marks.push_back(TRulerMark{*half, 2, -1});
            ++n;
            p = pos(n);
            if (beyond(p))
                break;
            if (i < interval)  // the last one is the next labelled tick
                marks.push_back(TRulerMark{*p, 4, -1});
        }
    }
    return marks;
}

void TBasisInfo::PaintRulers(ui::PaintBox* box) const
{
    if (!box || !Pane)
        return;
    // One ruler unit is an inch (25.4 mm) or a centimetre.
    const std::int32_t step = MeasurementUnit == 1 ? 2540 : 1000;
    const std::int32_t left = Pane->x();
    const std::int32_t top = Pane->y();
    const std::int32_t pw = Pane->width();
    const std::int32_t ph = Pane->height();

    box->clearCanvas();
    QPainter p(&box->canvas());
    p.setPen(Qt::black);
    p.setBrush(QColor(192, 192, 192));

    // The white page and its frame cover (left - 1, top - 1) up to, not
    // including, (left + pw + 1, top + ph + 1).
    const QRect page(left - 1, top - 1, pw + 2, ph + 2);
    if (ui::Tag(box) == kCopyFrameTag)
        p.fillRect(page, Qt::white);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a pixel beyond the rectangle's width and height, so it is shrunk to
    // keep the outline within page.
    p.drawRect(page.adjusted(0, 0, -1, -1));

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    p.setFont(font);
    const QColor textColor = box->palette().color(QPalette::WindowText);
    const QFontMetrics fm(font);
    const auto text = [&](std::int32_t x, std::int32_t y, const QString& s) {
        p.setPen(textColor);
        p.drawText(QRect(x, y, fm.horizontalAdvance(s) + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, s);
        p.setPen(Qt::black);
    };
    const auto label = [](std::int32_t n) { return n < 10 ? QStringLiteral(" %1").arg(n) : QString::number(n); };
    // The shared zero is drawn once in the corner; both loops below skip label 0.
    text(left - fm.horizontalAdvance(QStringLiteral("0")) - 8, top - 17, QStringLiteral("0"));

    const double px = step * ScaleX;
    const double py = step * ScaleY;
    const bool dense = py > 5;
    int interval = 10;
    // Both rulers share one interval, so the tighter scale decides. At 19 pixels per unit every
    // fifth unit gets a label, above 30 each one.
    if (px > 5 && py > 5)
        interval = 5;
    if (px > 30 && py > 30)
        interval = 1;

    for (const TRulerMark& m : RulerMarks(ScaleY, step, top, ph, true, dense, interval)) {
        // Ticks grow outward from the page outline and cover exactly Length pixels.
        p.drawLine(left - m.Length - 1, m.Pos, left - 2, m.Pos);
        if (m.Label > 0) {
            const QString s = label(m.Label);
            text(left - 8 - fm.horizontalAdvance(s), m.Pos - 14, s);
        }
    }
    for (const TRulerMark& m : RulerMarks(ScaleX, step, left, pw, false, dense, interval)) {
        p.drawLine(m.Pos, top - m.Length - 1, m.Pos, top - 2);
        if (m.Label > 0) {
            const QString s = label(m.Label);
            text(m.Pos - 3 - fm.horizontalAdvance(s), top - 17, s);
        }
    }
}
