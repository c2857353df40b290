// SANE device access for the data source. See device.h.
#include "platform/twaindsm/device.h"

#include "platform/win/dib.h"
#include "platform/win/numtext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace twaindsm {
namespace {

// Reads of at most this many bytes keep a cancel quick.
constexpr SANE_Int kReadChunk = 64 * 1024;
// A driver that keeps answering "no data yet" in blocking mode is broken;
// after this many empty reads in a row the page fails.
constexpr int kMaxEmptyReads = 20000;

// An option whose value we can hold: a known type and a declared size that
// fits what the type needs and kMaxOptionBytes. Others count as absent.
bool UsableSize(const SANE_Option_Descriptor& d)
{
    switch (d.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
        return d.size >= static_cast<SANE_Int>(sizeof(SANE_Word)) && d.size <= kMaxOptionBytes;
    case SANE_TYPE_STRING:
        return d.size > 0 && d.size <= kMaxOptionBytes;
    case SANE_TYPE_BUTTON:
    case SANE_TYPE_GROUP:
        return true;  // no value
    default:
        return false;
    }
}

// The size of an option's value as the driver declares it right now, on the
// SANE thread just before the call: the buffer handed to the driver always
// holds that many bytes. nullopt when the option changed its type or grew
// beyond what we take.
std::optional<std::size_t> ValueBytes(SANE_Handle h, int index, SANE_Value_Type type)
{
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, index);
    if (!d || d->type != type || !UsableSize(*d))
        return std::nullopt;
    return static_cast<std::size_t>(d->size);
}

std::vector<OptionDesc> ReadOptions(SANE_Handle h)
{
    std::vector<OptionDesc> out;
    SANE_Int count = 0;
    const SANE_Option_Descriptor* d0 = sane_get_option_descriptor(h, 0);
    if (!d0 || sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return out;
    // A bogus count must not make us walk forever.
    count = std::clamp<SANE_Int>(count, 1, 4096);
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d || !UsableSize(*d))
            continue;
        OptionDesc o;
        o.index = i;
        o.name = d->name ? d->name : "";
        o.title = d->title ? d->title : "";
        o.type = d->type;
        o.unit = d->unit;
        o.size = d->size;
        o.cap = d->cap;
        o.constraint = d->constraint_type;
        auto num = [&](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w); };
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            o.min = num(d->constraint.range->min);
            o.max = num(d->constraint.range->max);
            o.quant = num(d->constraint.range->quant);
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
            const SANE_Int n = std::clamp<SANE_Int>(d->constraint.word_list[0], 0, 4096);
            for (SANE_Int k = 1; k <= n; ++k)
                o.words.push_back(num(d->constraint.word_list[k]));
        } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            for (int k = 0; d->constraint.string_list[k] && k < 4096; ++k)
                o.strings.emplace_back(d->constraint.string_list[k]);
        }
        out.push_back(std::move(o));
    }
    return out;
}

// How long a backend's reader thread gets to end by itself after a batch.
constexpr std::chrono::milliseconds kReaderEndWait{100};

std::uint8_t Sample(const SaneFrame& f, std::int64_t row, std::int64_t index, int depth)
{
    const auto bpl = static_cast<std::uint64_t>(f.params.bytes_per_line);
    const std::uint64_t base = static_cast<std::uint64_t>(row) * bpl;
    if (depth == 8) {
        const std::uint64_t at = base + static_cast<std::uint64_t>(index);
        return at < f.data.size() ? f.data[at] : 0;
    }
    if (depth == 16) {
        const std::uint64_t at = base + static_cast<std::uint64_t>(index) * 2;
        if (at + 1 >= f.data.size())
            return 0;
        std::uint16_t v;
        std::memcpy(&v, &f.data[at], 2);  // SANE's 16-bit samples are in host order
        return static_cast<std::uint8_t>(v >> 8);
    }
    const std::uint64_t at = base + static_cast<std::uint64_t>(index) / 8;
    if (at >= f.data.size())
        return 0;
    return ((f.data[at] >> (7 - index % 8)) & 1) ? 255 : 0;
}

// Line y (counted from the top) of a 1-bit or 8-bit grey or an interleaved
// 8-bit colour frame into the page, avail bytes of it at most: colour turned
// into blue, green, red on the way; a line cut short keeps the samples that
// came, the rest stays 0.
void PutLine(Page& page, std::int32_t y, const std::uint8_t* in, std::uint64_t avail, SANE_Frame format, int depth)
{
    std::uint8_t* __restrict out = page.rowFromTop(y);
    const std::uint64_t width = static_cast<std::uint64_t>(page.width);
    if (depth == 1) {
        // SANE's 1 is black, as our DIB's colour 1.
        std::memcpy(out, in, std::min<std::uint64_t>((width + 7) / 8, avail));
        return;
    }
    if (format == SANE_FRAME_GRAY) {
        std::memcpy(out, in, std::min<std::uint64_t>(width, avail));
        return;
    }
    const std::uint64_t samples = std::min<std::uint64_t>(width * 3, avail);
    const std::uint64_t n = samples / 3;
    const std::uint8_t* __restrict from = in;
    for (std::uint64_t x = 0; x < n; ++x) {
        out[3 * x] = from[3 * x + 2];
        out[3 * x + 1] = from[3 * x + 1];
        out[3 * x + 2] = from[3 * x];
    }
    for (std::uint64_t c = 0; c < samples % 3; ++c)
        out[3 * n + 2 - c] = from[3 * n + c];
}

}  // namespace

std::optional<Page> MakePage(const std::vector<SaneFrame>& frames, double xDpi, double yDpi)
{
    if (frames.empty())
        return std::nullopt;
    const SANE_Parameters& p = frames[0].params;
    const int depth = p.depth;
    if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0 || (depth != 1 && depth != 8 && depth != 16))
        return std::nullopt;
    const bool threePass = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
    const bool colour = p.format == SANE_FRAME_RGB || threePass;
    if (!colour && p.format != SANE_FRAME_GRAY)
        return std::nullopt;
    const std::int64_t width = p.pixels_per_line;
    const std::uint64_t samplesPerLine = static_cast<std::uint64_t>(width) * (p.format == SANE_FRAME_RGB ? 3 : 1);
    if (static_cast<std::uint64_t>(p.bytes_per_line) < (samplesPerLine * depth + 7) / 8)
        return std::nullopt;
    // A frame that brought no byte at all is no picture, whatever it announced.
    for (const SaneFrame& f : frames)
        if (f.data.empty())
            return std::nullopt;
    std::int64_t height = p.lines;
    if (height < 0)  // a hand scanner tells the height only at the end
        height = static_cast<std::int64_t>(frames[0].data.size() / static_cast<std::uint64_t>(p.bytes_per_line));
    if (height <= 0)
        return std::nullopt;

    const SaneFrame* planes[3] = {nullptr, nullptr, nullptr};
    if (threePass) {
        for (const SaneFrame& f : frames) {
            const int at = f.params.format == SANE_FRAME_RED ? 0 : f.params.format == SANE_FRAME_GREEN ? 1
                                                          : f.params.format == SANE_FRAME_BLUE ? 2 : -1;
            if (at < 0 || f.params.pixels_per_line != p.pixels_per_line || f.params.depth != depth ||
                f.params.bytes_per_line != p.bytes_per_line)
                return std::nullopt;
            planes[at] = &f;
        }
        if (!planes[0] || !planes[1] || !planes[2])
            return std::nullopt;
    }

    Page page;
    page.width = static_cast<std::int32_t>(width);
    page.height = static_cast<std::int32_t>(std::min<std::int64_t>(height, INT32_MAX));
    page.bitsPerPixel = colour ? 24 : (depth == 1 ? 1 : 8);
    page.stride = dib::RowBytes(width, page.bitsPerPixel);
    page.xDpi = xDpi;
    page.yDpi = yDpi;
    // The rows come zero: what a short frame lacks stays 0.
    if (!page.allocate())
        return std::nullopt;

    const SaneFrame& f0 = frames[0];
    for (std::int64_t y = 0; y < page.height; ++y) {
        std::uint8_t* out = page.rowFromTop(static_cast<std::int32_t>(y));
        const std::uint64_t at = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(p.bytes_per_line);
        if (!threePass && (page.bitsPerPixel == 1 || depth == 8)) {
            if (at < f0.data.size())
                PutLine(page, static_cast<std::int32_t>(y), &f0.data[at], f0.data.size() - at, p.format, depth);
        } else if (page.bitsPerPixel == 8) {
            for (std::int64_t x = 0; x < width; ++x)
                out[x] = Sample(f0, y, x, depth);
        } else if (threePass) {
            for (std::int64_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + 2 - c] = Sample(*planes[c], y, x, depth);
        } else {
            for (std::int64_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + 2 - c] = Sample(f0, y, x * 3 + c, depth);
        }
    }
    return page;
}

// ---- PageWriter ------------------------------------------------------------

std::optional<PageWriter> PageWriter::For(const SANE_Parameters& p, double xDpi, double yDpi)
{
    const bool grey = p.format == SANE_FRAME_GRAY && (p.depth == 1 || p.depth == 8);
    const bool rgb = p.format == SANE_FRAME_RGB && p.depth == 8;
    if ((!grey && !rgb) || p.pixels_per_line <= 0 || p.lines <= 0 || p.bytes_per_line <= 0)
        return std::nullopt;
    const std::uint64_t samples = static_cast<std::uint64_t>(p.pixels_per_line) * (rgb ? 3 : 1);
    if (static_cast<std::uint64_t>(p.bytes_per_line) < (samples * static_cast<std::uint64_t>(p.depth) + 7) / 8)
        return std::nullopt;
    PageWriter w;
    w.format_ = p.format;
    w.depth_ = p.depth;
    w.page_.width = p.pixels_per_line;
    w.page_.height = p.lines;
    w.page_.bitsPerPixel = rgb ? 24 : (p.depth == 1 ? 1 : 8);
    w.page_.stride = dib::RowBytes(p.pixels_per_line, w.page_.bitsPerPixel);
    w.page_.xDpi = xDpi;
    w.page_.yDpi = yDpi;
    w.ok_ = w.page_.allocate();
    w.line_.assign(static_cast<std::size_t>(p.bytes_per_line), 0);
    return w;
}

void PageWriter::add(const std::uint8_t* data, std::uint64_t n)
{
    const std::uint64_t bpl = line_.size();
    while (ok_ && n > 0 && y_ < page_.height) {
        if (fill_ == 0 && n >= bpl) {
            PutLine(page_, y_++, data, bpl, format_, depth_);
            data += bpl;
            n -= bpl;
            continue;
        }
        const std::uint64_t take = std::min(n, bpl - fill_);
        std::memcpy(line_.data() + fill_, data, take);
        fill_ += take;
        data += take;
        n -= take;
        if (fill_ == bpl) {
            PutLine(page_, y_++, line_.data(), bpl, format_, depth_);
            fill_ = 0;
        }
    }
}

Page PageWriter::finish()
{
    if (ok_ && fill_ > 0 && y_ < page_.height)
        PutLine(page_, y_, line_.data(), fill_, format_, depth_);
    return std::move(page_);
}

// ---- Page ----------------------------------------------------------------

Page::~Page()
{
    free();
}

Page::Page(Page&& other) noexcept
{
    *this = std::move(other);
}

Page& Page::operator=(Page&& other) noexcept
{
    if (this != &other) {
        free();
        width = other.width;
        height = other.height;
        bitsPerPixel = other.bitsPerPixel;
        stride = other.stride;
        xDpi = other.xDpi;
        yDpi = other.yDpi;
        dib_ = std::exchange(other.dib_, 0);
        pixels_ = std::exchange(other.pixels_, nullptr);
    }
    return *this;
}

void Page::free()
{
    if (dib_) {
        GlobalUnlock(dib_);
        GlobalFree(dib_);
    }
    dib_ = 0;
    pixels_ = nullptr;
}

bool Page::allocate()
{
    free();
    if (width <= 0 || height <= 0 || (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24))
        return false;
    const std::uint32_t colours = bitsPerPixel == 1 ? 2 : bitsPerPixel == 8 ? 256 : 0;
    const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(height);
    const std::uint64_t total = kInfoHeaderSize + 4ull * colours + pixelBytes;
    if (stride < dib::RowBytes(width, bitsPerPixel) || total > dib::kMaxBlockBytes)
        return false;
    const HGLOBAL h = GlobalAlloc(GHND, total);
    auto* p = h ? static_cast<std::uint8_t*>(GlobalLock(h)) : nullptr;
    if (!p) {
        if (h)
            GlobalFree(h);
        return false;
    }
    BITMAPINFOHEADER hd;
    hd.biWidth = width;
    hd.biHeight = height;
    hd.biBitCount = bitsPerPixel;
    hd.biSizeImage = static_cast<std::uint32_t>(pixelBytes);
    hd.biXPelsPerMeter = win::NearestInt32(xDpi * 10000.0 / 254.0).value_or(0);
    hd.biYPelsPerMeter = win::NearestInt32(yDpi * 10000.0 / 254.0).value_or(0);
    hd.biClrUsed = colours;
    dib::PutInfoHeader(p, hd);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // 1 bit: colour 0 white, colour 1 black, as SANE's bits mean.
        const auto v = static_cast<std::uint8_t>(colours == 2 ? (i == 0 ? 255 : 0) : i);
        dib::PutColor(p, i, RGBQUAD{v, v, v, 0});
    }
    dib_ = h;
    pixels_ = p + dib::PixelOffset(hd);
    return true;
}

TDibHandle Page::release()
{
    const TDibHandle h = dib_;
    if (h)
        GlobalUnlock(h);
    dib_ = 0;
    pixels_ = nullptr;
    return h;
}

std::uint8_t* Page::rowFromTop(std::int32_t y) const
{
    return pixels_ + static_cast<std::uint64_t>(height - 1 - y) * stride;
}

void Page::copyRow(std::int32_t y, std::uint8_t* out) const
{
    if (!pixels_ || y < 0 || y >= height) {
        std::memset(out, 0, stride);
        return;
    }
    std::memcpy(out, rowFromTop(y), stride);
    if (bitsPerPixel == 24)
        for (std::int32_t x = 0; x < width; ++x)
            std::swap(out[x * 3], out[x * 3 + 2]);
}

std::unique_ptr<Device> Device::open(const std::string& saneName, SANE_Status& status)
{
    auto opened = SaneThread::instance().call<std::pair<SANE_Status, SANE_Handle>>(
        [saneName]() -> std::pair<SANE_Status, SANE_Handle> {
            SANE_Handle h = nullptr;
            const SANE_Status st = sane_open(saneName.c_str(), &h);
            return {st, st == SANE_STATUS_GOOD ? h : nullptr};
        },
        kDeviceListLimit, true);
    if (!opened) {
        status = SANE_STATUS_IO_ERROR;
        return nullptr;
    }
    status = opened->first;
    if (status != SANE_STATUS_GOOD || !opened->second)
        return nullptr;
    std::unique_ptr<Device> d(new Device);
    d->handle_ = opened->second;
    d->name_ = saneName;
    if (!d->reloadOptions()) {
        status = SANE_STATUS_IO_ERROR;
        return nullptr;
    }
    return d;
}

Device::~Device()
{
    SANE_Handle h = handle_;
    if (h)
        SaneThread::instance().run([h] {
            sane_cancel(h);
            sane_close(h);
        }, kOptionCallLimit, false);
}

bool Device::reloadOptions()
{
    SANE_Handle h = handle_;
    auto opts = SaneThread::instance().call<std::vector<OptionDesc>>([h] { return ReadOptions(h); }, kOptionCallLimit);
    if (!opts)
        return false;
    // Callers hold pointers to descriptors across a set; keep them in place
    // (a device keeps its number of options).
    if (opts->size() == options_.size())
        std::move(opts->begin(), opts->end(), options_.begin());
    else
        options_ = std::move(*opts);
    return true;
}

const OptionDesc* Device::find(const char* name) const
{
    for (const OptionDesc& o : options_)
        if (o.name == name)
            return &o;
    return nullptr;
}

std::optional<double> Device::number(const OptionDesc& o) const
{
    if (!o.numeric() || !o.active() || !(o.cap & SANE_CAP_SOFT_DETECT))
        return std::nullopt;
    SANE_Handle h = handle_;
    const int index = o.index;
    const SANE_Value_Type type = o.type;
    auto v = SaneThread::instance().call<std::optional<double>>(
        [h, index, type]() -> std::optional<double> {
            const auto size = ValueBytes(h, index, type);
            if (!size)
                return std::nullopt;
            std::vector<SANE_Word> buf((*size + sizeof(SANE_Word) - 1) / sizeof(SANE_Word), 0);
            if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
                return std::nullopt;
            return type == SANE_TYPE_FIXED ? SANE_UNFIX(buf[0]) : double(buf[0]);
        },
        kOptionCallLimit);
    return v ? *v : std::nullopt;
}

std::optional<std::string> Device::text(const OptionDesc& o) const
{
    if (o.type != SANE_TYPE_STRING || !o.active() || o.size <= 0 || !(o.cap & SANE_CAP_SOFT_DETECT))
        return std::nullopt;
    SANE_Handle h = handle_;
    const int index = o.index;
    auto v = SaneThread::instance().call<std::optional<std::string>>(
        [h, index]() -> std::optional<std::string> {
            const auto size = ValueBytes(h, index, SANE_TYPE_STRING);
            if (!size)
                return std::nullopt;
            // One byte more than declared, so the text always ends.
            std::vector<char> buf(*size + 1, 0);
            if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
                return std::nullopt;
            buf[*size] = 0;
            return std::string(buf.data());
        },
        kOptionCallLimit);
    return v ? *v : std::nullopt;
}

std::optional<SANE_Parameters> Device::parameters() const
{
    SANE_Handle h = handle_;
    auto p = SaneThread::instance().call<std::optional<SANE_Parameters>>(
        [h]() -> std::optional<SANE_Parameters> {
            SANE_Parameters params{};
            if (sane_get_parameters(h, &params) != SANE_STATUS_GOOD)
                return std::nullopt;
            return params;
        },
        kOptionCallLimit);
    return p ? *p : std::nullopt;
}

SetResult Device::setNumber(const OptionDesc& o, double value)
{
    SetResult r;
    if (!o.numeric() || !o.settable() || !std::isfinite(value))
        return r;
    SANE_Word w = 0;
    if (o.type == SANE_TYPE_FIXED) {
        if (std::fabs(value) > 32767.0)
            return r;
        // SANE_FIX truncates; 9.99999... must become 10, not a step below.
        w = win::NearestInt32(value * 65536.0).value_or(0);
    } else if (o.type == SANE_TYPE_BOOL) {
        w = value != 0 ? SANE_TRUE : SANE_FALSE;
    } else {
        if (std::fabs(value) > 2.0e9)
            return r;
        w = win::NearestInt32(value).value_or(0);
    }
    SANE_Handle h = handle_;
    const int index = o.index;
    const SANE_Value_Type type = o.type;
    auto res = SaneThread::instance().call<std::pair<SANE_Status, SANE_Int>>(
        [h, index, w, type]() -> std::pair<SANE_Status, SANE_Int> {
            const auto size = ValueBytes(h, index, type);
            if (!size)
                return {SANE_STATUS_INVAL, 0};
            // An array option takes the value in every element.
            std::vector<SANE_Word> buf((*size + sizeof(SANE_Word) - 1) / sizeof(SANE_Word), w);
            SANE_Int info = 0;
            const SANE_Status st = sane_control_option(h, index, SANE_ACTION_SET_VALUE, buf.data(), &info);
            if (st == SANE_STATUS_GOOD && buf[0] != w)
                info |= SANE_INFO_INEXACT;
            return {st, info};
        },
        kOptionCallLimit);
    if (!res)
        return r;
    r.status = res->first;
    r.inexact = (res->second & SANE_INFO_INEXACT) != 0;
    reloadOptions();
    return r;
}

SetResult Device::setText(const OptionDesc& o, const std::string& value)
{
    SetResult r;
    if (o.type != SANE_TYPE_STRING || !o.settable() || o.size <= 0 ||
        value.size() >= static_cast<std::size_t>(o.size))
        return r;
    SANE_Handle h = handle_;
    const int index = o.index;
    auto res = SaneThread::instance().call<std::pair<SANE_Status, SANE_Int>>(
        [h, index, value]() -> std::pair<SANE_Status, SANE_Int> {
            const auto size = ValueBytes(h, index, SANE_TYPE_STRING);
            if (!size || value.size() >= *size)
                return {SANE_STATUS_INVAL, 0};
            std::vector<char> buf(*size + 1, 0);
            std::memcpy(buf.data(), value.data(), value.size());
            SANE_Int info = 0;
            const SANE_Status st = sane_control_option(h, index, SANE_ACTION_SET_VALUE, buf.data(), &info);
            return {st, info};
        },
        kOptionCallLimit);
    if (!res)
        return r;
    r.status = res->first;
    r.inexact = (res->second & SANE_INFO_INEXACT) != 0;
    reloadOptions();
    return r;
}

SetResult Device::pressButton(const OptionDesc& o)
{
    SetResult r;
    if (o.type != SANE_TYPE_BUTTON || !o.settable())
        return r;
    SANE_Handle h = handle_;
    const int index = o.index;
    auto st = SaneThread::instance().call<SANE_Status>(
        [h, index] { return sane_control_option(h, index, SANE_ACTION_SET_VALUE, nullptr, nullptr); },
        kOptionCallLimit);
    r.status = st ? *st : SANE_STATUS_IO_ERROR;
    reloadOptions();
    return r;
}

ScanOutcome Device::scanPage(bool pumpEvents)
{
    // A fresh watch per page: the job of an abandoned page keeps its own.
    watch_ = std::make_shared<ScanWatch>(CurrentScanLimits());
    SANE_Handle h = handle_;
    double xDpi = 0, yDpi = 0;
    if (const OptionDesc* res = find("resolution"))
        xDpi = yDpi = number(*res).value_or(0);
    if (const OptionDesc* xr = find("x-resolution"))
        xDpi = number(*xr).value_or(xDpi);
    if (const OptionDesc* yr = find("y-resolution"))
        yDpi = number(*yr).value_or(yDpi);

    struct Result {
        SANE_Status status = SANE_STATUS_GOOD;
        std::vector<SaneFrame> frames;
        std::optional<Page> page;  // a one-frame picture, read straight into its block
    };
    auto watch = watch_;
    auto result = std::make_shared<Result>();
    const bool finished = SaneThread::instance().run(
        [h, watch, result, xDpi, yDpi] {
            for (int frame = 0; frame < 3; ++frame) {
                watch->starting.store(true);
                SANE_Status st = sane_start(h);
                watch->starting.store(false);
                if (st != SANE_STATUS_GOOD) {
                    result->status = st;
                    return;
                }
                SaneFrame f;
                if ((st = sane_get_parameters(h, &f.params)) != SANE_STATUS_GOOD) {
                    result->status = st;
                    return;
                }
                const std::uint64_t bpl = f.params.bytes_per_line > 0 ? std::uint64_t(f.params.bytes_per_line) : 0;
                const std::uint64_t expected = f.params.lines > 0 ? bpl * std::uint64_t(f.params.lines) : 0;
                if (bpl == 0 || expected > dib::kMaxBlockBytes) {
                    result->status = SANE_STATUS_NO_MEM;
                    return;
                }
                // A picture of one frame whose size is known goes line by line
                // into the block the application receives: no second copy.
                std::optional<PageWriter> direct;
                if (frame == 0 && f.params.last_frame && f.params.lines > 0)
                    direct = PageWriter::For(f.params, xDpi, yDpi);
                if (direct && !direct->ok()) {
                    result->status = SANE_STATUS_NO_MEM;
                    return;
                }
                if (!direct)
                    f.data.reserve(expected);
                std::vector<SANE_Byte> chunk(kReadChunk);
                int emptyReads = 0;
                std::uint64_t taken = 0;
                for (;;) {
                    if (watch->cancelled.load()) {
                        result->status = SANE_STATUS_CANCELLED;
                        return;
                    }
                    SANE_Int len = 0;
                    st = sane_read(h, chunk.data(), kReadChunk, &len);
                    if (st == SANE_STATUS_EOF)
                        break;
                    if (st != SANE_STATUS_GOOD) {
                        result->status = st;
                        return;
                    }
                    if (len <= 0) {
                        if (++emptyReads > kMaxEmptyReads) {
                            result->status = SANE_STATUS_IO_ERROR;
                            return;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    emptyReads = 0;
                    len = std::min(len, kReadChunk);
                    // More than announced is the driver's fault; keep what fits.
                    std::uint64_t take = std::uint64_t(len);
                    if (expected && taken + take > expected)
                        take = expected - taken;
                    if (!expected && taken + take > dib::kMaxBlockBytes / 3) {
                        result->status = SANE_STATUS_NO_MEM;
                        return;
                    }
                    if (direct)
                        direct->add(chunk.data(), take);
                    else
                        f.data.insert(f.data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
                    taken += take;
                    watch->progress.fetch_add(std::uint64_t(len));
                }
                if (direct) {
                    // A frame that brought no byte at all is no picture.
                    if (taken == 0) {
                        result->status = SANE_STATUS_IO_ERROR;
                        return;
                    }
                    result->page = direct->finish();
                    return;
                }
                const bool last = f.params.last_frame;
                result->frames.push_back(std::move(f));
                if (last)
                    return;
            }
            result->status = SANE_STATUS_INVAL;  // more than three frames is not a picture we know
        },
        watch->limits.stall, pumpEvents, watch.get());

    ScanOutcome out;
    if (!finished) {
        // Stuck in sane_start or between bytes: give up the page. A cancelled
        // scan whose driver never answered stays a cancel.
        const bool wasCancelled = watch->cancelled.load();
        cancel();
        out.status = wasCancelled ? SANE_STATUS_CANCELLED : SANE_STATUS_IO_ERROR;
        return out;
    }
    // The wait is over, so the job's writes are visible here.
    out.status = result->status;
    if (out.status == SANE_STATUS_GOOD && watch->cancelled.load())
        out.status = SANE_STATUS_CANCELLED;
    if (out.status != SANE_STATUS_GOOD)
        return out;
    out.page = result->page ? std::move(result->page) : MakePage(result->frames, xDpi, yDpi);
    if (!out.page)
        out.status = SANE_STATUS_IO_ERROR;
    return out;
}

void Device::endBatch()
{
    SANE_Handle h = handle_;
    // Many backends read on a thread of their own and end it by force in
    // sane_cancel, at whatever instruction it stands. After the last byte
    // that thread is on its way out; given a moment it ends by itself instead
    // of dying inside the C library with one of its locks held, which would
    // hang the program at its next library load. Nobody waits for the
    // moment: the SANE thread's later jobs (the next scan, the close) queue
    // behind it.
    SaneThread::instance().post([h] {
        std::this_thread::sleep_for(kReaderEndWait);
        sane_cancel(h);
    });
}

void Device::cancel()
{
    watch_->cancelled.store(true);
    // SANE lets sane_cancel run on any thread while another is in sane_read.
    sane_cancel(handle_);
}

}  // namespace twaindsm
