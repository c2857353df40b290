// One opened SANE device as the data source sees it: its option descriptors,
// typed option access and the scan of one page. Every SANE call runs on the
// SANE thread (sanethread.h); only cancel() calls SANE from the caller.
#pragma once

#include "platform/twaindsm/sanethread.h"

#include "platform/win/globalmem.h"

#include <sane/sane.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twaindsm {

struct OptionDesc {
    int index = 0;
    std::string name;
    std::string title;
    SANE_Value_Type type = SANE_TYPE_INT;
    SANE_Unit unit = SANE_UNIT_NONE;
    SANE_Int size = 0;
    SANE_Int cap = 0;
    SANE_Constraint_Type constraint = SANE_CONSTRAINT_NONE;
    double min = 0, max = 0, quant = 0;  // range, in the option's unit
    std::vector<double> words;            // word list
    std::vector<std::string> strings;     // string list

    bool active() const { return SANE_OPTION_IS_ACTIVE(cap); }
    bool settable() const { return SANE_OPTION_IS_SETTABLE(cap) && active(); }
    bool numeric() const { return type == SANE_TYPE_INT || type == SANE_TYPE_FIXED || type == SANE_TYPE_BOOL; }
};

struct SetResult {
    SANE_Status status = SANE_STATUS_INVAL;
    bool inexact = false;  // the device took a value of its own
};

// A page as it came from the device, written straight into the picture
// block that the native transfer hands over: a DIB with rows bottom-up, each
// padded to 4 bytes; 1 bit with colour 0 white and 1 black (as SANE's bits
// mean), 8-bit grey with a grey ramp, or 24-bit blue, green, red. The memory
// and file transfers read the same block.
class Page {
public:
    Page() = default;
    ~Page();
    Page(Page&& other) noexcept;
    Page& operator=(Page&& other) noexcept;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 0;  // 1, 8 or 24
    std::uint64_t stride = 0;
    double xDpi = 0, yDpi = 0;

    // A block for these sizes with its header and colour table, the rows
    // zero; false when the size is not sane or the memory is not there.
    bool allocate();
    TDibHandle dib() const { return dib_; }
    // Hands the block over; the page keeps its sizes but no pixels.
    TDibHandle release();
    // Row y counted from the top in the block (stride bytes).
    std::uint8_t* rowFromTop(std::int32_t y) const;
    // Row y counted from the top as a memory transfer sends it: colour in
    // the order red, green, blue.
    void copyRow(std::int32_t y, std::uint8_t* out) const;

private:
    void free();
    TDibHandle dib_ = 0;
    std::uint8_t* pixels_ = nullptr;  // the block stays locked while the page has it
};

struct ScanOutcome {
    SANE_Status status = SANE_STATUS_GOOD;
    std::optional<Page> page;
};

class Device {
public:
    // nullopt with the SANE status when the device cannot be opened.
    static std::unique_ptr<Device> open(const std::string& saneName, SANE_Status& status);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::vector<OptionDesc>& options() const { return options_; }
    const OptionDesc* find(const char* name) const;
    bool reloadOptions();

    std::optional<double> number(const OptionDesc& o) const;
    std::optional<std::string> text(const OptionDesc& o) const;
    // What the device would scan now (sane_get_parameters).
    std::optional<SANE_Parameters> parameters() const;
    SetResult setNumber(const OptionDesc& o, double value);
    SetResult setText(const OptionDesc& o, const std::string& value);
    SetResult pressButton(const OptionDesc& o);

    // Starts the next page and reads it whole. Waits with the event loop
    // running; ends the wait when sane_start overran its limit or no byte
    // arrived for the stall limit (CurrentScanLimits).
    ScanOutcome scanPage(bool pumpEvents);
    // Ends the batch on the device (sane_cancel on the SANE thread).
    void endBatch();
    // From the caller's thread while scanPage waits: stop the scan.
    void cancel();

    const std::string& saneName() const { return name_; }

private:
    Device() = default;
    SANE_Handle handle_ = nullptr;
    std::string name_;
    std::vector<OptionDesc> options_;
    // The scan under way; shared with its job, which may outlive an
    // abandoned wait.
    std::shared_ptr<ScanWatch> watch_ = std::make_shared<ScanWatch>(CurrentScanLimits());
};

// Turns the frames of one SANE image into a Page; nullopt when the frames do
// not describe a picture we can take (the checks of the driver's sizes) or
// the block cannot be had.
struct SaneFrame {
    SANE_Parameters params{};
    std::vector<std::uint8_t> data;
};
std::optional<Page> MakePage(const std::vector<SaneFrame>& frames, double xDpi, double yDpi);

// A one-frame picture of known size (1-bit or 8-bit grey, 8-bit colour)
// written line by line into its page as the bytes arrive, in reads of any
// size: the scan needs no second copy of the page. Lines split between reads
// wait in a line buffer; what a short frame lacks stays 0, bytes beyond the
// last line are dropped.
class PageWriter {
public:
    // Nothing for frames it does not take (MakePage judges those).
    static std::optional<PageWriter> For(const SANE_Parameters& p, double xDpi, double yDpi);
    // False when the page's block could not be had.
    bool ok() const { return ok_; }
    void add(const std::uint8_t* data, std::uint64_t n);
    Page finish();

private:
    PageWriter() = default;
    Page page_;
    SANE_Frame format_ = SANE_FRAME_GRAY;
    int depth_ = 8;
    bool ok_ = false;
    std::vector<std::uint8_t> line_;
    std::uint64_t fill_ = 0;
    std::int32_t y_ = 0;
};

}  // namespace twaindsm
