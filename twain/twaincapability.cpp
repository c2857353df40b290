// Capability record and scan frame. See twaincapability.h.
#include "twain/twaincapability.h"

#include "twain/twainsession.h"

#include "platform/win/numtext.h"

#include <cmath>
#include <cstring>

namespace {

// Copies the bytes instead of casting the pointer, since packed container fields may be
// misaligned: the 32-bit count of an enumeration starts at offset 2. Callers check the size first.
TW_UINT16 U16(const std::uint8_t* p)
{
    TW_UINT16 v;
    std::memcpy(&v, p, 2);
    return v;
}

TW_UINT32 U32(const std::uint8_t* p)
{
    TW_UINT32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The low word is the signed whole part and the high word counts 65536ths: raw 0x80000096 has
// Whole 150 and Frac 32768, so the result is 150.5.
double Fix(TW_UINT32 raw)
{
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(raw & 0xffff);
    f.Frac = static_cast<TW_UINT16>(raw >> 16);
    return Fix32ToFloat(f);
}

}  // namespace

TTwainCapability::TTwainCapability(TW_UINT16 code)
    : Code(code)
{
    Clear();
}

TTwainCapability::~TTwainCapability() { Clear(); }

void TTwainCapability::Clear()
{
    Values.clear();
    Valid = false;
    CurrentIndex = -1;
    DefaultIndex = -1;
    ContainerType = -1;
    LastResult = -1;
}

// Adds to Values without emptying them, so the record must be cleared before a new container is
// read. Each case checks the size before it writes a field, so a short block leaves the record as
// it was.
void TTwainCapability::FillFromContainer(TW_UINT16 conType, const std::uint8_t* p, std::size_t size)
{
    if (!p || size < 2)
        return;
    const TW_UINT16 type = U16(p);
    switch (conType) {
    case TWON_ENUMERATION: {
        if (size < 14)
            return;
        const TW_UINT32 count = U32(p + 2);
        // Other item types get width 0: the record becomes valid with its indexes but holds no
        // values. Three UINT16 items need 14 + 3 * 2 = 20 bytes; the 64-bit product below cannot
        // wrap for a huge count.
        const std::size_t width = type == TWTY_UINT16 ? 2 : type == TWTY_FIX32 ? 4 : 0;
        // The block must hold every item it announces.
        if (width && 14 + std::uint64_t(count) * width > size)
            return;
        ItemType = type;
        ContainerType = TWON_ENUMERATION;
        CurrentIndex = static_cast<std::int32_t>(U32(p + 6));
        DefaultIndex = static_cast<std::int32_t>(U32(p + 10));
        for (TW_UINT32 i = 0; width && i < count; ++i) {
            const std::uint8_t* item = p + 14 + std::size_t(i) * width;
            if (type == TWTY_UINT16)
                Values.emplace_back(std::int32_t{U16(item)});
            else
                Values.emplace_back(Fix(U32(item)));
        }
        Valid = true;
        return;
    }
    case TWON_ONEVALUE: {
        if (size < 6)
            return;
        ItemType = type;
        ContainerType = TWON_ONEVALUE;
        const TW_UINT32 item = U32(p + 2);
        switch (type) {
        case TWTY_INT16:
            // The low word 0xFFFF is -1 here but 65535 for TWTY_UINT16.
            Values.emplace_back(std::int32_t{static_cast<TW_INT16>(item & 0xffff)});
            CurrentIndex = 0;
            break;
        case TWTY_UINT16:
            Values.emplace_back(std::int32_t{static_cast<TW_UINT16>(item & 0xffff)});
            CurrentIndex = 0;
            break;
        case TWTY_FIX32:
            Values.emplace_back(Fix(item));
            CurrentIndex = 0;
            break;
        case TWTY_BOOL:
            // CurrentIndex is not set for a BOOL, so its value is found in Values[0].
            Values.emplace_back(std::uint8_t{item != 0 ? std::uint8_t{1} : std::uint8_t{0}});
            break;
        default:
            break;
        }
        Valid = true;
        return;
    }
    case TWON_RANGE:
        if (size < sizeof(TW_RANGE))
            return;
        ItemType = type;
        ContainerType = TWON_RANGE;
        // The five items start at offsets 2, 6, 10, 14 and 18. The current one is Values[4];
        // CurrentIndex is not set for a range.
        if (type == TWTY_FIX32)
            for (int i = 0; i < 5; ++i)
                Values.emplace_back(Fix(U32(p + 2 + 4 * i)));
        Valid = true;
        return;
    default:
        return;
    }
}

double TTwainCapability::ValueAsDouble(std::size_t i) const
{
    if (i >= Values.size())
        return 0;
    return std::visit([](auto v) { return static_cast<double>(v); }, Values[i]);
}

std::int32_t TTwainCapability::ValueAsInteger(std::size_t i) const
{
    if (i >= Values.size())
        return 0;
    // Casting a double outside the range of int32 is undefined, so it goes through NearestInt32
    // and becomes 0 when that has no answer.
    if (const auto* d = std::get_if<double>(&Values[i]))
        return win::NearestInt32(*d).value_or(0);
    return std::visit([](auto v) { return static_cast<std::int32_t>(v); }, Values[i]);
}

// A refused value leaves the old edge and calls nobody. The limit itself is allowed, but MaxWidth
// and MaxHeight start at 0, so they must be set before an edge other than 0 is accepted.
void TTwainFrame::set(double& edge, double v, double limit)
{
    // NaN fails every comparison; it must not slip past the two checks.
    if (std::isnan(v) || v < 0 || v > limit || !Enabled)
        return;
    edge = v;
    if (OnChange)
        OnChange();
}
