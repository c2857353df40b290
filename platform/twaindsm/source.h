// One open data source over a SANE device: the source's side of the TWAIN
// state machine (states 4 to 7), its capabilities, the image layout, and the
// native, memory and file transfers.
#pragma once

#include "platform/twaindsm/device.h"
#include "platform/twaindsm/twain.h"

#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QWidget>

namespace twaindsm {

class Source {
public:
    // deviceType: SANE's type of the device ("flatbed scanner", "sheetfed
    // scanner", ...).
    Source(std::unique_ptr<Device> device, const TW_IDENTITY& identity, std::string deviceType = {});
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const TW_IDENTITY& identity() const { return identity_; }
    int state() const { return state_; }
    void setParent(QWidget* parent) { parent_ = parent; }

    // One triplet addressed to this source; sets the condition code.
    TW_UINT16 dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

    // For the source's own dialog.
    Device& device() { return *device_; }
    void requestTransfer();
    void requestClose();

private:
    struct CapInfo;
    TW_UINT16 fail(TW_UINT16 cc);
    TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap);
    std::optional<CapInfo> describe(TW_UINT16 cap) const;
    TW_UINT16 setCap(TW_UINT16 cap, double value);
    TW_UINT16 imageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout);
    TW_UINT16 userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui);
    TW_UINT16 processEvent(TW_EVENT* event);
    TW_UINT16 pendingXfers(TW_UINT16 msg, TW_PENDINGXFERS* p);
    TW_UINT16 imageInfo(TW_IMAGEINFO* info);
    TW_UINT16 nativeXfer(TW_HANDLE* out);
    TW_UINT16 memXfer(TW_IMAGEMEMXFER* mem);
    TW_UINT16 fileXfer();
    TW_UINT16 setupFile(TW_UINT16 msg, TW_SETUPFILEXFER* setup);
    TW_UINT16 setupMem(TW_SETUPMEMXFER* setup);
    // Scans the current page when it is not there yet; the TWRC_ code.
    TW_UINT16 ensurePage();
    TW_UINT16 pageFailure(SANE_Status status);

    double unitsPerInch() const;
    double toUnits(double mm) const;
    double resolutionPerUnit(double dpi) const { return dpi / unitsPerInch(); }

    // Pixel types through the mode names the driver uses.
    struct ModeChoice {
        std::string lineart, halftone, gray, color;  // the preferred name of each kind; empty: none
    };
    ModeChoice modeChoice() const;
    int currentPixelType() const;
    std::vector<int> pixelTypes() const;

    // Flatbed and feeder, by the names in the source option's list.
    struct SourceChoice {
        const OptionDesc* option = nullptr;  // the source option, when it can be set
        std::string flatbed, feeder;         // the preferred name of each; empty: none
        bool feederOnly = false;             // sheet-fed: there is no flatbed
    };
    SourceChoice sourceChoice() const;
    bool hasFeeder() const;
    bool feederEnabled() const;
    // Puts the device in the source asked for by CAP_FEEDERENABLED, when the
    // call at hand needs it there; the TWRC_ code.
    TW_UINT16 applyPendingSource();

    // One SANE resolution option per direction: "resolution", or the x- and
    // y-resolution of drivers that have them.
    const OptionDesc* resolutionOption(bool y) const;

    // The frame: corners 0..3 are tl-x, tl-y, br-x, br-y, in millimetres
    // whatever unit the driver uses (millimetres or pixels at the current
    // resolution).
    bool frameUsable() const;
    std::optional<double> cornerMm(int corner) const;
    std::optional<std::array<double, 2>> bedMm() const;
    double dpiOf(int axis) const;
    // Sets the frame corner by corner, never letting a corner pass its
    // opposite on the way; adjusted tells whether the device took other values.
    TW_UINT16 setFrame(const std::array<double, 4>& mm, bool* adjusted);

    std::unique_ptr<Device> device_;
    TW_IDENTITY identity_;
    std::string deviceType_;
    // The source (SANE name) CAP_FEEDERENABLED asked for and the device is
    // not in yet: the device is switched only when a call needs it there, so
    // a query that sets the feeder and back never moves the device.
    std::optional<std::string> pendingSource_;
    // The frame last set, in millimetres: drivers that count the frame in
    // pixels get it again after a change of resolution.
    std::optional<std::array<double, 4>> frameMm_;
    QPointer<QWidget> parent_;
    int state_ = 4;
    TW_UINT16 condition_ = TWCC_SUCCESS;
    TW_UINT16 pendingMessage_ = MSG_NULL;
    QPointer<QDialog> ui_;

    // Capability state kept by the source itself.
    TW_UINT16 units_ = TWUN_INCHES;
    TW_UINT16 xferMech_ = TWSX_NATIVE;
    TW_INT16 xferCount_ = -1;
    bool indicators_ = true;
    bool autoFeed_ = true;
    int defaultPixelType_ = -1;
    std::optional<double> defaultXResolution_, defaultYResolution_;
    std::optional<double> defaultBrightness_, defaultContrast_;
    bool defaultFeeder_ = false;

    // Transfer state (states 6 and 7).
    std::string fileName_;
    TW_UINT16 fileFormat_ = TWFF_BMP;
    int transferred_ = 0;
    bool batchEnded_ = false;
    std::optional<Page> page_;
    std::optional<SANE_Status> pageStatus_;
    std::uint64_t memRowsSent_ = 0;
};

// Packs a double into a TW_FIX32 (nearest, halves to even) and back.
TW_FIX32 ToFix32(double v);
double FromFix32(TW_FIX32 f);

}  // namespace twaindsm
