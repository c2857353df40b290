// Printer model. See druckerinfo.h.
//
// Mended against the first version: a printer that reports a resolution of
// 0 (or no sheet) gives the paper-size table's page, else the base model's
// page, instead of sizes of -1 that no layout can use.
#include "engine/druckerinfo.h"

#include "engine/sharedtools.h"
#include "platform/print/printer.h"

#include <array>
#include <limits>

namespace {

// Paper sizes by paper-size code, as published: in 1/1000 inch or 1/100 mm.
struct PaperSize {
    std::int32_t width = 0;  // 0: no entry
    std::int32_t length = 0;
    // Tells which of the two units width and length are held in; paperDimension converts by it.
    bool inches = false;
};

// Codes index the table directly, hence one more element than this for slot 0, which stays empty.
constexpr std::int32_t kLastCode = 68;

// Codes 48 and 49 get no size, so their width stays 0 and paperDimension reports them as missing.
// The table is built at compile time: a listed code above kLastCode would index past the array and
// stop the build, so raise kLastCode first when adding one.
constexpr std::array<PaperSize, kLastCode + 1> makePaperSizes()
{
    std::array<PaperSize, kLastCode + 1> t{};
    const auto in = [&t](std::initializer_list<int> codes, std::int32_t w, std::int32_t l) {
        for (int c : codes)
            t[static_cast<size_t>(c)] = PaperSize{w, l, true};
    };
    const auto mm = [&t](std::initializer_list<int> codes, std::int32_t w, std::int32_t l) {
        for (int c : codes)
            t[static_cast<size_t>(c)] = PaperSize{w, l, false};
    };
    in({1, 2, 18, 54}, 8500, 11000);
    in({3, 17}, 11000, 17000);
    in({4}, 17000, 11000);
    in({5}, 8500, 14000);
    in({6}, 5500, 8500);
    in({7}, 7250, 10500);
    mm({8, 67}, 29700, 42000);
    mm({9, 10, 55}, 21000, 29700);
    mm({11, 61}, 14800, 21000);
    mm({12}, 25000, 35400);
    mm({13, 62}, 18200, 25700);
    in({14, 41}, 8500, 13000);
    mm({15}, 21500, 27500);
    in({16}, 10000, 14000);
    in({19}, 3875, 8875);
    in({20}, 4125, 9500);
    in({21}, 4500, 10375);
    in({22}, 4750, 11000);
    in({23}, 5000, 11500);
    in({24}, 17000, 22000);
    in({25}, 22000, 34000);
    in({26}, 34000, 44000);
    mm({27}, 11000, 22000);
    mm({28}, 16200, 22900);
    mm({29}, 32400, 45800);
    mm({30}, 22900, 32400);
    mm({31}, 11400, 16200);
    mm({32}, 11400, 22900);
    mm({33, 42}, 25000, 35300);
    mm({34}, 17600, 25000);
    mm({35}, 17600, 12500);
    mm({36}, 11000, 23000);
    in({37}, 3875, 7500);
    in({38}, 3625, 6500);
    in({39}, 14875, 11000);
    in({40}, 8500, 12000);
    mm({43}, 10000, 14800);
    in({44}, 9000, 11000);
    in({45}, 10000, 11000);
    in({46}, 15000, 11000);
    mm({47}, 22000, 22000);
    in({50, 56}, 9500, 12000);
    in({51}, 9500, 15000);
    in({52}, 11690, 18000);
    in({53}, 9270, 12690);
    mm({57}, 22700, 35600);
    mm({58}, 30500, 48700);
    in({59}, 8500, 12690);
    mm({60}, 21000, 33000);
    mm({63, 68}, 32200, 44500);
    mm({64}, 17400, 23500);
    mm({65}, 20100, 27600);
    mm({66}, 42000, 59400);
    return t;
}

constexpr std::array<PaperSize, kLastCode + 1> kPaperSizes = makePaperSizes();

// Gives one side of a sheet in 1/100 mm, whichever unit the table holds: code 1 has a width of
// 8500 thousandths of an inch, which makes 21590.
std::int32_t paperDimension(std::int32_t code, bool width)
{
    // pageLength passes the printer's code on as it stands, so the range must be tested before the
    // code indexes the table.
    if (code < 1 || code > kLastCode)
        return -1;
    const PaperSize& p = kPaperSizes[static_cast<size_t>(code)];
    if (p.width == 0)
        return -1;
    const std::int32_t held = width ? p.width : p.length;
    return ConvertLength(held, p.inches ? kUnitThousandthInch : kUnitHundredthMM, kUnitHundredthMM);
}

std::int32_t clampSheets(std::int32_t n)
{
    return n < 1 ? 1 : (n > TDruckerInfo::kMaxSheets ? TDruckerInfo::kMaxSheets : n);
}

// Saturates instead of wrapping, so a poster length too large for 32 bits does not turn negative.
std::int32_t pin32(std::int64_t v)
{
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

// source is kept as a plain pointer and read on later calls, so it must outlive this object.
// Relayout comes last: by then source_ and the modes are set, and virtual size calls reach this
// class's getters.
TDruckerInfo::TDruckerInfo(ui::PaintBox* frame, ui::PaintBox* pane, const print::PrinterSource* source)
    : TBasisInfo(frame, pane), source_(source ? source : &print::Printer::Instance())
{
    ResetPrinterModes();
    Relayout();
}

// Only stores the count. SetOptions therefore sets Poster and both counts first and
// SetPrintableArea after them, whose Relayout then works with the new values.
void TDruckerInfo::SetSheetsAcross(std::int32_t n)
{
    sheetsAcross_ = clampSheets(n);
}

void TDruckerInfo::SetSheetsDown(std::int32_t n)
{
    sheetsDown_ = clampSheets(n);
}

// Does not lay out again; the caller does that, as the constructor does.
void TDruckerInfo::ResetPrinterModes()
{
    Poster = false;
    sheetsAcross_ = 1;
    sheetsDown_ = 1;
    Overlap = 10;
    PrintableArea = false;
}

// Lays out even when value is unchanged, so it also takes up a Poster or sheet count set just
// before.
void TDruckerInfo::SetPrintableArea(bool value)
{
    PrintableArea = value;
    Relayout();
}

// Page length in printer pixels: the whole sheet, the printable area of one sheet, or the
// printable areas of a poster's sheets joined together.
std::int32_t TDruckerInfo::deviceLength(bool across) const
{
    const print::DeviceCaps c = source_->caps();
    if (!PrintableArea)
        return across ? c.PhysicalWidth : c.PhysicalHeight;
    const std::int64_t res = across ? c.HorzRes : c.VertRes;
    if (!Poster)
        return pin32(res);
    const std::int64_t sheets = across ? sheetsAcross_ : sheetsDown_;
    // Neighbouring sheets share Overlap pixels, and n sheets have n - 1 seams: 3 sheets of 4800
    // pixels with an overlap of 10 give 14400 - 20 = 14380. The sum is done in 64 bits and cut to
    // range only at the end.
    return pin32(res * sheets - (sheets - 1) * Overlap);
}

std::int32_t TDruckerInfo::GetDeviceWidth() const
{
    return deviceLength(true);
}

std::int32_t TDruckerInfo::GetDeviceHeight() const
{
    return deviceLength(false);
}

// The printable area is converted from pixels. For the whole sheet the paper-size table goes
// first, then the sheet's pixels, then the base model's page.
std::int32_t TDruckerInfo::pageLength(bool across) const
{
    const print::DeviceCaps c = source_->caps();
    const std::int32_t dpi = across ? c.LogPixelsX : c.LogPixelsY;
    // The qualified calls are needed: a plain GetWidth() would come back to this override and
    // recurse without end.
    const std::int32_t fallback = across ? TBasisInfo::GetWidth() : TBasisInfo::GetHeight();
    if (PrintableArea) {
        const std::int32_t length = PixelsToLength(deviceLength(across), dpi, Units);
        return length > 0 ? length : fallback;
    }
    const std::int32_t f = PixelsToLength(across ? c.PhysicalWidth : c.PhysicalHeight, dpi, Units);

    // In landscape the sheet's width across is the paper's length.
    const print::DevMode dm = source_->devMode();
    // The != works as an exclusive or. Code 9 is 21000 by 29700, so in landscape across picks
    // 29700 and down picks 21000.
    const bool paperWidth = across != (dm.dmOrientation == print::DMORIENT_LANDSCAPE);
    std::int32_t t = (dm.dmFields & print::DM_PAPERSIZE) ? (paperWidth ? PaperWidthBySize(dm.dmPaperSize)
                                                                       : PaperLengthBySize(dm.dmPaperSize))
                                                         : -1;
    const std::uint32_t field = paperWidth ? print::DM_PAPERWIDTH : print::DM_PAPERLENGTH;
    // The driver states paper sizes in 1/10 mm; times 10 makes them comparable with the table,
    // 2100 becoming 21000.
    const std::int32_t d = (dm.dmFields & field) ? (paperWidth ? dm.dmPaperWidth : dm.dmPaperLength) * 10 : -1;
    // When the driver's own size contradicts the table, neither is used and the length from the
    // pixels decides. d serves only as this check and is not returned.
    if (t != -1 && d != -1 && t != d)
        t = -1;
    if (t != -1)
        return t;
    return f > 0 ? f : fallback;
}

std::int32_t TDruckerInfo::GetWidth() const
{
    return pageLength(true);
}

std::int32_t TDruckerInfo::GetHeight() const
{
    return pageLength(false);
}

std::int32_t TDruckerInfo::PhysicalOffsetX() const
{
    return source_->caps().PhysicalOffsetX;
}

std::int32_t TDruckerInfo::PhysicalOffsetY() const
{
    return source_->caps().PhysicalOffsetY;
}

std::int32_t TDruckerInfo::NumColors() const
{
    return source_->caps().NumColors;
}

std::int32_t TDruckerInfo::PaperWidthBySize(std::int32_t code)
{
    return paperDimension(code, true);
}

std::int32_t TDruckerInfo::PaperLengthBySize(std::int32_t code)
{
    return paperDimension(code, false);
}
