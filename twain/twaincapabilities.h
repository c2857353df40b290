// The capability cache (TTwainCapabilities): seventeen capabilities of the
// current source as last read, the scan frame exchanged as the image layout,
// the list of sources and the choice of one by name, and typed getters and
// setters for the windows. Opens the Source Manager and the source on demand
// and leaves them open.
#pragma once

#include "twain/twaincapability.h"

#include "platform/twaindsm/twain.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Capability index; each index is told by its TWAIN capability.
using TTwainCaps = int;
namespace twcaps {
// The numbers are slots in records_, so they must run from 0 without gaps or repeats.
inline constexpr TTwainCaps UIControllable = 0;
inline constexpr TTwainCaps Indicators = 1;
inline constexpr TTwainCaps Units = 2;
inline constexpr TTwainCaps PhysicalWidth = 3;
inline constexpr TTwainCaps PhysicalHeight = 4;
inline constexpr TTwainCaps PixelType = 5;
inline constexpr TTwainCaps XNativeResolution = 6;
inline constexpr TTwainCaps YNativeResolution = 7;
inline constexpr TTwainCaps XResolution = 8;
inline constexpr TTwainCaps YResolution = 9;
inline constexpr TTwainCaps DeviceOnline = 10;
inline constexpr TTwainCaps FeederEnabled = 11;
inline constexpr TTwainCaps AutoFeed = 12;
inline constexpr TTwainCaps TransferCount = 13;
inline constexpr TTwainCaps Brightness = 14;
inline constexpr TTwainCaps Contrast = 15;
inline constexpr TTwainCaps Compression = 16;
// Sizes records_, so it must stay one above the highest index: with Compression at 16 it is 17. A
// new capability takes the next number and moves this one up.
inline constexpr int kCount = 17;
}  // namespace twcaps

// Success is 0, but failures lie on both sides of it, since crBadArgument is positive. Callers
// should compare with the names; a test of the sign would miss it.
inline constexpr std::int32_t crOk = 0;
inline constexpr std::int32_t crDSMNotOpened = -1;
inline constexpr std::int32_t crSourceNotOpened = -2;
// A TWAIN source answers check status when it carried out a request but not exactly as asked. The
// panel goes on after it as after crOk, except in the frame trials of AcquirePreview, which only
// crOk ends early.
inline constexpr std::int32_t crCheckStatus = -3;
inline constexpr std::int32_t crWrongContainer = -4;
inline constexpr std::int32_t crFailure = -5;
inline constexpr std::int32_t crBusy = -6;
inline constexpr std::int32_t crEndOfList = -7;
inline constexpr std::int32_t crBadArgument = 10;

// A snapshot handed out by value. The panel looks at ContainerType to choose between numbers
// (TWON_RANGE) and texts for a resolution.
struct TTwainCapabilityInfo {
    std::int32_t ItemType = 0;
    std::int32_t ContainerType = 0;
    std::int32_t LastResult = 0;
    bool Valid = false;
};

// The fields stand in the order of the items in a TW_RANGE, which is also the order in which
// FillFromContainer stores them. The panel uses MinValue as the floor of the preview resolution
// and CurrentValue as the value to put back afterwards.
struct TTwainRange {
    double MinValue = 0;
    double MaxValue = 0;
    double StepSize = 0;
    double DefaultValue = 0;
    double CurrentValue = 0;
};

// The panel owns one of these and reaches it through its own Capabilities(), which sets the
// application identity first. Getters answer from the records and Frame as they stand, so a
// refresh, setter or layout call can change what they return next.
class TTwainCapabilities {
public:
    TTwainCapabilities();
    virtual ~TTwainCapabilities();
    // Copying is off: records_ owns its entries by unique_ptr, and the OnChange set by the panel
    // captures that panel.
    TTwainCapabilities(const TTwainCapabilities&) = delete;
    TTwainCapabilities& operator=(const TTwainCapabilities&) = delete;

    // Source Manager level.
    virtual std::int32_t GetCapability(TW_UINT16 code, TW_UINT16 msg, TW_CAPABILITY& cap);
    virtual std::int32_t SetCapability(TW_UINT16 code, TW_UINT16 msg, TW_CAPABILITY& cap);
    virtual std::int32_t GetImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT& layout);
    virtual std::int32_t SetImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT& layout);
    // kind 0 default, 1 first, 2 next.
    virtual std::int32_t EnumSource(TW_IDENTITY& identity, int kind);

    virtual void RefreshCapability(TTwainCapability& record);
    virtual std::int32_t SetCapabilityValue(TTwainCapability& record, const TTwainValue& value);
    virtual void Changed(TTwainCaps index);

    void RefreshUIControllable() { refresh(twcaps::UIControllable); }
    void RefreshIndicators() { refresh(twcaps::Indicators); }
    void RefreshUnits() { refresh(twcaps::Units); }
    void RefreshPhysicalWidth() { refresh(twcaps::PhysicalWidth); }
    void RefreshPhysicalHeight() { refresh(twcaps::PhysicalHeight); }
    void RefreshPixelType() { refresh(twcaps::PixelType); }
    void RefreshXNativeResolution() { refresh(twcaps::XNativeResolution); }
    void RefreshYNativeResolution() { refresh(twcaps::YNativeResolution); }
    void RefreshXResolution() { refresh(twcaps::XResolution); }
    void RefreshYResolution() { refresh(twcaps::YResolution); }
    void RefreshDeviceOnline() {}  // never read
    void RefreshFeederEnabled() { refresh(twcaps::FeederEnabled); }
    void RefreshAutoFeed() { refresh(twcaps::AutoFeed); }
    void RefreshTransferCount() { refresh(twcaps::TransferCount); }
    void RefreshBrightness() { refresh(twcaps::Brightness); }
    void RefreshContrast() { refresh(twcaps::Contrast); }
    void RefreshCompression() { refresh(twcaps::Compression); }
    void RefreshAllCapabilities();
    TTwainCapabilityInfo GetCapabilityInfo(TTwainCaps index) const;

    // Typed setters: the result of the MSG_SET or of their own check.
    std::int32_t SetIndicators(bool on);
    std::int32_t SetUnitsByName(const QString& name);
    std::int32_t SetUnits(int index);
    std::int32_t SetPixelTypeByName(const QString& name);
    std::int32_t SetPixelType(int index);
    std::int32_t SetXResolution(double v);
    std::int32_t SetYResolution(double v);
    std::int32_t SetBrightness(double v);
    std::int32_t SetContrast(double v);
    std::int32_t SetXResolutionText(const QString& text);
    std::int32_t SetYResolutionText(const QString& text);
    std::int32_t SetBrightnessText(const QString& text);
    std::int32_t SetContrastText(const QString& text);
    std::int32_t SetAutoFeed(bool on);
    std::int32_t SetFeederEnabled(bool on);
    std::int32_t SetTransferCount(int count);
    std::int32_t SetCompression(int index);
    std::int32_t SetCompressionByName(const QString& name);

    // Readers of the cache.
    bool GetUIControllable() const;
    bool GetFeederEnabled() const;
    int GetTransferCount() const;
    QString GetUnitsName() const;
    QString GetPixelTypeName() const;
    double GetPhysicalWidth() const;
    double GetPhysicalHeight() const;
    QString GetXResolutionText() const;
    QString GetYResolutionText() const;
    TTwainRange GetXResolutionRange() const;
    TTwainRange GetYResolutionRange() const;
    double XResolutionOfText(const QString& text) const;
    double YResolutionOfText(const QString& text) const;
    double BrightnessOfText(const QString& text) const;
    double ContrastOfText(const QString& text) const;
    static QString ValueToText(double v);
    static QString UnitsName(int index);
    static QString PixelTypeName(int index);
    static QString CompressionName(int index);
    static int UnitsIndexOf(const QString& name);
    static int PixelTypeIndexOf(const QString& name);
    static int CompressionIndexOf(const QString& name);
    // Both ends count, so 0 and 5 pass while -1 and 6 fail. The two checks below work the same
    // way, with 8 and 7 as their last index.
    static bool IsValidUnitsIndex(int index) { return index >= 0 && index <= 5; }
    static bool IsValidPixelTypeIndex(int index) { return index >= 0 && index <= 8; }
    static bool IsValidCompressionIndex(int index) { return index >= 0 && index <= 7; }
    // The answer is a wish and not a setting: for a resolution range the panel sends max(MinValue,
    // answer), and for a list it sends the first listed text instead.
    virtual double PreviewResolutionOfUnits(const QString& units) const;

    // List getters: the caller's list is emptied first.
    void GetUnitNames(QStringList& list) const;
    void GetPixelTypeNames(QStringList& list) const;
    void GetCompressionNames(QStringList& list) const;
    void GetXResolutions(QStringList& list) const;
    void GetYResolutions(QStringList& list) const;
    void GetXNativeResolutions(QStringList& list) const;
    void GetYNativeResolutions(QStringList& list) const;
    void GetBrightnessValues(QStringList& list) const;
    void GetContrastValues(QStringList& list) const;
    void GetSourceNames(QStringList& list);

    // Frame and bed size.
    std::int32_t ReadImageLayout();
    std::int32_t ApplyImageLayout();
    std::int32_t ResetImageLayout();
    void SetOverrideWidth(double v);
    void SetOverrideHeight(double v);
    bool HasFeeder();

    // Sources.
    const std::vector<TW_IDENTITY>& SourceList();
    std::int32_t SelectSourceByName(const QString& productName);
    void GetCurrentSource(TW_IDENTITY& identity);

    // A bad index throws std::out_of_range; -1 does too, since it turns into the largest size_t.
    // The slot itself is dereferenced unchecked, so it must hold a record before the first call.
    TTwainCapability& Record(TTwainCaps index) { return *records_.at(static_cast<std::size_t>(index)); }
    const TTwainCapability& Record(TTwainCaps index) const { return *records_.at(static_cast<std::size_t>(index)); }

    // Its setters drop a value silently while Enabled is false, which is the state the panel keeps
    // while the selection frame is shown. Code that writes edges then has to enable it first.
    TTwainFrame Frame;
    // Calling an empty std::function throws, so it has to be tested before a call. The panel sets
    // it in its constructor.
    std::function<void(TTwainCaps)> OnChange;
    double OverrideHeight = 0;
    double OverrideWidth = 0;
    bool UseOverrideSize = false;
    // When set, AcquirePreview leaves the resolution and transfer count of the preview in place;
    // otherwise it puts the earlier ones back.
    bool KeepResolution = false;
    // An Id of 0 means that no source has been chosen. Any other Id makes the panel copy this into
    // SourceIdentity at each call of its Capabilities().
    TW_IDENTITY ChosenSource{};
    // When set, both axes of a preview get PreviewResolution, and AcquireSelection does not send
    // the resolution again.
    bool UseFixedPreviewResolution = false;
    std::int32_t PreviewResolution = 0;
    // The panel sets it just before Acquire starts the source and clears it once the message loop
    // has ended.
    bool Busy = false;

private:
    void refresh(TTwainCaps index);
    std::int32_t openOnDemand();
    std::int32_t resultOf(TW_UINT16 rc, bool setOrReset);
    std::int32_t setAndRefresh(TTwainCaps index, const TTwainValue& value);
    std::int32_t setUnitsValue(int index);
    std::int32_t setByText(TTwainCaps index, const QString& text);
    double valueOfText(TTwainCaps index, const QString& text) const;
    QString currentText(TTwainCaps index) const;
    TTwainRange rangeOf(TTwainCaps index) const;
    void listTexts(TTwainCaps index, QStringList& list, bool listsOnly, QString (*name)(int)) const;

    // Pointers rather than plain records, since TTwainCapability can be neither copied nor made
    // without its code.
    std::array<std::unique_ptr<TTwainCapability>, twcaps::kCount> records_;
    std::vector<TW_IDENTITY> sources_;
};
