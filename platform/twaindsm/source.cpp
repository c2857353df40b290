// The data source over a SANE device. See source.h.
//
// State rules follow the TWAIN 1.x state tables: capabilities are read in
// states 4 to 7 and changed only in state 4; the image layout likewise; a
// transfer needs state 6 (a memory transfer continues in 7); MSG_ENDXFER in
// states 6 and 7 always succeeds. Everything out of turn is TWCC_SEQERROR.
// On every failure the caller's structure is left as it was.
#include "platform/twaindsm/source.h"

#include "platform/twaindsm/dialogs.h"
#include "platform/twaindsm/sanenames.h"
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

// Answers TWAIN calls with option calls and scans on a SANE device. Each call enters through
// dispatch, which clears the condition code, applies a postponed source switch where the call
// needs the device, and routes on; the state checks sit mostly in the handlers. Capabilities are
// read through describe and changed through setCap. Enabling moves state_ from 4 to 5, fetching
// MSG_XFERREADY in processEvent to 6, handing over image data to 7; pendingXfers leads back to 6
// or 5. The transfers share page_ and pageStatus_, which ensurePage fills once per page and
// MSG_ENDXFER clears.
Q_LOGGING_CATEGORY(lcSource, "tessolan.twaindsm.source", QtWarningMsg)

namespace twaindsm {

// What describe reports about one capability, before it is packed into a container. A range uses
// min, max and step, an enumeration or array uses items. Capabilities with a value also fill
// currentValue and defaultValue, whatever their container, because MSG_GETCURRENT and
// MSG_GETDEFAULT answer from those two. The initial values matter: CAP_XFERCOUNT sets no container
// and relies on TWON_ONEVALUE.
struct Source::CapInfo {
    TW_UINT16 itemType = TWTY_UINT16;
    TW_UINT16 container = TWON_ONEVALUE;
    std::vector<double> items;  // enumeration and array
    // Positions in items, not values. They stay 0 when the value matches no item, so for the true
    // value read currentValue and defaultValue.
    std::size_t current = 0, deflt = 0;
    double min = 0, max = 0, step = 0;  // range
    double currentValue = 0, defaultValue = 0;
    bool readOnly = false;
};

namespace {

// Bytes of one item in a container.
std::size_t ItemWidth(TW_UINT16 type)
{
    // Serves both as the number of bytes copied and as the distance between items in a container.
    // It must not exceed 4, since PutItem copies out of a 32-bit value.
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

// Packs a value into 32 bits so that its low bytes come first in memory. For TWTY_FIX32 the whole
// part takes the low half: 1.5 has Whole 1 and Frac 32768, giving 0x80000001, which a
// little-endian machine stores as Whole followed by Frac. capability unpacks a set value the same
// way round.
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
        // The step through TW_UINT16 keeps the sign out of the upper half: -1 becomes 0x0000FFFF,
        // not 0xFFFFFFFF.
        return TW_UINT16(TW_INT16(std::clamp(v, -32768.0, 32767.0)));
    default:
        // Types without a case of their own are held to 0 .. 65535 and lose any fraction. That
        // suffices for describe, which hands out only BOOL, INT16, UINT16 and FIX32 items; a true
        // 32-bit type would need its own case here.
        return TW_UINT16(std::clamp(v, 0.0, 65535.0));
    }
}

void PutItem(std::uint8_t* at, TW_UINT16 type, double v)
{
    const TW_UINT32 raw = EncodeItem(type, v);
    // Copied bytewise because items start at offsets such as 2, where a 32-bit store would be
    // unaligned. Taking the first bytes of raw as the narrow item presumes little-endian order.
    std::memcpy(at, &raw, ItemWidth(type));
}

HGLOBAL MakeContainer(std::size_t bytes, std::uint8_t** out)
{
    // GHND asks for a movable block filled with zeros, so bytes a narrow item does not cover read
    // as 0. The block comes back locked: whoever fills it unlocks it afterwards, and must test the
    // pointer as well as the handle, because locking can fail on its own.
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
    // TW_ONEVALUE is packed: the type takes bytes 0 and 1, the item starts at byte 2. A 16-bit
    // item fills only the first half of its four bytes.
    Put16(p, type);
    PutItem(p + 2, type, v);
    GlobalUnlock(h);
    return h;
}

// For numbers that went through a unit conversion or the 1/65536 steps of TW_FIX32, where == would
// fail. 300 dpi asked for in centimetres arrives as about 118.1102 and multiplies back to almost,
// but not exactly, 300.
bool Near(double a, double b) { return std::fabs(a - b) < 0.001; }

// The order is relied on throughout: it matches left, top, right, bottom in the frame arrays,
// corner % 2 gives the axis (0 across, 1 down), and axis + 2 gives the far edge of that axis.
constexpr const char* kCorners[4] = {"tl-x", "tl-y", "br-x", "br-y"};

// Capabilities that only the source itself keeps, or that do not depend on
// the device's source: reading or setting them leaves the device alone.
bool KeptBySource(TW_UINT16 cap)
{
    // CAP_FEEDERENABLED can stand here because feederEnabled answers from the pending choice
    // without switching the device. CAP_SUPPORTEDCAPS does not, because its answer is worked out
    // from the device's options, which can differ from source to source.
    switch (cap) {
    case CAP_FEEDERENABLED:
    case CAP_AUTOFEED:
    case CAP_XFERCOUNT:
    case CAP_INDICATORS:
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEONLINE:
    case ICAP_XFERMECH:
    case ICAP_UNITS:
    case ICAP_COMPRESSION:
    case ICAP_IMAGEFILEFORMAT:
    case ICAP_PIXELFLAVOR:
        return true;
    default:
        return false;
    }
}

TW_UINT16 ConditionOf(SANE_Status st)
{
    // Meant for failed calls: SANE_STATUS_GOOD maps to TWCC_SUCCESS, which together with
    // TWRC_FAILURE would tell the application nothing. A cancelled scan is sorted out earlier, in
    // pageFailure.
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
    // The upper bound is the largest number the format holds: times 65536 it is 2147483647, which
    // just fits an int32. Infinite values and NaN become 0, since clamping does not tame NaN.
    const double clamped = std::isfinite(v) ? std::clamp(v, -32768.0, 32767.0 + 65535.0 / 65536.0) : 0.0;
    const std::int32_t raw = win::NearestInt32(clamped * 65536.0).value_or(0);
    TW_FIX32 f;
    // The shift rounds down and the fraction is added on top, also below zero: -1.25 times 65536
    // is -81920, which splits into Whole -2 and Frac 49152, and -2 + 0.75 is -1.25 again.
    // FromFix32 depends on this.
    f.Whole = static_cast<TW_INT16>(raw >> 16);
    f.Frac = static_cast<TW_UINT16>(raw & 0xffff);
    return f;
}

double FromFix32(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

Source::Source(std::unique_ptr<Device> device, const TW_IDENTITY& identity, std::string deviceType)
    : device_(std::move(device))
    , identity_(identity)
    , deviceType_(std::move(deviceType))
{
    // A device that wakes up on its film or slide unit scans documents from
    // its flatbed: this program knows no other sources.
    const SourceChoice choice = sourceChoice();
    // The switch is only noted here; dispatch carries it out at the first call that needs the
    // device. It has to be noted before defaultFeeder_ is taken at the end, because feederEnabled
    // looks at the pending source first.
    if (choice.option && !choice.flatbed.empty() &&
        KindOfSource(device_->text(*choice.option).value_or("")) == SourceKind::Other)
        pendingSource_ = choice.flatbed;
    // The defaults are the device's values as found at opening, read before the application can
    // change anything. MSG_GETDEFAULT reports them and MSG_RESET returns to them, so they must not
    // be refreshed later.
    defaultPixelType_ = currentPixelType();
    if (const OptionDesc* o = resolutionOption(false))
        defaultXResolution_ = device_->number(*o);
    if (const OptionDesc* o = resolutionOption(true))
        defaultYResolution_ = device_->number(*o);
    if (const OptionDesc* o = device_->find("brightness"))
        defaultBrightness_ = device_->number(*o);
    if (const OptionDesc* o = device_->find("contrast"))
        defaultContrast_ = device_->number(*o);
    defaultFeeder_ = feederEnabled();
}

Source::~Source()
{
    // Deleted at once, unlike in MSG_DISABLEDS: the dialog was created with a reference to this
    // source and must not outlive it.
    if (ui_)
        delete ui_.data();
}

TW_UINT16 Source::fail(TW_UINT16 cc)
{
    // The code waits here until DAT_STATUS fetches it or the next call clears it. Code that calls
    // something failing and still reports success must set condition_ back itself, as the
    // resolution case of setCap and MSG_ENDXFER do.
    condition_ = cc;
    return TWRC_FAILURE;
}

void Source::requestTransfer()
{
    // Only leaves a note; the application learns of it from processEvent. Outside state 5 the
    // request is dropped, so asking again during a batch does not start a second one.
    if (state_ == 5)
        pendingMessage_ = MSG_XFERREADY;
}

void Source::requestClose()
{
    // There is one slot for messages, so a close request replaces an MSG_XFERREADY that has not
    // been fetched yet.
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
    // DAT_IMAGEFILEXFER carries no data, its file having been named through DAT_SETUPFILEXFER. The
    // other handlers use data unchecked, and so does the look at Cap just below, so this test has
    // to come first.
    if (!data && !(dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER))
        return fail(TWCC_BADVALUE);
    // Calls that can be answered without the device standing in the chosen source. DAT_EVENT
    // matters most: the application passes its window messages through it, and a source switch
    // there would come at an arbitrary moment.
    const bool leavesDevice =
        dg == DG_CONTROL && (dat == DAT_XFERGROUP || dat == DAT_SETUPFILEXFER || dat == DAT_EVENT ||
                             (dat == DAT_CAPABILITY && KeptBySource(static_cast<TW_CAPABILITY*>(data)->Cap)));
    // A switch that fails ends the call before its handler is entered, so no option is read or
    // set, and no page scanned, in the wrong source.
    if (pendingSource_ && !leavesDevice) {
        if (const TW_UINT16 rc = applyPendingSource(); rc != TWRC_SUCCESS)
            return rc;
    }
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
            // setupMem does not check the state itself, so the check has to stay here.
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
    // Lengths are multiplied by this factor and resolutions divided by it, which is why setCap
    // multiplies a resolution to get back to dpi. Inches fall under the default.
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

// For example 215.9 mm is 8.5 inches, which gives 612 in points and 21.59 in centimetres.
double Source::toUnits(double mm) const { return mm / kMmPerInch * unitsPerInch(); }

Source::SourceChoice Source::sourceChoice() const
{
    SourceChoice c;
    const OptionDesc* o = device_->find("source");
    if (o && o->type == SANE_TYPE_STRING && !o->strings.empty()) {
        // The first flatbed name wins. Among feeder names the one with the lowest FeederRank wins,
        // and the strict comparison keeps the earlier of two equals.
        int feederRank = 0;
        for (const std::string& s : o->strings) {
            const SourceKind kind = KindOfSource(s);
            if (kind == SourceKind::Flatbed && c.flatbed.empty())
                c.flatbed = s;
            if (kind == SourceKind::Feeder && (c.feeder.empty() || FeederRank(s) < feederRank)) {
                c.feeder = s;
                feederRank = FeederRank(s);
            }
        }
        // A source list that cannot be set still supplies the names, but option stays null.
        // Callers take that as: the source is known and cannot be switched.
        if (o->settable())
            c.option = o;
        c.feederOnly = c.flatbed.empty() && !c.feeder.empty();
        return c;
    }
    // No source to choose: a sheet-fed device feeds, whatever it is called.
    c.feederOnly = deviceType_ == "sheetfed scanner" || (device_->find("page-width") && device_->find("page-height"));
    return c;
}

bool Source::hasFeeder() const
{
    const SourceChoice c = sourceChoice();
    // A feeder that is merely named in a list that cannot be set does not count, unless the list
    // has no flatbed at all.
    return c.feederOnly || (c.option && !c.feeder.empty());
}

bool Source::feederEnabled() const
{
    // A pending switch counts as done, so an application that sets CAP_FEEDERENABLED and reads it
    // straight back sees its own value although the device has not moved yet.
    if (pendingSource_)
        return KindOfSource(*pendingSource_) == SourceKind::Feeder;
    const SourceChoice c = sourceChoice();
    if (const OptionDesc* o = device_->find("source"); o && o->type == SANE_TYPE_STRING && !o->strings.empty())
        return KindOfSource(device_->text(*o).value_or("")) == SourceKind::Feeder;
    return c.feederOnly;
}

TW_UINT16 Source::applyPendingSource()
{
    const std::string want = *pendingSource_;
    // Cleared before the attempt, so a switch the device refuses is reported once and not tried
    // again on each later call.
    pendingSource_.reset();
    const OptionDesc* o = device_->find("source");
    if (!o)
        return fail(TWCC_OPERATIONERROR);
    const SetResult r = device_->setText(*o, want);
    qCDebug(lcSource) << "source ->" << want.c_str() << "status" << r.status;
    if (r.status != SANE_STATUS_GOOD)
        return fail(ConditionOf(r.status));
    return TWRC_SUCCESS;
}

// Picks one driver mode for each kind, the one with the lowest ModeRank; of two equal ones the
// earlier stays. The strings are kept exactly as the driver spells them, because setCap sends them
// back as they are. An empty slot means the kind is not offered.
Source::ModeChoice Source::modeChoice() const
{
    ModeChoice c;
    const OptionDesc* mode = device_->find("mode");
    if (!mode || mode->type != SANE_TYPE_STRING)
        return c;
    for (const std::string& m : mode->strings) {
        const auto kind = KindOfMode(m);
        if (!kind)
            continue;  // a mode we do not know is never taken for one we do
        std::string& slot = *kind == ModeKind::Lineart    ? c.lineart
                            : *kind == ModeKind::Halftone ? c.halftone
                            : *kind == ModeKind::Gray     ? c.gray
                                                          : c.color;
        if (slot.empty() || ModeRank(m) < ModeRank(slot))
            slot = m;
    }
    return c;
}

// Works out which TWAIN pixel types the mode and depth options can yield together. With the modes
// Gray and Color and the depths 1, 8 and 16, black and white is offered through grey at one bit,
// next to grey and colour. With depth 16 alone neither grey nor colour qualifies, and the list can
// end up empty.
std::vector<int> Source::pixelTypes() const
{
    std::vector<int> out;
    const OptionDesc* mode = device_->find("mode");
    const OptionDesc* depth = device_->find("depth");
    auto hasDepth = [&](double d) {
        // Without a depth option, or without a list of depths, depth is no obstacle. One-bit grey
        // is stricter: oneBitDepth wants the 1 listed expressly.
        return !depth || depth->words.empty() || std::find(depth->words.begin(), depth->words.end(), d) != depth->words.end();
    };
    const bool oneBitDepth = depth && !depth->words.empty() && hasDepth(1);
    if (mode && mode->type == SANE_TYPE_STRING && mode->strings.empty()) {
        out.push_back(currentPixelType());  // a mode typed in freely: only what it is now
        return out;
    }
    bool bw = false, gray = false, colour = false;
    if (mode && mode->type == SANE_TYPE_STRING) {
        const ModeChoice c = modeChoice();
        gray = !c.gray.empty();
        colour = !c.color.empty();
        bw = !c.lineart.empty() || (gray && oneBitDepth) || !c.halftone.empty();
    } else if (depth && !depth->words.empty()) {
        gray = true;  // a grey device that counts its bits
        bw = oneBitDepth;
    } else {
        out.push_back(currentPixelType());  // no choice: what the device delivers
        return out;
    }
    if (bw)
        out.push_back(TWPT_BW);
    if (gray && hasDepth(8))
        out.push_back(TWPT_GRAY);
    if (colour && hasDepth(8))
        out.push_back(TWPT_RGB);
    return out;
}

// Names the type of the present settings, by the same reckoning as pixelTypes: grey at one bit is
// black and white. setCap calls it after a change to verify the outcome, so the two methods must
// go on agreeing.
int Source::currentPixelType() const
{
    const OptionDesc* mode = device_->find("mode");
    const OptionDesc* depth = device_->find("depth");
    const double d = depth ? device_->number(*depth).value_or(8) : 8;
    std::optional<ModeKind> kind;
    if (mode && mode->type == SANE_TYPE_STRING)
        kind = KindOfMode(device_->text(*mode).value_or(""));
    else if (depth)
        kind = ModeKind::Gray;  // a grey device that counts its bits
    if (kind) {
        switch (*kind) {
        case ModeKind::Lineart:
        case ModeKind::Halftone:
            return TWPT_BW;
        case ModeKind::Color:
            return TWPT_RGB;
        case ModeKind::Gray:
            return d == 1 ? TWPT_BW : TWPT_GRAY;
        }
    }
    // A mode of the driver's own, or none we may use: what it would deliver.
    if (const auto p = device_->parameters())
        return p->format == SANE_FRAME_GRAY ? (p->depth == 1 ? TWPT_BW : TWPT_GRAY) : TWPT_RGB;
    return TWPT_GRAY;
}

// For the vertical direction y-resolution comes first, then the shared resolution, then
// x-resolution; the horizontal direction never falls back on y-resolution. When none is usable,
// one that is inactive or not numeric may still be returned, or null, so callers test the result
// before using it.
const OptionDesc* Source::resolutionOption(bool y) const
{
    auto usable = [](const OptionDesc* o) { return o && o->numeric() && o->active(); };
    const OptionDesc* res = device_->find("resolution");
    const OptionDesc* xr = device_->find("x-resolution");
    const OptionDesc* yr = device_->find("y-resolution");
    if (y && usable(yr))
        return yr;
    if (usable(res))
        return res;
    if (usable(xr))
        return xr;
    return res ? res : xr;
}

double Source::dpiOf(int axis) const
{
    const OptionDesc* o = resolutionOption(axis == 1);
    // 0 stands for unknown. Code that divides by the result has to rule that out first, as
    // cornerMm does itself and bedMm does through frameUsable.
    return o ? device_->number(*o).value_or(0) : 0;
}

bool Source::frameUsable() const
{
    for (const char* name : kCorners) {
        const OptionDesc* o = device_->find(name);
        if (!o || !o->numeric() || (o->unit != SANE_UNIT_MM && o->unit != SANE_UNIT_PIXEL))
            return false;
        // MaxOf and MinOf need either a range or a list with entries. This test lets bedMm and
        // setFrame call them on the corners without asking again.
        if (o->constraint != SANE_CONSTRAINT_RANGE && !(o->constraint == SANE_CONSTRAINT_WORD_LIST && !o->words.empty()))
            return false;
    }
    // Pixels mean nothing without the resolution they are counted in.
    for (int axis = 0; axis < 2; ++axis)
        if (device_->find(kCorners[axis])->unit == SANE_UNIT_PIXEL && !(dpiOf(axis) > 0))
            return false;
    return true;
}

namespace {

// A corner option's largest and smallest value in its own unit.
double MaxOf(const OptionDesc& o)
{
    // The list must not be empty, as max_element would then return an end iterator that may not be
    // dereferenced. Callers check the constraint beforehand.
    return o.constraint == SANE_CONSTRAINT_RANGE ? o.max : *std::max_element(o.words.begin(), o.words.end());
}

double MinOf(const OptionDesc& o)
{
    return o.constraint == SANE_CONSTRAINT_RANGE ? o.min : *std::min_element(o.words.begin(), o.words.end());
}

}  // namespace

std::optional<double> Source::cornerMm(int corner) const
{
    const OptionDesc* o = device_->find(kCorners[corner]);
    if (!o)
        return std::nullopt;
    const auto v = device_->number(*o);
    if (!v)
        return std::nullopt;
    if (o->unit == SANE_UNIT_MM)
        return *v;
    // Pixels are turned into length by way of the resolution of their own axis: 2550 pixels at 300
    // dpi are 8.5 inches, or 215.9 mm. With an unknown resolution there is no answer, rather than
    // a wrong one.
    const double dpi = dpiOf(corner % 2);
    return dpi > 0 ? std::optional<double>(*v / dpi * kMmPerInch) : std::nullopt;
}

std::optional<std::array<double, 2>> Source::bedMm() const
{
    if (!frameUsable())
        return std::nullopt;
    std::array<double, 2> bed{};
    for (int axis = 0; axis < 2; ++axis) {
        const OptionDesc* br = device_->find(kCorners[axis + 2]);
        double mm = MaxOf(*br);
        if (br->unit == SANE_UNIT_PIXEL)
            mm = mm / dpiOf(axis) * kMmPerInch;
        // A sheet-fed device bounds the frame by the page size set; its
        // largest page is the bed.
        const OptionDesc* page = device_->find(axis == 0 ? "page-width" : "page-height");
        // With a far corner limited to 215.9 mm by the page now set, and a page width of up to 297
        // mm, the bed is 297 mm wide. Page options in other units are passed over, since their
        // numbers could not be compared with millimetres.
        if (page && page->numeric() && page->unit == SANE_UNIT_MM &&
            (page->constraint == SANE_CONSTRAINT_RANGE || !page->words.empty()))
            mm = std::max(mm, MaxOf(*page));
        if (!(mm > 0))
            return std::nullopt;
        bed[static_cast<std::size_t>(axis)] = mm;
    }
    return bed;
}

// Puts a frame, given in millimetres as left, top, right, bottom, on the device: the page size
// first, then one axis after the other. adjusted reports that the device took something noticeably
// different. imageLayout calls it after bedMm has vouched for the corner options. After a failure,
// the steps already taken stay on the device and frameMm_ keeps the earlier frame.
TW_UINT16 Source::setFrame(const std::array<double, 4>& want, bool* adjusted)
{
    *adjusted = false;
    // The page first: on sheet-fed devices it bounds the frame.
    for (int axis = 0; axis < 2; ++axis) {
        const OptionDesc* page = device_->find(axis == 0 ? "page-width" : "page-height");
        if (!page || !page->numeric() || !page->settable() || page->unit != SANE_UNIT_MM ||
            (page->constraint != SANE_CONSTRAINT_RANGE && page->words.empty()))
            continue;
        // The page must reach to the far edge of the frame, not merely be as large as the frame: a
        // frame from 50 to 150 mm needs a page of 150.
        const double v = std::clamp(want[static_cast<std::size_t>(axis + 2)], MinOf(*page), MaxOf(*page));
        const SetResult r = device_->setNumber(*page, v);
        qCDebug(lcSource) << "page" << page->name.c_str() << v << "status" << r.status;
        if (r.status != SANE_STATUS_GOOD)
            return fail(ConditionOf(r.status));
    }
    auto setCorner = [&](int corner) -> TW_UINT16 {
        // Looked up afresh for each corner, because the page size just set decides how far the
        // frame may reach.
        const OptionDesc* o = device_->find(kCorners[corner]);
        if (!o)
            return fail(TWCC_OPERATIONERROR);
        const double wanted = want[static_cast<std::size_t>(corner)];
        const double perMm = o->unit == SANE_UNIT_PIXEL ? dpiOf(corner % 2) / kMmPerInch : 1.0;
        double v = wanted * perMm;
        // At 150 dpi, 100 mm comes to 590.55 pixels and is set as 591, which reads back as about
        // 100.08 mm and counts as adjusted. At 300 dpi it is 1181 pixels, or 99.99 mm, which lies
        // within the 0.01 mm allowed.
        if (o->unit == SANE_UNIT_PIXEL || o->type == SANE_TYPE_INT)
            v = std::nearbyint(v);
        // Held to the device's range; what that changes shows in the value
        // read back (a range end the driver rounded down is no change).
        v = std::clamp(v, MinOf(*o), MaxOf(*o));
        const SetResult r = device_->setNumber(*o, v);
        if (r.status != SANE_STATUS_GOOD)
            return fail(ConditionOf(r.status));
        const double actual = cornerMm(corner).value_or(wanted);
        qCDebug(lcSource) << "layout" << kCorners[corner] << wanted << "->" << actual << "inexact" << r.inexact;
        *adjusted |= r.inexact || std::fabs(actual - wanted) > 0.01;
        return TWRC_SUCCESS;
    };
    for (int axis = 0; axis < 2; ++axis) {
        // Moving the frame past its far edge: the far edge goes first, so the
        // corners never cross on the way (some drivers refuse that).
        const auto farNow = cornerMm(axis + 2);
        // Going from 0 .. 50 to 100 .. 150, the near edge would pass the far one at 50, so the far
        // edge moves to 150 first. On the way back, the near edge goes to 0 first and then the far
        // edge to 50.
        const bool farFirst = farNow && want[static_cast<std::size_t>(axis)] >= *farNow;
        for (int corner : {farFirst ? axis + 2 : axis, farFirst ? axis : axis + 2})
            if (const TW_UINT16 rc = setCorner(corner); rc != TWRC_SUCCESS)
                return rc;
    }
    // Keeps the frame asked for, not the one obtained. A later change of resolution works it out
    // anew from these millimetres, so rounding does not add up from one change to the next.
    frameMm_ = want;
    return TWRC_SUCCESS;
}

// Gathers what is known of a capability, with values in the application's units. No result means
// the capability is not supported at present; capability refuses a call on that ground before
// anything else is tried. The answer depends on the device's current options, so it is not to be
// kept across a change.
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
    // The native resolution is taken to be the highest value the driver accepts. A driver that
    // states neither a range nor a list gives no answer, and the capability is then unsupported.
    auto maxResolution = [&](bool y) -> std::optional<double> {
        const OptionDesc* o = resolutionOption(y);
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
        // Reported as unsupported, since an enumeration without items would have no current item
        // to point at.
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
        if (!hasFeeder())
            return std::nullopt;
        return boolean(feederEnabled(), defaultFeeder_, false);
    case CAP_AUTOFEED:
        if (!hasFeeder())
            return std::nullopt;
        return boolean(autoFeed_, true, false);
    case CAP_INDICATORS:
        return boolean(indicators_, true, false);
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEONLINE:
        return boolean(true, true, true);
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: {
        const auto bed = bedMm();
        if (!bed)
            return std::nullopt;
        return fixOne(toUnits((*bed)[cap == ICAP_PHYSICALWIDTH ? 0 : 1]));
    }
    case ICAP_XNATIVERESOLUTION:
    case ICAP_YNATIVERESOLUTION: {
        const auto v = maxResolution(cap == ICAP_YNATIVERESOLUTION);
        if (!v)
            return std::nullopt;
        return fixOne(resolutionPerUnit(*v));
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        const bool y = cap == ICAP_YRESOLUTION;
        const OptionDesc* o = resolutionOption(y);
        if (!o || !o->numeric())
            return std::nullopt;
        const double cur = resolutionPerUnit(device_->number(*o).value_or(0));
        const double def = resolutionPerUnit((y ? defaultYResolution_ : defaultXResolution_).value_or(0));
        c.itemType = TWTY_FIX32;
        c.currentValue = cur;
        c.defaultValue = def;
        // A driver that states no constraint passes both branches: the container stays
        // TWON_ONEVALUE and only the current value is told.
        if (o->constraint == SANE_CONSTRAINT_RANGE) {
            c.container = TWON_RANGE;
            c.min = resolutionPerUnit(o->min);
            c.max = resolutionPerUnit(o->max);
            // A quant of 0 means the driver names no step; steps of 1 dpi are then offered,
            // converted to the application's units like the bounds.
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
        // toTwain divides by max - min, so an empty range must not get past here. With a driver
        // range of -100 .. 100, a value of 25 becomes 125 / 200 * 2000 - 1000 = 250, and a quant
        // of 1 becomes a step of 10.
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
        // Each candidate is put to describe, so the list names just what a MSG_GET would find at
        // this moment. The test against CAP_SUPPORTEDCAPS guards against describe calling itself
        // without end should that entry join the list; it is added by hand below.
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

// Sets a value given in the application's units, for MSG_SET and MSG_RESET alike. TWRC_CHECKSTATUS
// means the device settled on something near the wish; on a failure condition_ is set. It relies
// on capability having established that the capability is supported and may be written.
TW_UINT16 Source::setCap(TW_UINT16 cap, double v)
{
    // Takes a value in the driver's unit and moves it to the nearest one the driver offers;
    // outside the limits it is refused instead. In a range from 50 in steps of 25, 310 lies 10.4
    // steps up and becomes 300. In a list of 300 and 600, 400 becomes 300, and of two equally near
    // entries the first listed wins.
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
        // Compares what the device now holds with the value asked for, not with the snapped one,
        // so rounding done here is told to the application just like rounding by the driver.
        return (r.inexact || !Near(actual, value)) ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
    };

    switch (cap) {
    case CAP_XFERCOUNT:
        // -1 stands for as many pages as there are. Any other count must be a whole number from 1
        // to 32767, the most a TW_INT16 holds.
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
        // Either the device can take the source asked for or the call fails:
        // a feeder setting is never answered with a value of our own. The
        // device itself is switched when a call needs it in that source.
        const bool on = v != 0;
        const SourceChoice c = sourceChoice();
        // With nothing to switch, only the setting the device already has is accepted.
        if (!c.option)
            return on == c.feederOnly ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
        const std::string want = on ? c.feeder : c.flatbed;
        if (want.empty())
            return fail(TWCC_BADVALUE);
        const SourceKind kind = on ? SourceKind::Feeder : SourceKind::Flatbed;
        // When the device already stands in the wanted kind of source, an earlier wish has to go
        // too. Otherwise switching the feeder on and off again on a flatbed would still move it to
        // the feeder at the next call.
        if (KindOfSource(device_->text(*c.option).value_or("")) == kind)
            pendingSource_.reset();
        else
            pendingSource_ = want;
        return TWRC_SUCCESS;
    }
    case ICAP_PIXELTYPE: {
        const std::vector<int> offered = pixelTypes();
        if (std::find(offered.begin(), offered.end(), static_cast<int>(v)) == offered.end())
            return fail(TWCC_BADVALUE);
        bool withDepth = true;  // line art and halftone have no depth of their own
        if (const OptionDesc* mode = device_->find("mode"); mode && !mode->strings.empty()) {
            const ModeChoice c = modeChoice();
            const OptionDesc* depth = device_->find("depth");
            const bool oneBitDepth = depth && std::find(depth->words.begin(), depth->words.end(), 1.0) != depth->words.end();
            // Follows the same reasoning as pixelTypes, whose offer was checked above, so a mode
            // is found for the type. For black and white, line art comes before grey at one bit,
            // and halftone is the last resort.
            std::string wanted;
            if (v == TWPT_RGB) {
                wanted = c.color;
            } else if (v == TWPT_GRAY) {
                wanted = c.gray;
            } else if (!c.lineart.empty()) {
                wanted = c.lineart;
                withDepth = false;
            } else if (!c.gray.empty() && oneBitDepth) {
                wanted = c.gray;  // grey at one bit: a threshold, as line art
            } else {
                wanted = c.halftone;
                withDepth = false;
            }
            const SetResult r = device_->setText(*mode, wanted);
            qCDebug(lcSource) << "mode ->" << wanted.c_str() << "status" << r.status;
            if (r.status != SANE_STATUS_GOOD)
                return fail(ConditionOf(r.status));
        }
        // Looked up after the mode was set, because the mode can decide whether depth may be set
        // at all. Devices without a mode list come straight here: 1 bit gives black and white, 8
        // bits the others.
        if (const OptionDesc* d = device_->find("depth"); d && d->settable() && withDepth) {
            const SetResult r = device_->setNumber(*d, v == TWPT_BW ? 1 : 8);
            if (r.status != SANE_STATUS_GOOD)
                return fail(ConditionOf(r.status));
        }
        // The calls may have succeeded and the device still deliver another type. Reporting
        // success then would leave the application preparing for the wrong kind of pixels.
        return currentPixelType() == static_cast<int>(v) ? TWRC_SUCCESS : fail(TWCC_OPERATIONERROR);
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        // One SANE resolution serves both directions; where the driver has
        // one per direction, the X resolution sets both and Y its own.
        const bool y = cap == ICAP_YRESOLUTION;
        const OptionDesc* o = resolutionOption(y);
        if (!o || !o->settable())
            return fail(TWCC_CAPBADOPERATION);
        // The name tells further down whether the vertical direction has an option of its own.
        // With a single shared resolution both lookups find the same name, and it is not set a
        // second time.
        const std::string first = o->name;
        TW_UINT16 rc = snapSet(*o, v * unitsPerInch());
        if (rc == TWRC_FAILURE)
            return rc;
        if (const OptionDesc* other = resolutionOption(true); !y && other && other->name != first && other->settable()) {
            const TW_UINT16 second = snapSet(*other, v * unitsPerInch());
            if (second == TWRC_FAILURE)
                return second;
            if (second == TWRC_CHECKSTATUS)
                rc = second;
        }
        // A frame counted in pixels means another part of the bed now.
        if (frameMm_ && frameUsable() && device_->find("tl-x")->unit == SANE_UNIT_PIXEL) {
            // 100 mm at 300 dpi are 1181 pixels; left alone at 600 dpi, they would cover only 50
            // mm. Setting the remembered frame again makes them 2362. Without a layout set earlier
            // there is no frame to restore, and the corners stay as they are.
            bool adjusted = false;
            if (setFrame(*frameMm_, &adjusted) != TWRC_SUCCESS)
                condition_ = TWCC_SUCCESS;  // the resolution stands; the frame reads back as it is
        }
        return rc;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST: {
        const OptionDesc* o = device_->find(cap == ICAP_BRIGHTNESS ? "brightness" : "contrast");
        if (!o || !o->settable())
            return fail(TWCC_CAPBADOPERATION);
        if (v < -1000.001 || v > 1000.001)
            return fail(TWCC_BADVALUE);
        // The reverse of toTwain in describe: 250 on a driver range of -100 .. 100 gives -100 +
        // 1250 / 2000 * 200 = 25.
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
        // Only a single value can be set; a range or enumeration meant to narrow the choice is
        // refused.
        if (cap->ConType != TWON_ONEVALUE || !cap->hContainer)
            return fail(TWCC_BADVALUE);
        const std::size_t size = GlobalSize(cap->hContainer);
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer));
        // The size is checked before reading, because the block comes from the application and may
        // be shorter than the type and item read below.
        if (!p || size < sizeof(TW_ONEVALUE)) {
            if (p)
                GlobalUnlock(cap->hContainer);
            return fail(TWCC_BADVALUE);
        }
        TW_UINT16 type;
        TW_UINT32 raw;
        // Copied out because the item at byte 2 is not aligned, then unlocked at once, so the
        // returns further down need not see to it. The block remains the application's and is not
        // freed here.
        std::memcpy(&type, p, 2);
        std::memcpy(&raw, p + 2, 4);
        GlobalUnlock(cap->hContainer);
        double value = 0;
        switch (type) {
        case TWTY_FIX32:
            // The low half is the whole part: 0x8000012C is 300 with a fraction of 32768 / 65536,
            // so 300.5.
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
        // A read-only capability has nothing to reset; the call simply answers with its value.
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
    // Only MSG_GET describes the whole choice. The other messages answer with one value, even for
    // a range or an enumeration.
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
            // The default comes before the current value in TW_RANGE. The type and five 32-bit
            // fields make 22 bytes, each field four bytes wide whatever the item type.
            Put32(p + 14, EncodeItem(info->itemType, info->defaultValue));
            Put32(p + 18, EncodeItem(info->itemType, info->currentValue));
            GlobalUnlock(h);
        }
    } else {
        container = info->container;
        // An enumeration begins with the type (2 bytes), the count, the current and the default
        // index (4 each), an array with type and count alone. Three 16-bit pixel types thus need
        // 14 + 3 * 2 = 20 bytes.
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
    // OneValue has unlocked its block already and leaves p null, so p tells something only about
    // the other containers. A block that was obtained but could not be locked is freed here, as
    // nobody else knows of it.
    if (!h || (container != TWON_ONEVALUE && !p)) {
        if (h)
            GlobalFree(h);
        return fail(TWCC_LOWMEMORY);
    }
    // Written last, so that a failure further up leaves the caller's structure alone. From here on
    // the application owns the block and frees it. After a reset, rc may be TWRC_CHECKSTATUS.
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
    const auto bed = bedMm();
    if (!bed)
        return fail(TWCC_CAPUNSUPPORTED);
    // The whole bed is the default layout: MSG_GETDEFAULT reports it without touching the device
    // and MSG_RESET sets it.
    std::array<double, 4> mm{0, 0, (*bed)[0], (*bed)[1]};
    TW_UINT16 rc = TWRC_SUCCESS;
    if (msg == MSG_SET) {
        const double edges[4] = {FromFix32(layout->Frame.Left), FromFix32(layout->Frame.Top),
                                 FromFix32(layout->Frame.Right), FromFix32(layout->Frame.Bottom)};
        for (std::size_t i = 0; i < 4; ++i)
            mm[i] = edges[i] / unitsPerInch() * kMmPerInch;
        // A frame without width or height, or with its edges swapped, is refused before the device
        // is touched.
        if (mm[2] <= mm[0] || mm[3] <= mm[1])
            return fail(TWCC_BADVALUE);
    }
    if (msg == MSG_SET || msg == MSG_RESET) {
        bool adjusted = false;
        if (const TW_UINT16 set = setFrame(mm, &adjusted); set != TWRC_SUCCESS)
            return set;
        if (msg == MSG_SET && adjusted)
            rc = TWRC_CHECKSTATUS;
    }
    // After a set or reset the corners are read back, so the application learns the frame the
    // device really took.
    if (msg != MSG_GETDEFAULT)
        for (int i = 0; i < 4; ++i)
            mm[static_cast<std::size_t>(i)] = cornerMm(i).value_or(0);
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
        // Forgets the previous session: a page or failure left over from it would otherwise be
        // handed out as the first of the new one.
        transferred_ = 0;
        batchEnded_ = false;
        page_.reset();
        pageStatus_.reset();
        if (ui->ShowUI) {
            QWidget* owner = parent_;
            // A widget needs a QApplication. Without one the call fails before state_ changes, and
            // the source stays in state 4.
            if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
                return fail(TWCC_OPERATIONERROR);
            ui_ = CreateSourceDialog(*this, owner);
            ui_->show();
        } else {
            // With no dialog to press a button in, the transfer is due at once; the application
            // hears of it at its next DAT_EVENT.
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
            DetachSourceDialog(ui_);
            ui_->hide();
            ui_->deleteLater();
            ui_ = nullptr;
        }
        // A message nobody fetched ends with the session. processEvent answers in state 4 too, and
        // a leftover MSG_XFERREADY would lift the source to state 6 without its being enabled.
        pendingMessage_ = MSG_NULL;
        state_ = 4;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

// Uses the application's message traffic to hand over a waiting note; the event itself is not
// looked at. The note is cleared before it is delivered, so it is told once. TWRC_NOTDSEVENT
// leaves the application to handle the message itself.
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
        // The dialog is locked while the batch runs, so settings cannot change between its pages;
        // endBatch in pendingXfers unlocks it.
        if (ui_)
            ui_->setEnabled(false);
    }
    return TWRC_DSEVENT;
}

TW_UINT16 Source::pendingXfers(TW_UINT16 msg, TW_PENDINGXFERS* p)
{
    // The number of pages still to come: with 3 asked for and 1 delivered it is 2. 0xffff is
    // TWAIN's way of saying that more may follow but how many is unknown.
    auto count = [&]() -> TW_UINT16 {
        if (state_ < 6 || batchEnded_)
            return 0;
        if (xferCount_ > 0)
            return static_cast<TW_UINT16>(std::max(0, xferCount_ - transferred_));
        return 0xffff;  // the feeder decides: more may come
    };
    // Ends the device's batch and returns to state 5, where the dialog can ask for another one. A
    // page scanned ahead is thrown away.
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
        // State 7 is reached only once a transfer has handed over data. After a native transfer
        // page_ has given its block away, yet the object is still there, so the page counts.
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
        // This holds only while the count is open. An application that asks for three pages from a
        // flatbed gets three scans, one after another.
        if (!batchEnded_ && !feederEnabled() && xferCount_ < 0)
            batchEnded_ = true;  // a flatbed holds one page
        if (!batchEnded_ && feederEnabled()) {
            // Look for the next sheet now, so the count tells the truth.
            ensurePage();
            condition_ = TWCC_SUCCESS;  // a failed sheet is told by the next transfer
            // An empty feeder ends the batch. Another failure, such as a jam, leaves the count
            // above 0, so the application asks for the page and is told the stored reason by
            // ensurePage.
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
    // A cancel is no error: it has its own return code and leaves the condition code untouched.
    if (status == SANE_STATUS_CANCELLED)
        return TWRC_CANCEL;
    return fail(ConditionOf(status));
}

TW_UINT16 Source::ensurePage()
{
    // The scan happens at the first call that needs the page, be it DAT_IMAGEINFO or a transfer.
    // Its outcome, page or failure, is kept until MSG_ENDXFER, so the information and the image
    // belong to the same sheet and a failed page is not scanned again on asking twice.
    if (page_)
        return TWRC_SUCCESS;
    if (pageStatus_)
        return pageFailure(*pageStatus_);
    std::unique_ptr<ProgressWindow> progress;
    // The cast fails when the program runs without widgets; the scan then goes on with no progress
    // window, whatever CAP_INDICATORS says.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (indicators_ && widgets)
        progress = std::make_unique<ProgressWindow>(parent_, [this] { device_->cancel(); });
    ScanOutcome out = device_->scanPage(true);
    progress.reset();
    qCDebug(lcSource) << "scan page" << transferred_ + 1 << "status" << out.status;
    if (out.status != SANE_STATUS_GOOD || !out.page) {
        // A good status without a page is stored as an I/O error. Kept as good, it would later be
        // reported as a failure with TWCC_SUCCESS for its reason.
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
    // The field has room for eight samples; those beyond SamplesPerPixel are 0. A colour page
    // gives 8, 8, 8 and five zeros.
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
    // The page was scanned into the very block the application receives.
    const TDibHandle h = page_->release();
    if (!h)
        return fail(TWCC_LOWMEMORY);
    *out = h;
    // page_ is kept although its block now belongs to the application: MSG_ENDXFER needs it to see
    // that the page was delivered.
    state_ = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 Source::setupMem(TW_SETUPMEMXFER* setup)
{
    // Sizes follow the page's rows; in state 6 the page is due anyway.
    if (state_ == 6 && xferMech_ == TWSX_MEMORY)
        ensurePage();
    // A small stand-by row size for when no page is there to measure. The lower bound of 1 on a
    // real stride keeps the division below from dividing by 0.
    std::uint64_t row = 4;
    if (page_)
        row = std::max<std::uint64_t>(page_->stride, 1);
    TW_SETUPMEMXFER s;
    s.MinBufSize = static_cast<TW_UINT32>(std::min<std::uint64_t>(row, UINT32_MAX));
    s.MaxBufSize = UINT32_MAX;
    // Rounds the preferred size down to whole rows: with rows of 2552 bytes, 65536 holds 25 of
    // them, so 63800 is suggested. A row longer than 65536 bytes makes the quotient 0, and max
    // then puts the single row in its place.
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
    // At least one whole row must fit, since rows are never split. With room for none, the
    // transfer would make no progress.
    if (!mem->Memory.TheMem || mem->Memory.Length < stride)
        return fail(TWCC_BADVALUE);
    std::uint8_t* dst = nullptr;
    HGLOBAL locked = 0;
    if (mem->Memory.Flags & TWMF_POINTER) {
        dst = static_cast<std::uint8_t*>(mem->Memory.TheMem);
    } else {
        // A handle: TheMem carries the block's handle value.
        locked = reinterpret_cast<HGLOBAL>(mem->Memory.TheMem);
        // The length stated by the application is not taken on trust: the rows are counted from
        // it, and a smaller block would be written past its end.
        if (GlobalSize(locked) < mem->Memory.Length)
            return fail(TWCC_BADVALUE);
        dst = static_cast<std::uint8_t*>(GlobalLock(locked));
        if (!dst)
            return fail(TWCC_BADVALUE);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(page_->height);
    // A page of 3300 rows of 2552 bytes into buffers of 63800 bytes takes 25 rows per call, so 132
    // calls. The last strip is cut to the rows that are left.
    const std::uint64_t rows = std::min<std::uint64_t>(mem->Memory.Length / stride, total - memRowsSent_);
    for (std::uint64_t r = 0; r < rows; ++r)
        page_->copyRow(static_cast<std::int32_t>(memRowsSent_ + r), dst + r * stride);
    if (locked)
        GlobalUnlock(locked);
    mem->Compression = TWCP_NONE;
    mem->BytesPerRow = static_cast<TW_UINT32>(stride);
    mem->Columns = static_cast<TW_UINT32>(page_->width);
    mem->Rows = static_cast<TW_UINT32>(rows);
    mem->XOffset = 0;
    // The strip's first row, counted from the top of the page; it has to be stored before
    // memRowsSent_ moves on.
    mem->YOffset = static_cast<TW_UINT32>(memRowsSent_);
    mem->BytesWritten = static_cast<TW_UINT32>(rows * stride);
    memRowsSent_ += rows;
    state_ = 7;
    // TWRC_XFERDONE comes together with the last strip, not in an extra call after it.
    // memRowsSent_ stays at the total until MSG_ENDXFER sets it back for the next page.
    return memRowsSent_ >= total ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 Source::setupFile(TW_UINT16 msg, TW_SETUPFILEXFER* setup)
{
    if (msg == MSG_GET || msg == MSG_GETDEFAULT) {
        if (state_ < 4 || state_ > 6)
            return fail(TWCC_SEQERROR);
        TW_SETUPFILEXFER s{};
        const std::string name = msg == MSG_GET ? fileName_ : std::string();
        // At most one byte less than the field is copied, and the structure starts out zeroed, so
        // the name always ends in a zero.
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
    // The field may lack its closing zero, hence the bounded count. A length equal to the field's
    // size means just that, and the name is refused rather than cut short.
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
    const TDibHandle h = page_->dib();
    if (!h)
        return fail(TWCC_LOWMEMORY);
    const std::size_t size = GlobalSize(h);
    const auto* d = static_cast<const std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(d);
    // A BMP file is a 14-byte header followed by the DIB block as it is in memory. The sum is kept
    // in 64 bits so that a size too large for the header's 32-bit field can be noticed below.
    const std::uint64_t fileSize = 14 + std::uint64_t(size);
    // Where the pixels start, counted from the start of the file: 14 bytes plus the info header
    // and colour table. With a 40-byte header and 256 table entries of 4 bytes that is 14 + 40 +
    // 1024 = 1078.
    const std::uint32_t offBits = 14 + static_cast<std::uint32_t>(dib::PixelOffset(hd));
    std::uint8_t head[14] = {'B', 'M'};
    Put32(head + 2, static_cast<TW_UINT32>(fileSize));
    Put32(head + 10, offBits);
    // The application names the file; never write through a link planted there.
    const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fileSize <= UINT32_MAX;
    auto writeAll = [&](const std::uint8_t* p, std::size_t n) {
        // write may take fewer bytes than offered, so the loop goes on with the rest. Once ok is
        // false, later calls of writeAll do nothing, and the code below needs no check between
        // them.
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
    // Some file systems report a failed write only on closing, so the result of close counts as
    // well. The file is closed whether or not the writing went well.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    GlobalUnlock(h);
    if (!ok)
        return fail(TWCC_FILEWRITEERROR);
    // The page still owns its block here, unlike after a native transfer; MSG_ENDXFER releases it
    // together with the page.
    state_ = 7;
    return TWRC_XFERDONE;
}

}  // namespace twaindsm
