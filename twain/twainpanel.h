// The scanner panel TTwainPanel: owns the program's TWAIN session, runs every
// acquisition in a nested event loop, receives each picture as a packed DIB
// and announces it with OnAcquired, shows the last picture fitted into itself
// with a selection frame the user may draw, and gives access to the
// capability cache.
#pragma once

#include "twain/twaincapabilities.h"

#include "platform/twaindsm/twain.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

enum TTwainTransferMode : std::uint8_t { twnativemode, twfilemode, twbufferedmode };
enum TTwainDisable : std::uint8_t { NotAccept, CloseAll, DisableOnly, DisableNot };
enum TTwainLang : std::uint8_t {
    danisch, dutch, english, frenchcanadian, finish, french, german, icelandic,
    italian, norwegian, portuguese, spanish, swedish, englishusa
};
enum TTwainCountry : std::uint8_t {
    Danemark, Netherland, Britain, Canada, Finland, France, Germany, Iceland,
    Italy, Norway, Portugal, Spain, Sweden, USA
};

// TWAIN country code of a TTwainCountry.
TW_UINT16 TwainCountryCode(TTwainCountry country);

struct TTwainInitParams {
    std::int32_t VersionMajor = 0;
    std::int32_t VersionMinor = 0;
    TTwainLang VersionLang = danisch;
    TTwainCountry VersionCountry = Danemark;
    QString VersionInfo;
    QString Manufacturer;
    QString ProductFamily;
    QString ProductName;
};

struct TSelectionRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool empty() const { return Left == Right || Top == Bottom; }
};

class TTwainPanel : public QWidget {
public:
    explicit TTwainPanel(QWidget* parent = nullptr);
    ~TTwainPanel() override;
    TTwainPanel(const TTwainPanel&) = delete;
    TTwainPanel& operator=(const TTwainPanel&) = delete;

    TTwainCapabilities& Capabilities();
    virtual void InitIdentity();
    virtual void CapabilityChanged(TTwainCaps index);
    virtual void SelectSource();
    virtual void Acquire();
    virtual std::int32_t AcquirePreview();
    virtual std::int32_t AcquireSelection();
    virtual void TwainMessageLoop();
    void CloseSource();
    void EnableScanFrame();
    void SyncScanFrameEnabled();
    void SetShowSelectionFrame(bool on);
    bool GetShowSelectionFrame() const { return showSelectionFrame_; }
    void ClearSelection();
    void LayoutPicture();
    int SelectionHitTest(std::int32_t x, std::int32_t y) const;
    TSelectionRect InnerRect() const;
    std::int32_t InnerWidth() const;
    std::int32_t InnerHeight() const;
    static std::int32_t ReadDibWidth(TDibHandle h);
    static std::int32_t ReadDibHeight(TDibHandle h);
    // Colour entries of a locked DIB's header; 0 above 256.
    static std::uint32_t DibColorCount(const void* dib);
    static const std::uint8_t* DibBitsPointer(const void* dib);
    // Scales the whole DIB into the destination rectangle of the image.
    static void DrawDibToBitmap(QImage& target, const TSelectionRect& dest, TDibHandle h, const TSelectionRect& src);
    int TransferModeToMech() const;
    int TwainDisableToAfterMode() const;
    static void SwapEdges(std::int32_t& a, std::int32_t& b);

    std::function<void(TTwainPanel*)> OnAcquired;
    bool ShowBitmap = false;
    bool SilentScan = false;
    QImage DisplayBitmap;
    TTwainInitParams TwainInitParams;
    TTwainTransferMode TransferMode = twnativemode;
    TTwainDisable TwainDisable = NotAccept;
    TW_IDENTITY Identity{};
    bool IdentityPending = true;
    TDibHandle DibHandle = 0;
    bool ReleaseHandle = false;
    std::int32_t DibBmpHeight = 0;
    std::int32_t DibBmpWidth = 0;
    bool ResizePending = false;
    TSelectionRect Selection;
    std::array<std::int32_t, 4> DragOffsets{};  // left, right, bottom, top
    bool Dragging = false;
    std::function<void(TTwainCaps)> OnCapabilityChanged;
    TSelectionRect PictureRect;
    std::uint8_t HitMode = 1;
    std::int32_t LastBitmapWidth = 0;
    std::int32_t LastBitmapHeight = 0;
    bool AutoTerminate = false;
    // The panel's bevels (none, one or both), as InnerRect counts them.
    bool BevelInner = false;
    bool BevelOuter = true;
    std::int32_t BevelWidth = 1;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void imageTransferred(TDibHandle handle);
    void forgetPicture();
    bool insidePicture(std::int32_t x, std::int32_t y) const;
    std::int32_t setResolution(TTwainCaps index, double value);
    std::int32_t setResolutionText(TTwainCaps index, const QString& text);
    void copyFrame(const TTwainFrame& from);

    std::unique_ptr<TTwainCapabilities> cache_;
    // Whether DibHandle is the panel's to free: only a picture that arrived
    // while ReleaseHandle was set, and nobody else holds. A handle handed
    // over with ReleaseHandle clear belongs to the receiver for good, so
    // switching ReleaseHandle on later can never free it twice.
    bool ownsHandle_ = false;
    bool showSelectionFrame_ = false;
    bool arriving_ = false;  // the picture is being taken over: still ours to read
};
