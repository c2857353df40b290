// The capability cache. See twaincapabilities.h.
#include "twain/twaincapabilities.h"

#include "twain/twainsession.h"

#include "platform/win/numtext.h"

#include <cmath>
#include <cstring>

namespace {

// Entry i becomes the code of record i in the constructor, so the order has to follow the twcaps
// numbering: position 2 is ICAP_UNITS, position 16 is ICAP_COMPRESSION. A code moved here without
// its constant would make the getters and setters talk about another capability.
constexpr TW_UINT16 kCodes[twcaps::kCount] = {
    CAP_UICONTROLLABLE, CAP_INDICATORS,       ICAP_UNITS,       ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT,
    ICAP_PIXELTYPE,     ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
    CAP_DEVICEONLINE,   CAP_FEEDERENABLED,    CAP_AUTOFEED,     CAP_XFERCOUNT,      ICAP_BRIGHTNESS,
    ICAP_CONTRAST,      ICAP_COMPRESSION,
};

// In the three name tables the position is the capability's own value:
// SetUnitsByName("Zentimeter") finds 1 and that 1 is sent to the source. Entries can't be sorted,
// dropped or inserted in the middle. PreviewResolutionOfUnits compares with the first three unit
// names literally, so a changed spelling has to be changed there too.
const char* const kUnitNames[] = {"Inch", "Zentimeter", "Pica", "Points", "Twips", "Pixel"};
const char* const kPixelTypeNames[] = {"Schwarzweiß", "Graustufen", "Echtfarben", "Farbpalette", "CMY",
                                       "CMYK",        "YUV",        "YUVK",       "CIEXYZ"};
const char* const kCompressionNames[] = {"Keine Kompression",   "Packbits",         "CCIT Gruppe 31 D",
                                         "CCIT Gruppe 31 DEOL", "CCIT Gruppe 32 D", "CCIT Gruppe 4",
                                         "JPEG",                "LZW"};

// N comes from the table itself, so the bound follows when entries are added. A value outside the
// table gives an empty string, which listTexts uses to leave it out.
template <std::size_t N>
QString NameAt(const char* const (&table)[N], int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= N)
        return QString();
    // The tables hold non-ASCII letters, as in "Schwarzweiß", so this and IndexOf both have to
    // decode UTF-8; otherwise a name shown to the user would not be found again.
    return QString::fromUtf8(table[index]);
}

// ASCII letters only, as the names are compared by the original's rule.
bool SameIgnoringAsciiCase(const QString& a, const QString& b)
{
    // Letters outside a to z must match exactly. "SCHWARZWEIß" equals "Schwarzweiß", while
    // "SCHWARZWEISS" already fails here with 12 characters against 11.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The inverse of NameAt: the position of the first equal entry, or -1, which the by-name setters
// turn into crBadArgument before the source is touched. An empty name finds nothing, as no table
// has an empty entry.
template <std::size_t N>
int IndexOf(const char* const (&table)[N], const QString& name, bool ignoreCase)
{
    for (std::size_t i = 0; i < N; ++i) {
        const QString entry = QString::fromUtf8(table[i]);
        if (ignoreCase ? SameIgnoringAsciiCase(entry, name) : entry == name)
            return static_cast<int>(i);
    }
    return -1;
}

QString ProductNameOf(const TW_IDENTITY& id)
{
    // strnlen stops at the end of the field, so a name that fills it without a terminating zero is
    // not read past.
    return QString::fromLatin1(id.ProductName, static_cast<qsizetype>(strnlen(id.ProductName, sizeof id.ProductName)));
}

// The containers whose Values are choices with a current one. A range holds five parameters
// instead, so picking an entry from it by index or by text would give a wrong value.
bool IsListOrOne(const TTwainCapability& r)
{
    return r.ContainerType == TWON_ENUMERATION || r.ContainerType == TWON_ONEVALUE;
}

// Index of the current value: CurrentIndex, or the first when it lies outside.
std::size_t CurrentOf(const TTwainCapability& r)
{
    if (r.CurrentIndex >= 0 && static_cast<std::size_t>(r.CurrentIndex) < r.Values.size())
        return static_cast<std::size_t>(r.CurrentIndex);
    // Also the answer for an empty list, where index 0 does not exist. Callers therefore test
    // Values.empty() before they use the result.
    return 0;
}

}  // namespace

TTwainCapabilities::TTwainCapabilities()
{
    for (int i = 0; i < twcaps::kCount; ++i)
        records_[static_cast<std::size_t>(i)] = std::make_unique<TTwainCapability>(kCodes[i]);
    Frame.SetLeft(0);
    Frame.SetTop(0);
    Frame.SetRight(0);
    Frame.SetBottom(0);
    // Has to come after the loop, because GetUnitsName reads the units record. It uses cached data
    // alone, so constructing the object opens no source.
    PreviewResolution = win::NearestInt32(PreviewResolutionOfUnits(GetUnitsName())).value_or(1);
}

TTwainCapabilities::~TTwainCapabilities() = default;

// Runs before each capability and layout call. The Source Manager has to be open before a source
// can be, and separate codes tell the caller which of the two steps failed.
std::int32_t TTwainCapabilities::openOnDemand()
{
    // In TWAIN an empty product name with Id 0 asks for the default source, so a name left over in
    // an identity without an Id is cleared first.
    if (!TWIsDSOpen() && SourceIdentity.Id == 0)
        SourceIdentity.ProductName[0] = 0;
    if (!TWOpenDSM())
        return crDSMNotOpened;
    if (!TWOpenDS())
        return crSourceNotOpened;
    return crOk;
}

// Turns a TWAIN return code into one result: crOk, crCheckStatus, crFailure or the source's
// condition code. Call it directly after the operation, since DAT_STATUS reports on the latest
// call and another one in between would replace the reason.
std::int32_t TTwainCapabilities::resultOf(TW_UINT16 rc, bool setOrReset)
{
    if (rc == TWRC_SUCCESS)
        return crOk;
    // For a set or reset this means the source accepted the request but adjusted the value, so it
    // is kept apart from a failure. For a get it goes on to the status query like other codes.
    if (setOrReset && rc == TWRC_CHECKSTATUS)
        return crCheckStatus;
    TW_STATUS status{};
    if (CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS ||
        status.ConditionCode == 0)
        return crFailure;
    // Reached with a nonzero condition code; a failed status query or code 0 gives no reason and
    // has become crFailure above.
    return status.ConditionCode;
}

// On return the caller owns cap.hContainer and has to free it when it is nonzero, whatever the
// result. TWON_DONTCARE16 leaves the container type to the source, which reports its choice in
// ConType.
std::int32_t TTwainCapabilities::GetCapability(TW_UINT16 code, TW_UINT16 msg, TW_CAPABILITY& cap)
{
    cap.Cap = code;
    cap.ConType = TWON_DONTCARE16;
    // Cleared before openOnDemand, so an early return does not leave the caller a stale handle to
    // free.
    cap.hContainer = 0;
    if (const std::int32_t r = openOnDemand(); r != crOk)
        return r;
    return resultOf(CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_CAPABILITY, msg, &cap), false);
}

// For MSG_SET the caller supplies container and type and still owns the container afterwards. For
// MSG_RESET the handle is overwritten, so pass none in.
std::int32_t TTwainCapabilities::SetCapability(TW_UINT16 code, TW_UINT16 msg, TW_CAPABILITY& cap)
{
    if (msg == MSG_RESET) {
        cap.Cap = code;
        cap.ConType = TWON_DONTCARE16;
        cap.hContainer = 0;
    }
    if (const std::int32_t r = openOnDemand(); r != crOk)
        return r;
    return resultOf(CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_CAPABILITY, msg, &cap), true);
}

std::int32_t TTwainCapabilities::GetImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT& layout)
{
    layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 0xffffffffu;
    if (const std::int32_t r = openOnDemand(); r != crOk)
        return r;
    return resultOf(CallDSMEntry(&AppIdentity, &SourceIdentity, DG_IMAGE, DAT_IMAGELAYOUT, msg, &layout), false);
}

std::int32_t TTwainCapabilities::SetImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT& layout)
{
    // With MSG_SET the three numbers go out as the caller filled them; ApplyImageLayout sets them
    // itself for that reason.
    if (msg == MSG_RESET)
        layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 0xffffffffu;
    if (const std::int32_t r = openOnDemand(); r != crOk)
        return r;
    return resultOf(CallDSMEntry(&AppIdentity, &SourceIdentity, DG_IMAGE, DAT_IMAGELAYOUT, msg, &layout), true);
}

// Kind 1 starts the enumeration, 2 continues it, any other value asks for the default source. Kind
// 2 needs an earlier kind 1, because the Source Manager keeps the position.
std::int32_t TTwainCapabilities::EnumSource(TW_IDENTITY& identity, int kind)
{
    if (!TWOpenDSM())
        return crDSMNotOpened;
    const TW_UINT16 msg = kind == 1 ? MSG_GETFIRST : kind == 2 ? MSG_GETNEXT : MSG_GETDEFAULT;
    // The destination is null because the Source Manager itself answers; no source has to be open.
    const TW_UINT16 rc = CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity);
    if (rc == TWRC_ENDOFLIST)
        return crEndOfList;
    return resultOf(rc, false);
}

void TTwainCapabilities::RefreshCapability(TTwainCapability& record)
{
    if (Busy) {
        // The old values stay in the record, but getters that test Valid treat them as unknown
        // until a later refresh succeeds.
        record.Valid = false;
        return;
    }
    // Cleared before the query, so a failed one does not leave the values of an earlier source or
    // unit behind.
    record.Clear();
    TW_CAPABILITY cap{};
    record.LastResult = GetCapability(record.Code, MSG_GET, cap);
    if (record.LastResult == crOk && cap.hContainer) {
        // The real block size goes along with the pointer so that the parser can check the counts
        // in the container against it.
        const std::size_t size = GlobalSize(cap.hContainer);
        if (const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer))) {
            record.FillFromContainer(cap.ConType, p, size);
            GlobalUnlock(cap.hContainer);
        }
    }
    // Outside the success branch, because a container may be present even when the call reported a
    // failure.
    if (cap.hContainer)
        GlobalFree(cap.hContainer);
}

// Sends one value as a TW_ONEVALUE. The item type in the record decides the encoding, not the type
// held in the variant, so the record should have been refreshed before a set. The block is
// allocated and freed here, as TWAIN leaves a container for MSG_SET with the application.
std::int32_t TTwainCapabilities::SetCapabilityValue(TTwainCapability& record, const TTwainValue& value)
{
    if (Busy)
        return crBusy;
    TW_CAPABILITY cap{};
    cap.Cap = record.Code;
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!cap.hContainer)
        return crFailure;
    TW_UINT16 type = TWTY_INT8;
    TW_UINT32 item = 0;
    const double d = std::visit([](auto v) { return static_cast<double>(v); }, value);
    switch (record.ItemType) {
    case TWTY_INT16:
    case TWTY_UINT16: {
        type = static_cast<TW_UINT16>(record.ItemType);
        std::int32_t i = 0;
        // An integer is taken as it is; a double or byte goes through NearestInt32, with 0 for a
        // value out of range.
        if (const auto* v = std::get_if<std::int32_t>(&value))
            i = *v;
        else
            i = win::NearestInt32(d).value_or(0);
        // The cast keeps the bits of a negative number: -1 becomes 0xffffffff, whose low 16 bits a
        // source reads as -1 again.
        item = static_cast<TW_UINT32>(i);
        break;
    }
    case TWTY_BOOL:
        type = TWTY_BOOL;
        item = d != 0 ? 1 : 0;
        break;
    case TWTY_FIX32: {
        type = TWTY_FIX32;
        const TW_FIX32 f = FloatToFix32(d);
        // Whole goes into the low half and Frac into the high half, which puts Whole first in
        // little-endian memory: 1.5 is Whole 1 and Frac 32768, so 0x80008000 would be wrong and
        // 0x80000001 is right. Without the cast to 16 bits a negative Whole would be sign-extended
        // over Frac.
        item = static_cast<TW_UINT16>(f.Whole) | (TW_UINT32{f.Frac} << 16);
        break;
    }
    default:
        break;
    }
    if (auto* p = static_cast<std::uint8_t*>(GlobalLock(cap.hContainer))) {
        // The item follows the two-byte type directly, at offset 2, because TWAIN structures are
        // packed. Copying bytes avoids an unaligned 32-bit write.
        std::memcpy(p, &type, 2);
        std::memcpy(p + 2, &item, 4);
        GlobalUnlock(cap.hContainer);
    }
    const std::int32_t r = SetCapability(record.Code, MSG_SET, cap);
    GlobalFree(cap.hContainer);
    return r;
}

// The frame limits are updated before OnChange, so a handler already sees the new ones. They come
// from the getters and thus respect an override size.
void TTwainCapabilities::Changed(TTwainCaps index)
{
    if (index == twcaps::PhysicalHeight)
        Frame.MaxHeight = GetPhysicalHeight();
    if (index == twcaps::PhysicalWidth)
        Frame.MaxWidth = GetPhysicalWidth();
    if (OnChange)
        OnChange(index);
}

void TTwainCapabilities::refresh(TTwainCaps index)
{
    RefreshCapability(Record(index));
    // Sent after a failed query too, since the record has then been cleared or marked invalid and
    // a display has to follow.
    Changed(index);
}

void TTwainCapabilities::RefreshAllCapabilities()
{
    RefreshUIControllable();
    // Units come before sizes and resolutions, because the source states those in its current
    // units.
    RefreshUnits();
    RefreshPhysicalWidth();
    RefreshPhysicalHeight();
    RefreshPixelType();
    RefreshXResolution();
    RefreshYResolution();
    RefreshFeederEnabled();
    RefreshAutoFeed();
    RefreshTransferCount();
    RefreshContrast();
    RefreshBrightness();
    RefreshCompression();
}

TTwainCapabilityInfo TTwainCapabilities::GetCapabilityInfo(TTwainCaps index) const
{
    TTwainCapabilityInfo info;
    // These positions get a default-built info. Position 16, compression in kCodes, is among them.
    if (index < 0 || index > 15 || index == twcaps::XNativeResolution || index == twcaps::YNativeResolution)
        return info;
    const TTwainCapability& r = Record(index);
    info.ItemType = r.ItemType;
    info.ContainerType = r.ContainerType;
    info.LastResult = r.LastResult;
    info.Valid = r.Valid;
    return info;
}

// Returns the result of the set; the outcome of the read-back is in the record's LastResult. The
// read-back also follows a refused set, so the cache shows what the source holds rather than what
// was asked. While Busy the set returns crBusy and the refresh marks the record invalid.
std::int32_t TTwainCapabilities::setAndRefresh(TTwainCaps index, const TTwainValue& value)
{
    const std::int32_t r = SetCapabilityValue(Record(index), value);
    refresh(index);
    return r;
}

std::int32_t TTwainCapabilities::SetIndicators(bool on) { return setAndRefresh(twcaps::Indicators, std::uint8_t(on)); }

std::int32_t TTwainCapabilities::setUnitsValue(int index)
{
    const std::int32_t r = SetCapabilityValue(Record(twcaps::Units), std::int32_t{index});
    RefreshUnits();
    RefreshPhysicalWidth();
    RefreshPhysicalHeight();
    RefreshXResolution();
    RefreshYResolution();
    Frame.MaxWidth = GetPhysicalWidth();
    Frame.MaxHeight = GetPhysicalHeight();
    return r;
}

std::int32_t TTwainCapabilities::SetUnitsByName(const QString& name)
{
    const int index = UnitsIndexOf(name);
    if (index == -1)
        return crBadArgument;
    return setUnitsValue(index);
}

std::int32_t TTwainCapabilities::SetUnits(int index)
{
    if (!IsValidUnitsIndex(index))
        return crBadArgument;
    return setUnitsValue(index);
}

std::int32_t TTwainCapabilities::SetPixelTypeByName(const QString& name)
{
    const int index = PixelTypeIndexOf(name);
    if (index == -1)
        return crBadArgument;
    return setAndRefresh(twcaps::PixelType, std::int32_t{index});
}

std::int32_t TTwainCapabilities::SetPixelType(int index)
{
    if (!IsValidPixelTypeIndex(index))
        return crBadArgument;
    return setAndRefresh(twcaps::PixelType, std::int32_t{index});
}

std::int32_t TTwainCapabilities::SetXResolution(double v) { return setAndRefresh(twcaps::XResolution, v); }
std::int32_t TTwainCapabilities::SetYResolution(double v) { return setAndRefresh(twcaps::YResolution, v); }
std::int32_t TTwainCapabilities::SetBrightness(double v) { return setAndRefresh(twcaps::Brightness, v); }
std::int32_t TTwainCapabilities::SetContrast(double v) { return setAndRefresh(twcaps::Contrast, v); }

std::int32_t TTwainCapabilities::setByText(TTwainCaps index, const QString& text)
{
    // A range has no list of entries to look the text up in; its value has to be set as a number.
    if (!IsListOrOne(Record(index)))
        return crWrongContainer;
    return setAndRefresh(index, valueOfText(index, text));
}

std::int32_t TTwainCapabilities::SetXResolutionText(const QString& t) { return setByText(twcaps::XResolution, t); }
std::int32_t TTwainCapabilities::SetYResolutionText(const QString& t) { return setByText(twcaps::YResolution, t); }
std::int32_t TTwainCapabilities::SetBrightnessText(const QString& t) { return setByText(twcaps::Brightness, t); }
std::int32_t TTwainCapabilities::SetContrastText(const QString& t) { return setByText(twcaps::Contrast, t); }

std::int32_t TTwainCapabilities::SetAutoFeed(bool on) { return setAndRefresh(twcaps::AutoFeed, std::uint8_t(on)); }

std::int32_t TTwainCapabilities::SetFeederEnabled(bool on)
{
    return setAndRefresh(twcaps::FeederEnabled, std::uint8_t(on));
}

std::int32_t TTwainCapabilities::SetTransferCount(int count)
{
    // Zero images make no sense as a count. A negative count passes, because -1 is TWAIN's value
    // for as many images as the source can deliver.
    if (count == 0)
        return crBadArgument;
    return setAndRefresh(twcaps::TransferCount, std::int32_t{count});
}

std::int32_t TTwainCapabilities::SetCompression(int index)
{
    if (!IsValidCompressionIndex(index))
        return crBadArgument;
    return setAndRefresh(twcaps::Compression, std::int32_t{index});
}

std::int32_t TTwainCapabilities::SetCompressionByName(const QString& name)
{
    const int index = CompressionIndexOf(name);
    if (index == -1)
        return crBadArgument;
    return setAndRefresh(twcaps::Compression, std::int32_t{index});
}

bool TTwainCapabilities::GetUIControllable() const
{
    const TTwainCapability& r = Record(twcaps::UIControllable);
    // Exactly one value is expected. An enumeration offering both states counts as not
    // controllable.
    return r.Valid && r.Values.size() == 1 && r.ValueAsInteger(0) != 0;
}

bool TTwainCapabilities::GetFeederEnabled() const
{
    const TTwainCapability& r = Record(twcaps::FeederEnabled);
    return r.Valid && r.Values.size() == 1 && r.ValueAsInteger(0) != 0;
}

int TTwainCapabilities::GetTransferCount() const
{
    const TTwainCapability& r = Record(twcaps::TransferCount);
    // 0 stands for unknown, a count that SetTransferCount refuses to send.
    return r.Valid && r.Values.size() == 1 ? r.ValueAsInteger(0) : 0;
}

QString TTwainCapabilities::GetUnitsName() const
{
    const TTwainCapability& r = Record(twcaps::Units);
    if (!r.Valid || r.Values.empty())
        return QString();
    // An enumeration of 0, 1 and 5 with CurrentIndex 1 gives "Zentimeter".
    return UnitsName(r.ValueAsInteger(CurrentOf(r)));
}

QString TTwainCapabilities::GetPixelTypeName() const
{
    const TTwainCapability& r = Record(twcaps::PixelType);
    if (!r.Valid || r.Values.empty())
        return QString();
    return PixelTypeName(r.ValueAsInteger(CurrentOf(r)));
}

double TTwainCapabilities::GetPhysicalWidth() const
{
    // The override replaces the source's figure even when the record is valid, and through Changed
    // it also sets the frame limits.
    if (UseOverrideSize)
        return OverrideWidth;
    const TTwainCapability& r = Record(twcaps::PhysicalWidth);
    return r.Valid && !r.Values.empty() ? r.ValueAsDouble(0) : 0;
}

double TTwainCapabilities::GetPhysicalHeight() const
{
    if (UseOverrideSize)
        return OverrideHeight;
    const TTwainCapability& r = Record(twcaps::PhysicalHeight);
    return r.Valid && !r.Values.empty() ? r.ValueAsDouble(0) : 0;
}

QString TTwainCapabilities::currentText(TTwainCaps index) const
{
    const TTwainCapability& r = Record(index);
    // A range gives an empty text, since its entries are parameters and not a selection.
    if (!r.Valid || r.Values.empty() || !IsListOrOne(r))
        return QString();
    return ValueToText(r.ValueAsDouble(CurrentOf(r)));
}

QString TTwainCapabilities::GetXResolutionText() const { return currentText(twcaps::XResolution); }
QString TTwainCapabilities::GetYResolutionText() const { return currentText(twcaps::YResolution); }

TTwainRange TTwainCapabilities::rangeOf(TTwainCaps index) const
{
    const TTwainCapability& r = Record(index);
    // All five entries are read below without further checks, so the count has to be exact.
    if (!r.Valid || r.ContainerType != TWON_RANGE || r.Values.size() != 5)
        return TTwainRange{};
    return TTwainRange{r.ValueAsDouble(0), r.ValueAsDouble(1), r.ValueAsDouble(2), r.ValueAsDouble(3),
                       r.ValueAsDouble(4)};
}

TTwainRange TTwainCapabilities::GetXResolutionRange() const { return rangeOf(twcaps::XResolution); }
TTwainRange TTwainCapabilities::GetYResolutionRange() const { return rangeOf(twcaps::YResolution); }

// Compares rounded texts, so an entry picked from a list leads back to the exact value the source
// offered. When several values round alike the first wins: with 299.6 and 300.2 the text "300"
// gives 299.6. No match gives -1.0.
double TTwainCapabilities::valueOfText(TTwainCaps index, const QString& text) const
{
    const TTwainCapability& r = Record(index);
    for (std::size_t i = 0; i < r.Values.size(); ++i)
        if (ValueToText(r.ValueAsDouble(i)) == text)
            return r.ValueAsDouble(i);
    return -1.0;
}

double TTwainCapabilities::XResolutionOfText(const QString& t) const { return valueOfText(twcaps::XResolution, t); }
double TTwainCapabilities::YResolutionOfText(const QString& t) const { return valueOfText(twcaps::YResolution, t); }
double TTwainCapabilities::BrightnessOfText(const QString& t) const { return valueOfText(twcaps::Brightness, t); }
double TTwainCapabilities::ContrastOfText(const QString& t) const { return valueOfText(twcaps::Contrast, t); }

// Rounds to a whole number, so 299.6 reads "300"; a value that does not fit gives an empty text.
// QString::number writes no group separators, which keeps 1200 as "1200" in any locale.
QString TTwainCapabilities::ValueToText(double v)
{
    const auto n = win::NearestInt64(v);
    return n ? QString::number(*n) : QString();
}

QString TTwainCapabilities::UnitsName(int index) { return NameAt(kUnitNames, index); }
QString TTwainCapabilities::PixelTypeName(int index) { return NameAt(kPixelTypeNames, index); }
QString TTwainCapabilities::CompressionName(int index) { return NameAt(kCompressionNames, index); }
int TTwainCapabilities::UnitsIndexOf(const QString& name) { return IndexOf(kUnitNames, name, true); }
int TTwainCapabilities::PixelTypeIndexOf(const QString& name) { return IndexOf(kPixelTypeNames, name, true); }
// Compression names must match in case as well, unlike units and pixel types.
int TTwainCapabilities::CompressionIndexOf(const QString& name) { return IndexOf(kCompressionNames, name, false); }

// The figures stand for roughly one density: 50 per inch is 19.7 per centimetre and, at six picas
// to the inch, 8.3 per pica. Other units and an empty name give 1.
double TTwainCapabilities::PreviewResolutionOfUnits(const QString& units) const
{
    if (units == QLatin1String("Inch"))
        return 50;
    if (units == QLatin1String("Zentimeter"))
        return 20;
    if (units == QLatin1String("Pica"))
        return 8;
    return 1;
}

// Fills the list from the cache without asking the source. With a name function the values are
// shown as names, with null as rounded numbers; listsOnly shuts out ranges and arrays. The list is
// cleared first, so it ends up empty when the record is unusable.
void TTwainCapabilities::listTexts(TTwainCaps index, QStringList& list, bool listsOnly, QString (*name)(int)) const
{
    list.clear();
    const TTwainCapability& r = Record(index);
    if (!r.Valid || r.Values.empty() || (listsOnly && !IsListOrOne(r)))
        return;
    for (std::size_t i = 0; i < r.Values.size(); ++i) {
        if (name) {
            const QString text = name(r.ValueAsInteger(i));
            // Values without a name are skipped, so a position in the list is not the value. Pixel
            // types 0, 9 and 2 give two lines, the second being value 2; go back through the name.
            if (!text.isEmpty())
                list.append(text);
        } else {
            list.append(ValueToText(r.ValueAsDouble(i)));
        }
    }
}

void TTwainCapabilities::GetUnitNames(QStringList& l) const { listTexts(twcaps::Units, l, false, &UnitsName); }
void TTwainCapabilities::GetPixelTypeNames(QStringList& l) const
{
    listTexts(twcaps::PixelType, l, false, &PixelTypeName);
}
void TTwainCapabilities::GetCompressionNames(QStringList& l) const
{
    listTexts(twcaps::Compression, l, false, &CompressionName);
}
void TTwainCapabilities::GetXResolutions(QStringList& l) const { listTexts(twcaps::XResolution, l, true, nullptr); }
void TTwainCapabilities::GetYResolutions(QStringList& l) const { listTexts(twcaps::YResolution, l, true, nullptr); }
void TTwainCapabilities::GetXNativeResolutions(QStringList& l) const
{
    listTexts(twcaps::XNativeResolution, l, true, nullptr);
}
void TTwainCapabilities::GetYNativeResolutions(QStringList& l) const
{
    listTexts(twcaps::YNativeResolution, l, true, nullptr);
}
void TTwainCapabilities::GetBrightnessValues(QStringList& l) const { listTexts(twcaps::Brightness, l, true, nullptr); }
void TTwainCapabilities::GetContrastValues(QStringList& l) const { listTexts(twcaps::Contrast, l, true, nullptr); }

void TTwainCapabilities::GetSourceNames(QStringList& list)
{
    SourceList();
    list.clear();
    for (const TW_IDENTITY& id : sources_)
        list.append(ProductNameOf(id));
}

namespace {

void FrameFrom(TTwainFrame& frame, const TW_FRAME& f)
{
    // Enabled is held true while the four edges are set, whatever the caller chose, and put back
    // at the end.
    const bool enabled = frame.Enabled;
    frame.Enabled = true;
    frame.SetLeft(Fix32ToFloat(f.Left));
    frame.SetTop(Fix32ToFloat(f.Top));
    frame.SetRight(Fix32ToFloat(f.Right));
    frame.SetBottom(Fix32ToFloat(f.Bottom));
    frame.Enabled = enabled;
}

}  // namespace

std::int32_t TTwainCapabilities::ReadImageLayout()
{
    TW_IMAGELAYOUT layout{};
    const std::int32_t r = GetImageLayout(MSG_GET, layout);
    // On a failure the frame keeps its former edges.
    if (r == crOk)
        FrameFrom(Frame, layout.Frame);
    return r;
}

std::int32_t TTwainCapabilities::ApplyImageLayout()
{
    TW_IMAGELAYOUT layout{};
    layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 0xffffffffu;
    layout.Frame.Left = FloatToFix32(Frame.Left);
    layout.Frame.Top = FloatToFix32(Frame.Top);
    layout.Frame.Right = FloatToFix32(Frame.Right);
    layout.Frame.Bottom = FloatToFix32(Frame.Bottom);
    // The frame is not read back. After crCheckStatus the source may have adjusted it, and
    // ReadImageLayout fetches the edges really in use.
    return SetImageLayout(MSG_SET, layout);
}

std::int32_t TTwainCapabilities::ResetImageLayout()
{
    TW_IMAGELAYOUT layout{};
    const std::int32_t r = SetImageLayout(MSG_RESET, layout);
    // Any result but crOk, crCheckStatus included, leaves the frame as it was.
    if (r != crOk)
        return r;
    // With an override size the frame becomes the whole override area from the origin, and the
    // edges the source returned are not used.
    if (UseOverrideSize) {
        const bool enabled = Frame.Enabled;
        Frame.Enabled = true;
        Frame.SetLeft(0);
        Frame.SetTop(0);
        Frame.SetRight(OverrideWidth);
        Frame.SetBottom(OverrideHeight);
        Frame.Enabled = enabled;
    } else {
        FrameFrom(Frame, layout.Frame);
    }
    return r;
}

// Ignored unless UseOverrideSize is already set, so set the flag first; the same holds for the
// height.
void TTwainCapabilities::SetOverrideWidth(double v)
{
    if (UseOverrideSize)
        OverrideWidth = v;
}

void TTwainCapabilities::SetOverrideHeight(double v)
{
    if (UseOverrideSize)
        OverrideHeight = v;
}

// Finds out by trying: the feeder is switched on and then put back. Both sets go to the source and
// report through OnChange, so a handler runs during the test.
bool TTwainCapabilities::HasFeeder()
{
    RefreshFeederEnabled();
    if (!Record(twcaps::FeederEnabled).Valid)
        return false;
    // Read before the trial, because the set refreshes this record.
    const bool was = GetFeederEnabled();
    if (SetFeederEnabled(true) != crOk)
        return false;
    SetFeederEnabled(was);
    return true;
}

// Asks the Source Manager until a first source is found and afterwards answers from the cache, so
// a source installed later does not appear. An empty result is not remembered and is tried again.
const std::vector<TW_IDENTITY>& TTwainCapabilities::SourceList()
{
    if (!sources_.empty())
        return sources_;
    TW_IDENTITY id{};
    if (EnumSource(id, 1) != crOk)
        return sources_;
    sources_.push_back(id);
    // The Source Manager ends the list itself; the bound only guards against
    // one that never does.
    for (int guard = 0; guard < 4096; ++guard) {
        TW_IDENTITY next{};
        // The end of the list and an error both stop here, and the sources found so far are kept.
        if (EnumSource(next, 2) != crOk)
            break;
        sources_.push_back(next);
    }
    return sources_;
}

std::int32_t TTwainCapabilities::SelectSourceByName(const QString& productName)
{
    // A source has to be disabled before it can be closed. Both happen before the search, so an
    // open source is closed even if the name is not found.
    if (TWIsDSEnabled())
        TWDisableDS();
    if (TWIsDSOpen())
        TWCloseDS();
    // SourceIdentity identifies the open source in each call, so it must not be replaced while
    // that source is still open.
    if (TWIsDSOpen())
        return crBusy;
    // Searches the cached list without filling it; SourceList or GetSourceNames has to run first.
    for (const TW_IDENTITY& id : sources_) {
        if (SameIgnoringAsciiCase(ProductNameOf(id), productName)) {
            SourceIdentity = id;
            ChosenSource = id;
            return crOk;
        }
    }
    return crBusy;
}

void TTwainCapabilities::GetCurrentSource(TW_IDENTITY& identity)
{
    // Id 0 means that no source was chosen by name, and the Source Manager's default is asked for
    // instead.
    if (ChosenSource.Id != 0) {
        identity = ChosenSource;
        return;
    }
    // Starts zeroed, so the caller gets an empty identity when the Source Manager cannot be
    // opened.
    TW_IDENTITY def{};
    EnumSource(def, 0);
    identity = def;
}
