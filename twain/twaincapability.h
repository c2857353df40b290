// What the source last said about one capability (TTwainCapability), and
// the scan frame in the source's units (TTwainFrame). Both are plain values
// owned by the capability cache; neither talks to the Source Manager.
#pragma once

#include "platform/twaindsm/twain.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

// A value in the form its item type gives: integers for TWTY_INT16 and
// TWTY_UINT16, Double for TWTY_FIX32, one byte (0 or 1) for TWTY_BOOL.
using TTwainValue = std::variant<std::int32_t, double, std::uint8_t>;

class TTwainCapability {
public:
    explicit TTwainCapability(TW_UINT16 code);
    virtual ~TTwainCapability();
    TTwainCapability(const TTwainCapability&) = delete;
    TTwainCapability& operator=(const TTwainCapability&) = delete;

    // Frees the values; Valid False; indexes, ContainerType and LastResult
    // -1. Code and ItemType stay.
    virtual void Clear();

    // Takes a container the source returned (ConType and the locked block of
    // `size` bytes) in the shapes the cache reads: enumerations of UINT16 and
    // FIX32 items, one values of INT16, UINT16, FIX32 and BOOL, ranges of
    // FIX32. Valid becomes True for those three container kinds; a block too
    // short for what it announces takes nothing and leaves Valid False.
    void FillFromContainer(TW_UINT16 conType, const std::uint8_t* data, std::size_t size);

    double ValueAsDouble(std::size_t i) const;
    std::int32_t ValueAsInteger(std::size_t i) const;

    TW_UINT16 Code;
    std::int32_t ContainerType = -1;
    std::int32_t ItemType = 0;
    bool Valid = false;
    std::vector<TTwainValue> Values;
    std::int32_t CurrentIndex = -1;
    std::int32_t DefaultIndex = -1;
    std::int32_t LastResult = -1;
};

class TTwainFrame {
public:
    TTwainFrame() = default;
    virtual ~TTwainFrame() = default;

    void SetLeft(double v) { set(Left, v, MaxWidth); }
    void SetRight(double v) { set(Right, v, MaxWidth); }
    void SetTop(double v) { set(Top, v, MaxHeight); }
    void SetBottom(double v) { set(Bottom, v, MaxHeight); }

    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    std::function<void()> OnChange;
    double MaxWidth = 0;
    double MaxHeight = 0;
    bool Enabled = true;

private:
    void set(double& edge, double v, double limit);
};
