// The device model of the copy side: the page of the current printer, as the
// whole sheet, its printable area, or a poster of several sheets.
#pragma once

#include "engine/devicemodel.h"

#include <cstdint>

namespace print {
class PrinterSource;
}

class TDruckerInfo : public TBasisInfo {
public:
    // source: the printer read from (nullptr: the program's printer object).
    TDruckerInfo(ui::PaintBox* frame, ui::PaintBox* pane, const print::PrinterSource* source = nullptr);

    static constexpr std::int32_t kMaxSheets = 6;

    bool PrintableArea = false;  // the page is the printable area, not the sheet
    bool Poster = false;         // counts only while PrintableArea is set
    std::int32_t Overlap = 10;   // of neighbouring poster sheets, printer pixels

    // Poster sheets side by side and one below the other; values outside
    // 1 .. 6 are clamped.
    std::int32_t SheetsAcross() const { return sheetsAcross_; }
    std::int32_t SheetsDown() const { return sheetsDown_; }
    void SetSheetsAcross(std::int32_t n);
    void SetSheetsDown(std::int32_t n);

    void ResetPrinterModes();
    void SetPrintableArea(bool value);

    std::int32_t GetWidth() const override;
    std::int32_t GetHeight() const override;
    std::int32_t GetDeviceWidth() const override;
    std::int32_t GetDeviceHeight() const override;
    std::int32_t PhysicalOffsetX() const;
    std::int32_t PhysicalOffsetY() const;
    // 2 for a monochrome printer.
    std::int32_t NumColors() const;

    // Width and length of a paper-size code in 1/100 mm; -1 for a code
    // without an entry.
    static std::int32_t PaperWidthBySize(std::int32_t code);
    static std::int32_t PaperLengthBySize(std::int32_t code);

private:
    std::int32_t pageLength(bool across) const;
    std::int32_t deviceLength(bool across) const;

    const print::PrinterSource* source_;
    std::int32_t sheetsAcross_ = 1;
    std::int32_t sheetsDown_ = 1;
};
