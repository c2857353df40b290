// The data source over a SANE device. See source.h.
//
// State rules follow the TWAIN 1.x state tables: capabilities are read in
// states 4 to 7 and changed only in state 4; the image layout likewise; a
// transfer needs state 6 (a memory transfer continues in 7); MSG_ENDXFER in
// states 6 and 7 always succeeds. Everything out of turn is TWCC_SEQERROR.
// On every failure the caller's structure is left as it was.
#include "platform/twaindsm/source.h"

#include "platform/twaindsm/dialogs.h"
#include "platform/win/dib.h"
#include "platform/win/numtext.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLoggingCategory>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcSource, "tessolan.twaindsm.source", QtWarningMsg)

namespace twaindsm {

struct Source::CapInfo {
    TW_UINT16 itemType = TWTY_UINT16;
    TW_UINT16 container = TWON_ONEVALUE;
    std::vector<double> items;  // enumeration and array
    std::size_t current = 0, deflt = 0;
    double min = 0, max = 0, step = 0;  // range
    double currentValue = 0, defaultValue = 0;
    bool readOnly = false;
};

namespace {

// Bytes of one item in a container.
std::size_t ItemWidth(TW_UINT16 type)
{
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    default:
        return 4;
    }
}

TW_UINT32 EncodeItem(TW_UINT16 type, double v)
{
    switch (type) {
    case TWTY_FIX32: {
        const TW_FIX32 f = ToFix32(v);
        return TW_UINT32(f.Frac) << 16 | TW_UINT16(f.Whole);
    }
    case TWTY_BOOL:
        return v != 0 ? 1 : 0;
    case TWTY_INT16:
        return TW_UINT16(TW_INT16(std::clamp(v, -32768.0, 32767.0)));
    default:
        return TW_UINT16(std::clamp(v, 0.0, 65535.0));
    }
}

void PutItem(std::uint8_t* at, TW_UINT16 type, double v)
{
    const TW_UINT32 raw = EncodeItem(type, v);
    std::memcpy(at, &raw, ItemWidth(type));
}

HGLOBAL MakeContainer(std::size_t bytes, std::uint8_t** out)
{
    const HGLOBAL h = GlobalAlloc(GHND, bytes);
    *out = h ? static_cast<std::uint8_t*>(GlobalLock(h)) : nullptr;
    return h;
}

void Put16(std::uint8_t* at, TW_UINT16 v) { std::memcpy(at, &v, 2); }
void Put32(std::uint8_t* at, TW_UINT32 v) { std::memcpy(at, &v, 4); }

HGLOBAL OneValue(TW_UINT16 type, double v)
{
    std::uint8_t* p = nullptr;
    const HGLOBAL h = MakeContainer(sizeof(TW_ONEVALUE), &p);
    if (!p)
        return 0;
    Put16(p, type);
    PutItem(p + 2, type, v);
    GlobalUnlock(h);
    return h;
}

bool Near(double a, double b) { return std::fabs(a - b) < 0.001; }

// Values a source's SANE driver names differently.
bool Contains(const std::string& text, const char* word)
{
    const QString t = QString::fromStdString(text);
    return t.contains(QLatin1String(word), Qt::CaseInsensitive);
}

TW_UINT16 ConditionOf(SANE_Status st)
{
    switch (st) {
    case SANE_STATUS_GOOD:
        return TWCC_SUCCESS;
    case SANE_STATUS_JAMMED:
        return TWCC_PAPERJAM;
    case SANE_STATUS_COVER_OPEN:
    case SANE_STATUS_DEVICE_BUSY:
        return TWCC_CHECKDEVICEONLINE;
    case SANE_STATUS_NO_MEM:
        return TWCC_LOWMEMORY;
    case SANE_STATUS_ACCESS_DENIED:
        return TWCC_DENIED;
    case SANE_STATUS_INVAL:
        return TWCC_BADVALUE;
    default:  // no documents, I/O error, unsupported: the device could not do it
        return TWCC_OPERATIONERROR;
    }
}

constexpr double kMmPerInch = 25.4;
// Memory transfer buffers: whole rows, about this many bytes.
constexpr std::uint64_t kPreferredBuffer = 64 * 1024;

}  // namespace

TW_FIX32 ToFix32(double v)
{
    const double clamped = std::isfinite(v) ? std::clamp(v, -32768.0, 32767.0 + 65535.0 / 65536.0) : 0.0;
    const std::int32_t raw = win::NearestInt32(clamped * 65536.0).value_or(0);
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(raw >> 16);
    f.Frac = static_cast<TW_UINT16>(raw & 0xffff);
    return f;
}

double FromFix32(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

TDibHandle PageToDib(const Page& page)
{
    const std::uint32_t colours = page.bitsPerPixel == 1 ? 2 : page.bitsPerPixel == 8 ? 256 : 0;
    const std::int32_t xppm = win::NearestInt32(page.xDpi * 10000.0 / 254.0).value_or(0);
    const std::int32_t yppm = win::NearestInt32(page.yDpi * 10000.0 / 254.0).value_or(0);
    const std::uint64_t pixelBytes = page.stride * static_cast<std::uint64_t>(page.height);
    const std::uint64_t total = kInfoHeaderSize + 4ull * colours + pixelBytes;
    if (total > dib::kMaxBlockBytes || page.rows.size() < pixelBytes)
        return 0;
    const HGLOBAL h = GlobalAlloc(GHND, total);
    auto* p = h ? static_cast<std::uint8_t*>(GlobalLock(h)) : nullptr;
    if (!p) {
        if (h)
            GlobalFree(h);
        return 0;
    }
    BITMAPINFOHEADER hd;
    hd.biWidth = page.width;
    hd.biHeight = page.height;
    hd.biBitCount = page.bitsPerPixel;
    hd.biSizeImage = static_cast<std::uint32_t>(pixelBytes);
    hd.biXPelsPerMeter = xppm;
    hd.biYPelsPerMeter = yppm;
    hd.biClrUsed = colours;
    dib::PutInfoHeader(p, hd);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // 1 bit: colour 0 white, colour 1 black, as SANE's bits mean.
        const auto v = static_cast<std::uint8_t>(colours == 2 ? (i == 0 ? 255 : 0) : i);
        dib::PutColor(p, i, RGBQUAD{v, v, v, 0});
    }
    std::uint8_t* pixels = p + kInfoHeaderSize + 4ull * colours;
    for (std::int32_t y = 0; y < page.height; ++y) {
        const std::uint8_t* src = page.rows.data() + static_cast<std::uint64_t>(y) * page.stride;
        std::uint8_t* dst = pixels + static_cast<std::uint64_t>(page.height - 1 - y) * page.stride;
        std::memcpy(dst, src, page.stride);
        if (page.bitsPerPixel == 24)
            for (std::int32_t x = 0; x < page.width; ++x)
                std::swap(dst[x * 3], dst[x * 3 + 2]);
    }
    GlobalUnlock(h);
    return h;
}

Source::Source(std::unique_ptr<Device> device, const TW_IDENTITY& identity)
    : device_(std::move(device))
    , identity_(identity)
{
    defaultPixelType_ = currentPixelType();
    if (const OptionDesc* o = device_->find("resolution"))
        defaultResolution_ = device_->number(*o);
    if (const OptionDesc* o = device_->find("brightness"))
        defaultBrightness_ = device_->number(*o);
    if (const OptionDesc* o = device_->find("contrast"))
        defaultContrast_ = device_->number(*o);
    defaultFeeder_ = feederEnabled();
}

Source::~Source()
{
    if (ui_)
        delete ui_.data();
}

TW_UINT16 Source::fail(TW_UINT16 cc)
{
    condition_ = cc;
    return TWRC_FAILURE;
}

void Source::requestTransfer()
{
    if (state_ == 5)
        pendingMessage_ = MSG_XFERREADY;
}

void Source::requestClose()
{
    if (state_ >= 5)
        pendingMessage_ = MSG_CLOSEDSREQ;
}

TW_UINT16 Source::dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // DAT_STATUS reports the code of the call before and then clears it.
    if (dg == DG_CONTROL && dat == DAT_STATUS) {
        if (msg != MSG_GET)
            return fail(TWCC_BADPROTOCOL);
        if (!data)
            return fail(TWCC_BADVALUE);
        auto* st = static_cast<TW_STATUS*>(data);
        st->ConditionCode = condition_;
        st->Reserved = 0;
        condition_ = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    condition_ = TWCC_SUCCESS;
    if (!data && !(dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER))
        return fail(TWCC_BADVALUE);
    if (dg == DG_CONTROL) {
        switch (dat) {
        case DAT_CAPABILITY:
            return capability(msg, static_cast<TW_CAPABILITY*>(data));
        case DAT_USERINTERFACE:
            return userInterface(msg, static_cast<TW_USERINTERFACE*>(data));
        case DAT_EVENT:
            if (msg != MSG_PROCESSEVENT)
                return fail(TWCC_BADPROTOCOL);
            return processEvent(static_cast<TW_EVENT*>(data));
        case DAT_PENDINGXFERS:
            return pendingXfers(msg, static_cast<TW_PENDINGXFERS*>(data));
        case DAT_SETUPMEMXFER:
            if (msg != MSG_GET)
                return fail(TWCC_BADPROTOCOL);
            if (state_ < 4 || state_ > 6)
                return fail(TWCC_SEQERROR);
            return setupMem(static_cast<TW_SETUPMEMXFER*>(data));
        case DAT_SETUPFILEXFER:
            return setupFile(msg, static_cast<TW_SETUPFILEXFER*>(data));
        case DAT_XFERGROUP:
            if (msg != MSG_GET)
                return fail(TWCC_BADPROTOCOL);
            *static_cast<TW_UINT32*>(data) = DG_IMAGE;
            return TWRC_SUCCESS;
        default:
            return fail(TWCC_BADPROTOCOL);
        }
    }
    if (dg == DG_IMAGE) {
        switch (dat) {
        case DAT_IMAGELAYOUT:
            return imageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
        case DAT_IMAGEINFO:
            if (msg != MSG_GET)
                return fail(TWCC_BADPROTOCOL);
            return imageInfo(static_cast<TW_IMAGEINFO*>(data));
        case DAT_IMAGENATIVEXFER:
            if (msg != MSG_GET)
                return fail(TWCC_BADPROTOCOL);
            return nativeXfer(static_cast<TW_HANDLE*>(data));
        case DAT_IMAGEMEMXFER:
            if (msg != MSG_GET)
                return fail(TWCC_BADPROTOCOL);
            return memXfer(static_cast<TW_IMAGEMEMXFER*>(data));
        case DAT_IMAGEFILEXFER:
            if (msg != MSG_GET)
                return fail(TWCC_BADPROTOCOL);
            return fileXfer();
        case DAT_PALETTE8:
            // No palette pixel type is offered, so there is never a palette.
            if (msg != MSG_GET && msg != MSG_GETDEFAULT && msg != MSG_RESET && msg != MSG_SET)
                return fail(TWCC_BADPROTOCOL);
            return fail(TWCC_CAPUNSUPPORTED);
        default:
            return fail(TWCC_BADPROTOCOL);
        }
    }
    return fail(TWCC_BADPROTOCOL);
}

// ---- Capabilities --------------------------------------------------------

double Source::unitsPerInch() const
{
    switch (units_) {
    case TWUN_CENTIMETERS:
        return 2.54;
    case TWUN_PICAS:
        return 6;
    case TWUN_POINTS:
        return 72;
    case TWUN_TWIPS:
        return 1440;
    default:
        return 1;
    }
}

double Source::toUnits(double mm) const { return mm / kMmPerInch * unitsPerInch(); }

const OptionDesc* Source::feederOption(std::string* feeder, std::string* flatbed) const
{
    const OptionDesc* o = device_->find("source");
    if (!o || o->type != SANE_TYPE_STRING || o->strings.empty())
        return nullptr;
    std::string f, b;
    for (const std::string& s : o->strings) {
        const bool isFeeder = Contains(s, "feeder") || Contains(s, "ADF");
        if (isFeeder && f.empty())
            f = s;
        else if (!isFeeder && b.empty())
            b = s;
    }
    if (f.empty())
        return nullptr;
    if (feeder)
        *feeder = f;
    if (flatbed)
        *flatbed = b;
    return o;
}

bool Source::feederEnabled() const
{
    std::string feeder;
    const OptionDesc* o = feederOption(&feeder, nullptr);
    return o && device_->text(*o).value_or("") == feeder;
}

std::vector<int> Source::pixelTypes() const
{
    std::vector<int> out;
    const OptionDesc* mode = device_->find("mode");
    const OptionDesc* depth = device_->find("depth");
    auto hasDepth = [&](double d) {
        return !depth || depth->words.empty() || std::find(depth->words.begin(), depth->words.end(), d) != depth->words.end();
    };
    bool lineart = false, gray = false, colour = false;
    if (mode)
        for (const std::string& m : mode->strings) {
            lineart |= Contains(m, "lineart") || Contains(m, "binary");
            gray |= Contains(m, "gray") || Contains(m, "grey");
            colour |= Contains(m, "color") || Contains(m, "colour");
        }
    else
        gray = true;
    if (lineart || (gray && depth && !depth->words.empty() && hasDepth(1)))
        out.push_back(TWPT_BW);
    if (gray && hasDepth(8))
        out.push_back(TWPT_GRAY);
    if (colour && hasDepth(8))
        out.push_back(TWPT_RGB);
    return out;
}

int Source::currentPixelType() const
{
    const OptionDesc* mode = device_->find("mode");
    const OptionDesc* depth = device_->find("depth");
    const std::string m = mode ? device_->text(*mode).value_or("") : std::string();
    const double d = depth ? device_->number(*depth).value_or(8) : 8;
    if (Contains(m, "lineart") || Contains(m, "binary"))
        return TWPT_BW;
    if (Contains(m, "color") || Contains(m, "colour"))
        return TWPT_RGB;
    return d == 1 ? TWPT_BW : TWPT_GRAY;
}

std::optional<Source::CapInfo> Source::describe(TW_UINT16 cap) const
{
    CapInfo c;
    auto boolean = [&](bool current, bool deflt, bool readOnly) {
        c.itemType = TWTY_BOOL;
        c.container = TWON_ONEVALUE;
        c.currentValue = current;
        c.defaultValue = deflt;
        c.readOnly = readOnly;
        return c;
    };
    auto enumeration = [&](std::vector<double> items, double current, double deflt) {
        c.itemType = TWTY_UINT16;
        c.container = TWON_ENUMERATION;
        c.items = std::move(items);
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            if (c.items[i] == current)
                c.current = i;
            if (c.items[i] == deflt)
                c.deflt = i;
        }
        c.currentValue = current;
        c.defaultValue = deflt;
        return c;
    };
    auto fixOne = [&](double v) {
        c.itemType = TWTY_FIX32;
        c.container = TWON_ONEVALUE;
        c.currentValue = c.defaultValue = v;
        c.readOnly = true;
        return c;
    };
    auto geometryMax = [&](const char* name) -> std::optional<double> {
        const OptionDesc* o = device_->find(name);
        if (!o || o->unit != SANE_UNIT_MM || o->constraint != SANE_CONSTRAINT_RANGE)
            return std::nullopt;
        return toUnits(o->max);
    };
    auto maxResolution = [&]() -> std::optional<double> {
        const OptionDesc* o = device_->find("resolution");
        if (!o)
            return std::nullopt;
        if (o->constraint == SANE_CONSTRAINT_RANGE)
            return o->max;
        if (!o->words.empty())
            return *std::max_element(o->words.begin(), o->words.end());
        return std::nullopt;
    };

    switch (cap) {
    case CAP_XFERCOUNT:
        c.itemType = TWTY_INT16;
        c.currentValue = xferCount_;
        c.defaultValue = -1;
        return c;
    case ICAP_COMPRESSION:
        return enumeration({TWCP_NONE}, TWCP_NONE, TWCP_NONE);
    case ICAP_PIXELTYPE: {
        std::vector<double> types;
        for (int t : pixelTypes())
            types.push_back(t);
        if (types.empty())
            return std::nullopt;
        return enumeration(types, currentPixelType(), defaultPixelType_);
    }
    case ICAP_UNITS:
        return enumeration({TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PICAS, TWUN_POINTS, TWUN_TWIPS}, units_, TWUN_INCHES);
    case ICAP_XFERMECH:
        return enumeration({TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, xferMech_, TWSX_NATIVE);
    case ICAP_IMAGEFILEFORMAT:
        return enumeration({TWFF_BMP}, TWFF_BMP, TWFF_BMP);
    case ICAP_PIXELFLAVOR:
        c = enumeration({TWPF_VANILLA}, TWPF_VANILLA, TWPF_VANILLA);
        c.container = TWON_ONEVALUE;
        c.readOnly = true;
        return c;
    case CAP_FEEDERENABLED:
        if (!feederOption(nullptr, nullptr))
            return std::nullopt;
        return boolean(feederEnabled(), defaultFeeder_, false);
    case CAP_AUTOFEED:
        if (!feederOption(nullptr, nullptr))
            return std::nullopt;
        return boolean(autoFeed_, true, false);
    case CAP_INDICATORS:
        return boolean(indicators_, true, false);
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEONLINE:
        return boolean(true, true, true);
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: {
        const auto v = geometryMax(cap == ICAP_PHYSICALWIDTH ? "br-x" : "br-y");
        if (!v)
            return std::nullopt;
        return fixOne(*v);
    }
    case ICAP_XNATIVERESOLUTION:
    case ICAP_YNATIVERESOLUTION: {
        const auto v = maxResolution();
        if (!v)
            return std::nullopt;
        return fixOne(resolutionPerUnit(*v));
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        const OptionDesc* o = device_->find("resolution");
        if (!o || !o->numeric())
            return std::nullopt;
        const double cur = resolutionPerUnit(device_->number(*o).value_or(0));
        const double def = resolutionPerUnit(defaultResolution_.value_or(0));
        c.itemType = TWTY_FIX32;
        c.currentValue = cur;
        c.defaultValue = def;
        if (o->constraint == SANE_CONSTRAINT_RANGE) {
            c.container = TWON_RANGE;
            c.min = resolutionPerUnit(o->min);
            c.max = resolutionPerUnit(o->max);
            c.step = resolutionPerUnit(o->quant > 0 ? o->quant : 1);
        } else if (!o->words.empty()) {
            c.container = TWON_ENUMERATION;
            for (double w : o->words)
                c.items.push_back(resolutionPerUnit(w));
            for (std::size_t i = 0; i < c.items.size(); ++i) {
                if (Near(c.items[i], cur))
                    c.current = i;
                if (Near(c.items[i], def))
                    c.deflt = i;
            }
        }
        return c;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST: {
        const OptionDesc* o = device_->find(cap == ICAP_BRIGHTNESS ? "brightness" : "contrast");
        if (!o || !o->numeric() || o->constraint != SANE_CONSTRAINT_RANGE || o->max <= o->min)
            return std::nullopt;
        // TWAIN's -1000 .. 1000 spread over the driver's range.
        auto toTwain = [&](double v) { return (v - o->min) / (o->max - o->min) * 2000.0 - 1000.0; };
        c.itemType = TWTY_FIX32;
        c.container = TWON_RANGE;
        c.min = -1000;
        c.max = 1000;
        c.step = o->quant > 0 ? o->quant / (o->max - o->min) * 2000.0 : 1;
        c.currentValue = toTwain(device_->number(*o).value_or(o->min));
        c.defaultValue = toTwain((cap == ICAP_BRIGHTNESS ? defaultBrightness_ : defaultContrast_).value_or(o->min));
        return c;
    }
    case CAP_SUPPORTEDCAPS: {
        c.itemType = TWTY_UINT16;
        c.container = TWON_ARRAY;
        c.readOnly = true;
        for (TW_UINT16 k : {CAP_XFERCOUNT, ICAP_COMPRESSION, ICAP_PIXELTYPE, ICAP_UNITS, ICAP_XFERMECH,
                            ICAP_IMAGEFILEFORMAT, ICAP_PIXELFLAVOR, CAP_FEEDERENABLED, CAP_AUTOFEED, CAP_INDICATORS,
                            CAP_UICONTROLLABLE, CAP_DEVICEONLINE, ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT,
                            ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
                            ICAP_BRIGHTNESS, ICAP_CONTRAST})
            if (k != CAP_SUPPORTEDCAPS && describe(k))
                c.items.push_back(k);
        c.items.insert(c.items.begin(), CAP_SUPPORTEDCAPS);
        return c;
    }
    default:
        return std::nullopt;
    }
}

TW_UINT16 Source::setCap(TW_UINT16 cap, double v)
{
    auto snapSet = [&](const OptionDesc& o, double value) -> TW_UINT16 {
        double snapped = value;
        if (o.constraint == SANE_CONSTRAINT_RANGE) {
            if (value < o.min - 0.001 || value > o.max + 0.001)
                return fail(TWCC_BADVALUE);
            if (o.quant > 0)
                snapped = o.min + std::nearbyint((value - o.min) / o.quant) * o.quant;
            snapped = std::clamp(snapped, o.min, o.max);
        } else if (!o.words.empty()) {
            const double lo = *std::min_element(o.words.begin(), o.words.end());
            const double hi = *std::max_element(o.words.begin(), o.words.end());
            if (value < lo - 0.001 || value > hi + 0.001)
                return fail(TWCC_BADVALUE);
            snapped = *std::min_element(o.words.begin(), o.words.end(), [&](double a, double b) {
                return std::fabs(a - value) < std::fabs(b - value);
            });
        }
        if (o.type == SANE_TYPE_INT)
            snapped = std::nearbyint(snapped);
        const std::string name = o.name;
        const SetResult r = device_->setNumber(o, snapped);
        const OptionDesc* after = device_->find(name.c_str());
        const double actual = after ? device_->number(*after).value_or(snapped) : snapped;
        qCDebug(lcSource) << "set" << o.name.c_str() << value << "->" << actual << "status" << r.status;
        if (r.status != SANE_STATUS_GOOD)
            return fail(ConditionOf(r.status));
        return (r.inexact || !Near(actual, value)) ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
    };

    switch (cap) {
    case CAP_XFERCOUNT:
        if (v == 0 || v < -1 || v > 32767 || v != std::floor(v))
            return fail(TWCC_BADVALUE);
        xferCount_ = static_cast<TW_INT16>(v);
        return TWRC_SUCCESS;
    case ICAP_COMPRESSION:
        return v == TWCP_NONE ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    case ICAP_IMAGEFILEFORMAT:
        return v == TWFF_BMP ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    case ICAP_XFERMECH:
        if (v != TWSX_NATIVE && v != TWSX_FILE && v != TWSX_MEMORY)
            return fail(TWCC_BADVALUE);
        xferMech_ = static_cast<TW_UINT16>(v);
        return TWRC_SUCCESS;
    case ICAP_UNITS:
        if (v != TWUN_INCHES && v != TWUN_CENTIMETERS && v != TWUN_PICAS && v != TWUN_POINTS && v != TWUN_TWIPS)
            return fail(TWCC_BADVALUE);
        units_ = static_cast<TW_UINT16>(v);
        return TWRC_SUCCESS;
    case CAP_INDICATORS:
        indicators_ = v != 0;
        return TWRC_SUCCESS;
    case CAP_AUTOFEED:
        autoFeed_ = v != 0;
        return TWRC_SUCCESS;
    case CAP_FEEDERENABLED: {
        // Either the feeder is switched as asked or the call fails: a
        // feeder setting is never answered with a value of our own.
        std::string feeder, flatbed;
        const OptionDesc* o = feederOption(&feeder, &flatbed);
        const std::string want = v != 0 ? feeder : flatbed;
        if (want.empty())
            return fail(TWCC_BADVALUE);
        const SetResult r = device_->setText(*o, want);
        if (r.status != SANE_STATUS_GOOD)
            return fail(ConditionOf(r.status));
        return feederEnabled() == (v != 0) ? TWRC_SUCCESS : fail(TWCC_OPERATIONERROR);
    }
    case ICAP_PIXELTYPE: {
        const std::vector<int> offered = pixelTypes();
        if (std::find(offered.begin(), offered.end(), static_cast<int>(v)) == offered.end())
            return fail(TWCC_BADVALUE);
        const OptionDesc* mode = device_->find("mode");
        std::string wanted;
        bool bwAsGray = false;  // no line-art mode: grey at 1 bit
        if (mode) {
            for (const std::string& m : mode->strings) {
                const bool lineart = Contains(m, "lineart") || Contains(m, "binary");
                const bool gray = Contains(m, "gray") || Contains(m, "grey");
                const bool colour = Contains(m, "color") || Contains(m, "colour");
                if ((v == TWPT_RGB && colour) || (v == TWPT_GRAY && gray) || (v == TWPT_BW && lineart)) {
                    wanted = m;
                    break;
                }
            }
            if (wanted.empty() && v == TWPT_BW)
                for (const std::string& m : mode->strings)
                    if (Contains(m, "gray") || Contains(m, "grey")) {
                        wanted = m;
                        bwAsGray = true;
                        break;
                    }
            const SetResult r = device_->setText(*mode, wanted);
            if (r.status != SANE_STATUS_GOOD)
                return fail(ConditionOf(r.status));
        }
        if (const OptionDesc* d = device_->find("depth"); d && d->settable() && (v != TWPT_BW || bwAsGray || !mode)) {
            const SetResult r = device_->setNumber(*d, v == TWPT_BW ? 1 : 8);
            if (r.status != SANE_STATUS_GOOD)
                return fail(ConditionOf(r.status));
        }
        return currentPixelType() == static_cast<int>(v) ? TWRC_SUCCESS : fail(TWCC_OPERATIONERROR);
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        // One SANE resolution serves both directions.
        const OptionDesc* o = device_->find("resolution");
        if (!o || !o->settable())
            return fail(TWCC_CAPBADOPERATION);
        return snapSet(*o, v * unitsPerInch());
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST: {
        const OptionDesc* o = device_->find(cap == ICAP_BRIGHTNESS ? "brightness" : "contrast");
        if (!o || !o->settable())
            return fail(TWCC_CAPBADOPERATION);
        if (v < -1000.001 || v > 1000.001)
            return fail(TWCC_BADVALUE);
        const double sane = o->min + (v + 1000.0) / 2000.0 * (o->max - o->min);
        const TW_UINT16 rc = snapSet(*o, sane);
        return rc;
    }
    default:
        return fail(TWCC_CAPBADOPERATION);
    }
}

TW_UINT16 Source::capability(TW_UINT16 msg, TW_CAPABILITY* cap)
{
    const bool get = msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT;
    if (!get && msg != MSG_SET && msg != MSG_RESET)
        return fail(TWCC_BADPROTOCOL);
    if (state_ < 4 || (!get && state_ != 4))
        return fail(TWCC_SEQERROR);
    const auto info = describe(cap->Cap);
    if (!info)
        return fail(TWCC_CAPUNSUPPORTED);

    if (msg == MSG_SET) {
        if (info->readOnly)
            return fail(TWCC_CAPBADOPERATION);
        if (cap->ConType != TWON_ONEVALUE || !cap->hContainer)
            return fail(TWCC_BADVALUE);
        const std::size_t size = GlobalSize(cap->hContainer);
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer));
        if (!p || size < sizeof(TW_ONEVALUE)) {
            if (p)
                GlobalUnlock(cap->hContainer);
            return fail(TWCC_BADVALUE);
        }
        TW_UINT16 type;
        TW_UINT32 raw;
        std::memcpy(&type, p, 2);
        std::memcpy(&raw, p + 2, 4);
        GlobalUnlock(cap->hContainer);
        double value = 0;
        switch (type) {
        case TWTY_FIX32:
            value = FromFix32(TW_FIX32{TW_INT16(raw & 0xffff), TW_UINT16(raw >> 16)});
            break;
        case TWTY_INT16:
            value = TW_INT16(raw & 0xffff);
            break;
        case TWTY_UINT16:
            value = TW_UINT16(raw & 0xffff);
            break;
        case TWTY_BOOL:
            value = (raw & 0xffff) != 0;
            break;
        case TWTY_INT32:
            value = static_cast<TW_INT32>(raw);
            break;
        case TWTY_UINT32:
            value = raw;
            break;
        default:
            return fail(TWCC_BADVALUE);
        }
        // The item must fit what the capability holds.
        if (info->itemType == TWTY_FIX32 ? type != TWTY_FIX32 && type != TWTY_INT32 && type != TWTY_INT16
                                          : type == TWTY_FIX32)
            return fail(TWCC_BADVALUE);
        return setCap(cap->Cap, value);
    }

    TW_UINT16 rc = TWRC_SUCCESS;
    double current = info->currentValue;
    if (msg == MSG_RESET) {
        if (!info->readOnly) {
            rc = setCap(cap->Cap, info->defaultValue);
            if (rc == TWRC_FAILURE)
                return rc;
        }
        current = describe(cap->Cap)->currentValue;
    }

    std::uint8_t* p = nullptr;
    HGLOBAL h = 0;
    TW_UINT16 container = TWON_ONEVALUE;
    if (msg != MSG_GET || info->container == TWON_ONEVALUE) {
        h = OneValue(info->itemType, msg == MSG_GETDEFAULT ? info->defaultValue : current);
        if (!h)
            return fail(TWCC_LOWMEMORY);
    } else if (info->container == TWON_RANGE) {
        container = TWON_RANGE;
        h = MakeContainer(sizeof(TW_RANGE), &p);
        if (p) {
            Put16(p, info->itemType);
            Put32(p + 2, EncodeItem(info->itemType, info->min));
            Put32(p + 6, EncodeItem(info->itemType, info->max));
            Put32(p + 10, EncodeItem(info->itemType, info->step));
            Put32(p + 14, EncodeItem(info->itemType, info->defaultValue));
            Put32(p + 18, EncodeItem(info->itemType, info->currentValue));
            GlobalUnlock(h);
        }
    } else {
        container = info->container;
        const std::size_t head = container == TWON_ENUMERATION ? 14 : 6;
        const std::size_t w = ItemWidth(info->itemType);
        h = MakeContainer(head + w * info->items.size(), &p);
        if (p) {
            Put16(p, info->itemType);
            Put32(p + 2, static_cast<TW_UINT32>(info->items.size()));
            if (container == TWON_ENUMERATION) {
                Put32(p + 6, static_cast<TW_UINT32>(info->current));
                Put32(p + 10, static_cast<TW_UINT32>(info->deflt));
            }
            for (std::size_t i = 0; i < info->items.size(); ++i)
                PutItem(p + head + i * w, info->itemType, info->items[i]);
            GlobalUnlock(h);
        }
    }
    if (!h || (container != TWON_ONEVALUE && !p)) {
        if (h)
            GlobalFree(h);
        return fail(TWCC_LOWMEMORY);
    }
    cap->ConType = container;
    cap->hContainer = h;
    return rc;
}

// ---- Image layout --------------------------------------------------------

TW_UINT16 Source::imageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout)
{
    const bool get = msg == MSG_GET || msg == MSG_GETDEFAULT;
    if (!get && msg != MSG_SET && msg != MSG_RESET)
        return fail(TWCC_BADPROTOCOL);
    if (state_ < 4 || state_ > 6 || (!get && state_ != 4))
        return fail(TWCC_SEQERROR);
    const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
    const OptionDesc* o[4];
    for (int i = 0; i < 4; ++i) {
        o[i] = device_->find(names[i]);
        if (!o[i] || !o[i]->numeric() || o[i]->unit != SANE_UNIT_MM || o[i]->constraint != SANE_CONSTRAINT_RANGE)
            return fail(TWCC_CAPUNSUPPORTED);
    }
    double mm[4];
    TW_UINT16 rc = TWRC_SUCCESS;
    if (msg == MSG_GETDEFAULT || msg == MSG_RESET) {
        mm[0] = mm[1] = 0;
        mm[2] = o[2]->max;
        mm[3] = o[3]->max;
        // From here on descriptors are looked up afresh: a set reloads them.
    }
    if (msg == MSG_SET) {
        const double edges[4] = {FromFix32(layout->Frame.Left), FromFix32(layout->Frame.Top),
                                 FromFix32(layout->Frame.Right), FromFix32(layout->Frame.Bottom)};
        for (int i = 0; i < 4; ++i)
            mm[i] = edges[i] / unitsPerInch() * kMmPerInch;
        if (mm[2] <= mm[0] || mm[3] <= mm[1])
            return fail(TWCC_BADVALUE);
    }
    if (msg == MSG_SET || msg == MSG_RESET) {
        bool adjusted = false;
        for (int i = 0; i < 4; ++i) {
            double v = mm[i];
            const OptionDesc* now = device_->find(names[i]);
            if (!now)
                return fail(TWCC_OPERATIONERROR);
            if (v < now->min || v > now->max) {
                v = std::clamp(v, now->min, now->max);
                adjusted = true;
            }
            const SetResult r = device_->setNumber(*device_->find(names[i]), v);
            if (r.status != SANE_STATUS_GOOD)
                return fail(ConditionOf(r.status));
            const double actual = device_->number(*device_->find(names[i])).value_or(v);
            qCDebug(lcSource) << "layout" << names[i] << mm[i] << "->" << actual << "inexact" << r.inexact;
            adjusted |= r.inexact || std::fabs(actual - mm[i]) > 0.01;
        }
        if (msg == MSG_SET && adjusted)
            rc = TWRC_CHECKSTATUS;
    }
    if (msg != MSG_GETDEFAULT)
        for (int i = 0; i < 4; ++i)
            mm[i] = device_->number(*device_->find(names[i])).value_or(0);
    layout->Frame.Left = ToFix32(toUnits(mm[0]));
    layout->Frame.Top = ToFix32(toUnits(mm[1]));
    layout->Frame.Right = ToFix32(toUnits(mm[2]));
    layout->Frame.Bottom = ToFix32(toUnits(mm[3]));
    layout->DocumentNumber = 1;
    layout->PageNumber = static_cast<TW_UINT32>(transferred_ + 1);
    layout->FrameNumber = 1;
    return rc;
}

// ---- Enable, events, pending transfers -----------------------------------

TW_UINT16 Source::userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui)
{
    if (msg == MSG_ENABLEDS) {
        if (state_ != 4)
            return fail(TWCC_SEQERROR);
        transferred_ = 0;
        batchEnded_ = false;
        page_.reset();
        pageStatus_.reset();
        if (ui->ShowUI) {
            QWidget* owner = parent_;
            if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
                return fail(TWCC_OPERATIONERROR);
            ui_ = CreateSourceDialog(*this, owner);
            ui_->show();
        } else {
            pendingMessage_ = MSG_XFERREADY;
        }
        state_ = 5;
        return TWRC_SUCCESS;
    }
    if (msg == MSG_DISABLEDS) {
        if (state_ != 5)
            return fail(TWCC_SEQERROR);
        // The dialog may be disabled from inside one of its own handlers
        // (a scan that fails at once ends the session there): it goes once
        // that handler has returned.
        if (ui_) {
            ui_->hide();
            ui_->deleteLater();
            ui_ = nullptr;
        }
        pendingMessage_ = MSG_NULL;
        state_ = 4;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::processEvent(TW_EVENT* event)
{
    if (state_ < 4)
        return fail(TWCC_SEQERROR);
    const TW_UINT16 message = pendingMessage_;
    pendingMessage_ = MSG_NULL;
    event->TWMessage = message;
    if (message == MSG_NULL)
        return TWRC_NOTDSEVENT;
    if (message == MSG_XFERREADY) {
        // A new batch: from the source's dialog there may be several.
        transferred_ = 0;
        batchEnded_ = false;
        page_.reset();
        pageStatus_.reset();
        memRowsSent_ = 0;
        state_ = 6;
        if (ui_)
            ui_->setEnabled(false);
    }
    return TWRC_DSEVENT;
}

TW_UINT16 Source::pendingXfers(TW_UINT16 msg, TW_PENDINGXFERS* p)
{
    auto count = [&]() -> TW_UINT16 {
        if (state_ < 6 || batchEnded_)
            return 0;
        if (xferCount_ > 0)
            return static_cast<TW_UINT16>(std::max(0, xferCount_ - transferred_));
        return 0xffff;  // the feeder decides: more may come
    };
    auto endBatch = [&] {
        device_->endBatch();
        page_.reset();
        pageStatus_.reset();
        state_ = 5;
        if (ui_)
            ui_->setEnabled(true);
    };
    switch (msg) {
    case MSG_GET:
        if (state_ < 4)
            return fail(TWCC_SEQERROR);
        p->Count = count();
        p->Reserved = 0;
        return TWRC_SUCCESS;
    case MSG_ENDXFER: {
        if (state_ != 6 && state_ != 7)
            return fail(TWCC_SEQERROR);
        const bool delivered = state_ == 7 && page_;
        if (delivered)
            ++transferred_;
        else
            batchEnded_ = true;  // a failed or cancelled page ends the batch
        page_.reset();
        pageStatus_.reset();
        memRowsSent_ = 0;
        state_ = 6;
        if (!batchEnded_ && xferCount_ > 0 && transferred_ >= xferCount_)
            batchEnded_ = true;
        if (!batchEnded_ && !feederEnabled() && xferCount_ < 0)
            batchEnded_ = true;  // a flatbed holds one page
        if (!batchEnded_ && feederEnabled()) {
            // Look for the next sheet now, so the count tells the truth.
            ensurePage();
            condition_ = TWCC_SUCCESS;  // a failed sheet is told by the next transfer
            if (pageStatus_ && *pageStatus_ == SANE_STATUS_NO_DOCS)
                batchEnded_ = true;
        }
        p->Count = count();
        p->Reserved = 0;
        if (p->Count == 0)
            endBatch();
        return TWRC_SUCCESS;
    }
    case MSG_RESET:
        if (state_ != 6)
            return fail(TWCC_SEQERROR);
        batchEnded_ = true;
        p->Count = 0;
        p->Reserved = 0;
        endBatch();
        return TWRC_SUCCESS;
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

// ---- Transfers -----------------------------------------------------------

TW_UINT16 Source::pageFailure(SANE_Status status)
{
    if (status == SANE_STATUS_CANCELLED)
        return TWRC_CANCEL;
    return fail(ConditionOf(status));
}

TW_UINT16 Source::ensurePage()
{
    if (page_)
        return TWRC_SUCCESS;
    if (pageStatus_)
        return pageFailure(*pageStatus_);
    std::unique_ptr<ProgressWindow> progress;
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (indicators_ && widgets)
        progress = std::make_unique<ProgressWindow>(parent_, [this] { device_->cancel(); });
    ScanOutcome out = device_->scanPage(true);
    progress.reset();
    qCDebug(lcSource) << "scan page" << transferred_ + 1 << "status" << out.status;
    if (out.status != SANE_STATUS_GOOD || !out.page) {
        pageStatus_ = out.status == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : out.status;
        device_->endBatch();
        return pageFailure(*pageStatus_);
    }
    page_ = std::move(out.page);
    return TWRC_SUCCESS;
}

TW_UINT16 Source::imageInfo(TW_IMAGEINFO* info)
{
    if (state_ != 6 && state_ != 7)
        return fail(TWCC_SEQERROR);
    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    TW_IMAGEINFO out{};
    out.XResolution = ToFix32(resolutionPerUnit(page_->xDpi));
    out.YResolution = ToFix32(resolutionPerUnit(page_->yDpi));
    out.ImageWidth = page_->width;
    out.ImageLength = page_->height;
    const bool colour = page_->bitsPerPixel == 24;
    out.SamplesPerPixel = colour ? 3 : 1;
    for (int i = 0; i < 8; ++i)
        out.BitsPerSample[i] = i < out.SamplesPerPixel ? (page_->bitsPerPixel == 1 ? 1 : 8) : 0;
    out.BitsPerPixel = static_cast<TW_INT16>(page_->bitsPerPixel);
    out.Planar = 0;
    out.PixelType = colour ? TWPT_RGB : page_->bitsPerPixel == 1 ? TWPT_BW : TWPT_GRAY;
    out.Compression = TWCP_NONE;
    *info = out;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::nativeXfer(TW_HANDLE* out)
{
    if (state_ != 6 || xferMech_ != TWSX_NATIVE)
        return fail(TWCC_SEQERROR);
    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    const TDibHandle h = PageToDib(*page_);
    if (!h)
        return fail(TWCC_LOWMEMORY);
    *out = h;
    state_ = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 Source::setupMem(TW_SETUPMEMXFER* setup)
{
    // Sizes follow the page's rows; in state 6 the page is due anyway.
    if (state_ == 6 && xferMech_ == TWSX_MEMORY)
        ensurePage();
    std::uint64_t row = 4;
    if (page_)
        row = std::max<std::uint64_t>(page_->stride, 1);
    TW_SETUPMEMXFER s;
    s.MinBufSize = static_cast<TW_UINT32>(std::min<std::uint64_t>(row, UINT32_MAX));
    s.MaxBufSize = UINT32_MAX;
    s.Preferred = static_cast<TW_UINT32>(std::min<std::uint64_t>(std::max(row, kPreferredBuffer / row * row), UINT32_MAX));
    *setup = s;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::memXfer(TW_IMAGEMEMXFER* mem)
{
    if ((state_ != 6 && state_ != 7) || xferMech_ != TWSX_MEMORY)
        return fail(TWCC_SEQERROR);
    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    const std::uint64_t stride = page_->stride;
    if (!mem->Memory.TheMem || mem->Memory.Length < stride)
        return fail(TWCC_BADVALUE);
    std::uint8_t* dst = nullptr;
    HGLOBAL locked = 0;
    if (mem->Memory.Flags & TWMF_POINTER) {
        dst = static_cast<std::uint8_t*>(mem->Memory.TheMem);
    } else {
        // A handle: TheMem carries the block's handle value.
        locked = reinterpret_cast<HGLOBAL>(mem->Memory.TheMem);
        if (GlobalSize(locked) < mem->Memory.Length)
            return fail(TWCC_BADVALUE);
        dst = static_cast<std::uint8_t*>(GlobalLock(locked));
        if (!dst)
            return fail(TWCC_BADVALUE);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(page_->height);
    const std::uint64_t rows = std::min<std::uint64_t>(mem->Memory.Length / stride, total - memRowsSent_);
    std::memcpy(dst, page_->rows.data() + memRowsSent_ * stride, rows * stride);
    if (locked)
        GlobalUnlock(locked);
    mem->Compression = TWCP_NONE;
    mem->BytesPerRow = static_cast<TW_UINT32>(stride);
    mem->Columns = static_cast<TW_UINT32>(page_->width);
    mem->Rows = static_cast<TW_UINT32>(rows);
    mem->XOffset = 0;
    mem->YOffset = static_cast<TW_UINT32>(memRowsSent_);
    mem->BytesWritten = static_cast<TW_UINT32>(rows * stride);
    memRowsSent_ += rows;
    state_ = 7;
    return memRowsSent_ >= total ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 Source::setupFile(TW_UINT16 msg, TW_SETUPFILEXFER* setup)
{
    if (msg == MSG_GET || msg == MSG_GETDEFAULT) {
        if (state_ < 4 || state_ > 6)
            return fail(TWCC_SEQERROR);
        TW_SETUPFILEXFER s{};
        const std::string name = msg == MSG_GET ? fileName_ : std::string();
        std::memcpy(s.FileName, name.data(), std::min<std::size_t>(name.size(), sizeof s.FileName - 1));
        s.Format = fileFormat_;
        *setup = s;
        return TWRC_SUCCESS;
    }
    if (msg != MSG_SET && msg != MSG_RESET)
        return fail(TWCC_BADPROTOCOL);
    if (state_ < 4 || state_ > 6)
        return fail(TWCC_SEQERROR);
    if (msg == MSG_RESET) {
        fileName_.clear();
        return TWRC_SUCCESS;
    }
    const std::size_t len = strnlen(setup->FileName, sizeof setup->FileName);
    if (len == 0 || len == sizeof setup->FileName || setup->Format != TWFF_BMP)
        return fail(TWCC_BADVALUE);
    fileName_.assign(setup->FileName, len);
    fileFormat_ = setup->Format;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::fileXfer()
{
    if (state_ != 6 || xferMech_ != TWSX_FILE)
        return fail(TWCC_SEQERROR);
    if (fileName_.empty())
        return fail(TWCC_BADVALUE);
    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    const TDibHandle h = PageToDib(*page_);
    if (!h)
        return fail(TWCC_LOWMEMORY);
    const std::size_t size = GlobalSize(h);
    const auto* d = static_cast<const std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(d);
    const std::uint64_t fileSize = 14 + std::uint64_t(size);
    const std::uint32_t offBits = 14 + static_cast<std::uint32_t>(dib::PixelOffset(hd));
    std::uint8_t head[14] = {'B', 'M'};
    Put32(head + 2, static_cast<TW_UINT32>(fileSize));
    Put32(head + 10, offBits);
    // The application names the file; never write through a link planted there.
    const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fileSize <= UINT32_MAX;
    auto writeAll = [&](const std::uint8_t* p, std::size_t n) {
        while (ok && n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    };
    writeAll(head, sizeof head);
    writeAll(d, size);
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    GlobalUnlock(h);
    GlobalFree(h);
    if (!ok)
        return fail(TWCC_FILEWRITEERROR);
    state_ = 7;
    return TWRC_XFERDONE;
}

}  // namespace twaindsm
