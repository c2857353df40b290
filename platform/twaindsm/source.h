// One open data source over a SANE device: the source's side of the TWAIN
// state machine (states 4 to 7), its capabilities, the image layout, and the
// native, memory and file transfers.
#pragma once

#include "platform/twaindsm/device.h"
#include "platform/twaindsm/twain.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QWidget>

namespace twaindsm {

class Source {
public:
    Source(std::unique_ptr<Device> device, const TW_IDENTITY& identity);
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
    int currentPixelType() const;
    std::vector<int> pixelTypes() const;
    const OptionDesc* feederOption(std::string* feeder, std::string* flatbed) const;
    bool feederEnabled() const;

    std::unique_ptr<Device> device_;
    TW_IDENTITY identity_;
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
    std::optional<double> defaultResolution_;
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

// The packed DIB of a page (bottom-up, blue-green-red, 1 bit with colour 0
// white), in a new movable block; 0 when it cannot be had.
TDibHandle PageToDib(const Page& page);

}  // namespace twaindsm
