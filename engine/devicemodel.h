// One side of the copy job as a physical device: the scanner bed or the
// printer page. Knows the device's size in 1/100 mm and in device pixels,
// lays the side's pane out in its frame with the device's aspect ratio,
// converts between lengths and pane pixels, keeps the paper formats that fit,
// and paints the frame's rulers.
#pragma once

#include "platform/win/wintypes.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace ui {
class PaintBox;
}

// A paper format that fits, with its entry of PaperFormats.
struct TFormatEntry {
    QString Name;
    int Index = 0;

    friend bool operator==(const TFormatEntry&, const TFormatEntry&) = default;
};

// One tick of a ruler: position along the ruler in frame pixels, length in
// pixels (10 labelled, 4 unit, 2 half unit) and the label number (-1 none).
struct TRulerMark {
    std::int32_t Pos = 0;
    std::int32_t Length = 0;
    std::int32_t Label = -1;

    friend bool operator==(const TRulerMark&, const TRulerMark&) = default;
};

class TBasisInfo {
public:
    TBasisInfo(ui::PaintBox* frame, ui::PaintBox* pane);
    virtual ~TBasisInfo();
    TBasisInfo(const TBasisInfo&) = delete;
    TBasisInfo& operator=(const TBasisInfo&) = delete;

    ui::PaintBox* Frame = nullptr;  // the frame paint box of the side, filling its panel
    ui::PaintBox* Pane = nullptr;   // the side's pane, on the same panel
    bool Landscape = false;         // formats are tested against the device turned by a quarter
    double ScaleX = 0;              // pane pixels per 1/100 mm
    double ScaleY = 0;
    std::vector<TFormatEntry> Formats;  // the free format first, then those that fit
    std::int32_t Units = 2;         // 1/100 mm

    // Device size in 1/100 mm and in device pixels.
    virtual std::int32_t GetWidth() const;
    virtual std::int32_t GetHeight() const;
    virtual std::int32_t GetDeviceWidth() const;
    virtual std::int32_t GetDeviceHeight() const;

    // Lengths to pane pixels, clipped to the pane.
    TRect RectToScreen(const TRect& r) const;
    TRect ClipToPane(const TRect& r) const;
    // Lengths to device pixels, not clipped; 64-bit products inside.
    TRect RectToDevice(const TRect& r) const;
    // Pane pixels to lengths; 0 while a scale is 0.
    std::int32_t ScreenToUnitsX(std::int32_t pixels) const;
    std::int32_t ScreenToUnitsY(std::int32_t pixels) const;

    // Places the pane in the frame, recomputes both scales, refills Formats.
    void Relayout();
    // Paints the frame (the white page for the copy frame, Tag 4) and the
    // rulers on the paint box's canvas.
    void PaintRulers(ui::PaintBox* box) const;

    // Ticks of one ruler. scale: pixels per 1/100 mm; step: 1/100 mm per
    // unit; origin and extent: the pane's edge and size along the ruler;
    // inclusive: ticks may lie on the far edge. No ticks for a scale of 0
    // or less.
    static std::vector<TRulerMark> RulerMarks(double scale, double step, std::int32_t origin, std::int32_t extent,
                                              bool inclusive, bool dense, int interval);
};
