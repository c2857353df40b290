// The scanner panel. See twainpanel.h.
#include "twain/twainpanel.h"

#include "twain/twainacquire.h"
#include "twain/twainsession.h"

#include "platform/win/dib.h"
#include "platform/win/numtext.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace {

// How often the nested loop offers the source a turn when no event comes:
// the source's own messages wake nobody, they wait for the next offer.
constexpr int kOfferIntervalMs = 10;

// Indexed by the number of the TTwainCountry value, so the entries must keep the order of that
// enum. TwainCountryCode answers 0 for a number past the end.
constexpr TW_UINT16 kCountryCodes[] = {45, 31, 6, 2, 358, 33, 49, 354, 39, 47, 351, 34, 46, 1};

// A true-colour or 8-bit DIB sampled straight into a picture of at most twice
// the size it is drawn at (nearest pixels of the part src names); the
// painter's smoothing does the rest. A scanned page of a hundred megabytes
// is thus never copied whole for a picture of a few hundred pixels. Null for
// other kinds of DIB, which the BMP reader takes.
QImage SampledPicture(const std::uint8_t* p, std::size_t size, const QRect& src, const QSize& drawn)
{
    if (size < kInfoHeaderSize)
        return {};
    const BITMAPINFOHEADER h = dib::GetInfoHeader(p);
    // Only uncompressed 24-bit and 8-bit pictures with a plain header go on; DrawDibToBitmap tries
    // the others as a BMP. The smallest int32 is refused as a height since it has no positive
    // counterpart in 32 bits.
    if (h.biSize != kInfoHeaderSize || h.biCompression != 0 || (h.biBitCount != 24 && h.biBitCount != 8)
        || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<std::int32_t>::min())
        return {};
    const std::int64_t width = h.biWidth;
    const std::int64_t height = std::abs(static_cast<std::int64_t>(h.biHeight));
    const std::uint64_t rowBytes = dib::RowBytes(width, h.biBitCount);
    const std::uint64_t offset = dib::PixelOffset(h);
    // The offset is tested first, so that size - offset cannot wrap. The product fits 64 bits: at
    // most about 3 * 2^31 bytes a row times 2^31 rows. After this check, a row inside the picture
    // can be read without further tests.
    if (offset > size || rowBytes * static_cast<std::uint64_t>(height) > size - offset)
        return {};
    // Rows and columns are picked from this part alone, so clipping it to the picture keeps the
    // reads below inside the pixel data.
    const QRect part = src.intersected(QRect(0, 0, static_cast<int>(std::min<std::int64_t>(width, INT32_MAX)),
                                             static_cast<int>(std::min<std::int64_t>(height, INT32_MAX))));
    if (part.isEmpty() || drawn.isEmpty())
        return {};
    // Twice the drawn size, but no more than the part has: 2480 source pixels drawn 300 wide give
    // 600, while 400 drawn 300 wide stay 400.
    const int outW = std::clamp(2 * drawn.width(), 1, part.width());
    const int outH = std::clamp(2 * drawn.height(), 1, part.height());
    const bool grey = h.biBitCount == 8;
    // Both formats match the bytes of the DIB, blue first for 24 bits and a palette index for 8,
    // so pixels are copied unchanged.
    QImage out(outW, outH, grey ? QImage::Format_Indexed8 : QImage::Format_BGR888);
    if (out.isNull())
        return {};
    if (grey) {
        // All 256 entries exist and start black, so a pixel whose index lies past the colours of
        // the DIB shows black.
        QList<QRgb> table(256, qRgb(0, 0, 0));
        const std::uint32_t colours = std::min<std::uint32_t>(dib::ColorCount(h), 256);
        for (std::uint32_t i = 0; i < colours; ++i) {
            const RGBQUAD c = dib::GetColor(p, i);
            table[static_cast<qsizetype>(i)] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
        }
        out.setColorTable(table);
    }
    // The source columns are the same for each row, so they are worked out once. With part.left()
    // 100, a part 2480 wide and outW 600, x = 300 reads column 100 + 300 * 2480 / 600 = 1340.
    std::vector<std::int64_t> columns(static_cast<std::size_t>(outW));
    for (int x = 0; x < outW; ++x)
        columns[static_cast<std::size_t>(x)] = part.left() + static_cast<std::int64_t>(x) * part.width() / outW;
    for (int y = 0; y < outH; ++y) {
        const std::int64_t sy = part.top() + static_cast<std::int64_t>(y) * part.height() / outH;
        // A positive biHeight means that the bottom row is stored first: of 100 rows, the top one
        // (sy = 0) is stored row 99. With a negative height the top row comes first.
        const std::int64_t stored = h.biHeight > 0 ? height - 1 - sy : sy;
        const std::uint8_t* row = p + offset + rowBytes * static_cast<std::uint64_t>(stored);
        std::uint8_t* to = out.scanLine(y);
        if (grey) {
            for (int x = 0; x < outW; ++x)
                to[x] = row[columns[static_cast<std::size_t>(x)]];
        } else {
            for (int x = 0; x < outW; ++x)
                std::memcpy(to + 3 * x, row + 3 * columns[static_cast<std::size_t>(x)], 3);
        }
    }
    return out;
}

// At most 32 bytes go into the zeroed 34, so two zero bytes remain to end the string. Longer names
// are cut.
void CopyName(char (&dest)[34], const QString& text)
{
    const QByteArray bytes = text.toLatin1().left(32);
    std::memset(dest, 0, sizeof dest);
    std::memcpy(dest, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Offers every event of the thread to the enabled source and ends the loop
// once the source is closed. Deliberately, an event the source claims is
// dispatched all the same: Qt's events are never the source's own, and
// holding one back would lose it.
class SourceEventOffer : public QObject {
public:
    // Keeps only a pointer and a reference, so the window and the loop must outlive this object.
    SourceEventOffer(QWidget* window, QEventLoop& loop)
        : window_(window)
        , loop_(loop)
    {
    }

    // Called by the filter for each event and by the timer with a null message. offering_ stops
    // events that arrive during ProcessTWMessage from starting a second offer inside the first.
    void offer(void* message)
    {
        // Not while a Source Manager call or a transfer is under way: the
        // events then come from their own waits.
        if (offering_ || InDSMCall)
            return;
        offering_ = true;
        // Exceptions are stopped here because Qt does not support letting them out of an event
        // handler. The check for a closed source below then still runs and can end the loop.
        try {
            ProcessTWMessage(message, window_);
        } catch (const std::exception& e) {
            qWarning("TWAIN event processing failed: %s", e.what());
        } catch (...) {
            qWarning("TWAIN event processing failed");
        }
        offering_ = false;
        if (!TWIsDSOpen())
            loop_.quit();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        offer(e);
        return false;
    }

private:
    QWidget* window_;
    QEventLoop& loop_;
    bool offering_ = false;
};

}  // namespace

TW_UINT16 TwainCountryCode(TTwainCountry country)
{
    const auto i = static_cast<std::size_t>(country);
    return i < std::size(kCountryCodes) ? kCountryCodes[i] : 0;
}

TTwainPanel::TTwainPanel(QWidget* parent)
    : QWidget(parent)
    , cache_(std::make_unique<TTwainCapabilities>())
{
    ClearSelection();
    // Without it, moves with no button down would not arrive, and mouseMoveEvent could not choose
    // HitMode before a press.
    setMouseTracking(true);
    cache_->OnChange = [this](TTwainCaps index) { CapabilityChanged(index); };
    cache_->Busy = false;
    cache_->UseFixedPreviewResolution = false;
}

TTwainPanel::~TTwainPanel()
{
    // The source is closed before the Source Manager, and both before the picture is freed. A
    // handle that belongs to a receiver is not freed here.
    CloseSource();
    TWCloseAll();
    if (ownsHandle_ && DibHandle)
        GlobalFree(DibHandle);
    DibHandle = 0;
}

// Makes sure the identity is set before a capability call can reach the Source Manager, and
// carries ChosenSource over into SourceIdentity at each call. With an Id of 0, SourceIdentity
// stays as it is.
TTwainCapabilities& TTwainPanel::Capabilities()
{
    InitIdentity();
    if (cache_->ChosenSource.Id != 0)
        SourceIdentity = cache_->ChosenSource;
    return *cache_;
}

// Runs at the first use rather than in the constructor, so TwainInitParams can still be filled
// after the panel is made. Once IdentityPending is false, later changes to them have no effect
// here.
void TTwainPanel::InitIdentity()
{
    if (!IdentityPending)
        return;
    IdentityPending = false;
    TW_IDENTITY id{};
    id.Id = 0;
    id.Version.MajorNum = static_cast<TW_UINT16>(TwainInitParams.VersionMajor);
    id.Version.MinorNum = static_cast<TW_UINT16>(TwainInitParams.VersionMinor);
    id.Version.Language = static_cast<TW_UINT16>(TwainInitParams.VersionLang);
    id.Version.Country = TwainCountryCode(TwainInitParams.VersionCountry);
    CopyName(id.Version.Info, TwainInitParams.VersionInfo);
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 7;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyName(id.Manufacturer, TwainInitParams.Manufacturer);
    CopyName(id.ProductFamily, TwainInitParams.ProductFamily);
    CopyName(id.ProductName, TwainInitParams.ProductName);
    Identity = id;
    // The widget pointer itself serves as the window handle. The cast to QWidget comes first so
    // that the address handed on is that of the QWidget base, even if it should differ from that
    // of the panel.
    TWInit(Identity, reinterpret_cast<TW_HANDLE>(static_cast<QWidget*>(this)));
}

void TTwainPanel::CapabilityChanged(TTwainCaps index)
{
    if (OnCapabilityChanged)
        OnCapabilityChanged(index);
}

// An open source is closed before the choice and the manager is closed after it. If the manager
// does not open, only the cursor changes. Each setOverrideCursor needs its restoreOverrideCursor,
// since Qt stacks them.
void TTwainPanel::SelectSource()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    InitIdentity();
    if (TWOpenDSM()) {
        if (TWIsDSOpen())
            TWCloseDS();
        TWSelectDS();
        TWCloseDSM();
    }
    QApplication::restoreOverrideCursor();
}

// Clears the handle together with the ownership mark, so the same block is not freed twice.
// DisplayBitmap keeps the old image, but paintEvent does not draw it while DibHandle is 0.
void TTwainPanel::forgetPicture()
{
    if (ownsHandle_ && DibHandle)
        GlobalFree(DibHandle);
    ownsHandle_ = false;
    DibHandle = 0;
}

// Blocks until the message loop has ended. The picture is not a result of this call: it comes as a
// kImageTransferredEvent, which event() hands to imageTransferred.
void TTwainPanel::Acquire()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    InitIdentity();
    const TW_BOOL showUI = SilentScan ? 0 : 65535;
    // A scan that brings no picture must not leave an older one in place.
    forgetPicture();
    cache_->Busy = true;
    // Only a source that is enabled and waiting ends the loop by itself; one
    // that was opened but not enabled is closed at once instead.
    if (TWAcquire(showUI, TwainDisableToAfterMode(), TransferModeToMech()))
        TwainMessageLoop();
    else
        CloseSource();
    cache_->Busy = false;
    QApplication::restoreOverrideCursor();
    if (AutoTerminate)
        CloseSource();
}

// Two paths lead to the offer: the filter on the whole application passes events on, and the timer
// gives the source a turn without one. Either may find the source closed and quit the loop.
void TTwainPanel::TwainMessageLoop()
{
    if (!TWIsDSOpen())
        return;
    QEventLoop loop;
    SourceEventOffer offer(this, loop);
    QTimer tick;
    tick.setInterval(kOfferIntervalMs);
    QObject::connect(&tick, &QTimer::timeout, &offer, [&offer] { offer.offer(nullptr); });
    qApp->installEventFilter(&offer);
    tick.start();
    // The quit of the application ends this loop and the application's own.
    loop.exec();
    qApp->removeEventFilter(&offer);
}

// Takes the source out of its enabled state, then closes it. Both steps ask for the state first,
// so callers may come here without knowing whether a source is open.
void TTwainPanel::CloseSource()
{
    if (TWIsDSEnabled() && !TWDisableDS()) {
        // A source holding a transfer nobody accepted (state 6) refuses to
        // be disabled until its pending transfers are dropped.
        TW_PENDINGXFERS pending{};
        CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        TWDisableDS();
    }
    if (TWIsDSOpen())
        TWCloseDS();
}

// The setters of the frame ignore values while it is disabled, so writes to the edges stand
// between this call and SyncScanFrameEnabled.
void TTwainPanel::EnableScanFrame() { Capabilities().Frame.Enabled = true; }

// Restores the rule that the frame accepts edges exactly while the selection frame is off.
void TTwainPanel::SyncScanFrameEnabled() { Capabilities().Frame.Enabled = !showSelectionFrame_; }

// Capabilities() also sets the identity, so TwainInitParams must be filled before this is called.
void TTwainPanel::SetShowSelectionFrame(bool on)
{
    showSelectionFrame_ = on;
    Capabilities().Frame.Enabled = !on;
}

void TTwainPanel::ClearSelection() { Selection = TSelectionRect{}; }

bool TTwainPanel::event(QEvent* e)
{
    if (e->type() == kImageTransferredEvent) {
        auto* ev = static_cast<TImageTransferredEvent*>(e);
        // The handle is taken out of the event, which Qt destroys after delivery, so that from
        // here on imageTransferred alone answers for it.
        const TDibHandle handle = ev->wParam;
        ev->wParam = 0;
        imageTransferred(handle);
        return true;
    }
    return QWidget::event(e);
}

// A handle of 0 keeps the present picture and only repaints. Otherwise the new handle replaces the
// old one, the display bitmap is built, and OnAcquired comes last, since a receiver that owns the
// handle may free it there.
void TTwainPanel::imageTransferred(TDibHandle handle)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (handle != 0) {
        // Only a picture the panel kept is freed; one handed over with
        // ReleaseHandle clear belongs to its receiver.
        if (ownsHandle_ && DibHandle)
            GlobalFree(DibHandle);
        DibHandle = handle;
        // ReleaseHandle decides here who frees this picture: the panel if it is set, the receiver
        // if it is clear. Changing it later does not affect a picture that has already arrived.
        ownsHandle_ = ReleaseHandle;
        DibBmpWidth = ReadDibWidth(handle);
        DibBmpHeight = ReadDibHeight(handle);
        // Lets LayoutPicture read a handle the panel does not own, at the one moment when its
        // receiver has not been given it yet.
        arriving_ = true;
        LayoutPicture();
        arriving_ = false;
        if (OnAcquired) {
            // An exception from the callback must not leave through Qt's event delivery, nor skip
            // the restoring of the cursor below.
            try {
                OnAcquired(this);
            } catch (const std::exception& ex) {
                qWarning("OnAcquired failed: %s", ex.what());
            } catch (...) {
                qWarning("OnAcquired failed");
            }
        }
    }
    QApplication::restoreOverrideCursor();
    update();
}

TSelectionRect TTwainPanel::InnerRect() const
{
    // Each bevel that is on takes BevelWidth from all four sides: a width of 2 with both on gives
    // an inset of 4, so a panel 200 wide keeps 192.
    const int bevels = (BevelInner ? 1 : 0) + (BevelOuter ? 1 : 0);
    const std::int32_t inset = BevelWidth * bevels;
    return TSelectionRect{x() + inset, y() + inset, x() + width() - inset, y() + height() - inset};
}

std::int32_t TTwainPanel::InnerWidth() const
{
    const TSelectionRect r = InnerRect();
    return r.Right - r.Left;
}

std::int32_t TTwainPanel::InnerHeight() const
{
    const TSelectionRect r = InnerRect();
    return r.Bottom - r.Top;
}

// Answers 0 for a block too small to hold a header and for one that cannot be locked.
std::int32_t TTwainPanel::ReadDibWidth(TDibHandle h)
{
    if (GlobalSize(h) < kInfoHeaderSize)
        return 0;
    const void* p = GlobalLock(h);
    const std::int32_t w = p ? dib::GetInfoHeader(p).biWidth : 0;
    GlobalUnlock(h);
    return w;
}

// The sign is kept: a negative height marks rows stored from the top down.
std::int32_t TTwainPanel::ReadDibHeight(TDibHandle h)
{
    if (GlobalSize(h) < kInfoHeaderSize)
        return 0;
    const void* p = GlobalLock(h);
    const std::int32_t v = p ? dib::GetInfoHeader(p).biHeight : 0;
    GlobalUnlock(h);
    return v;
}

// Answers the number of colour table entries, or 0 for none. With biClrUsed 0, 8 bits give 256,
// while 24 bits give 2^24, which exceeds 256 and becomes 0. The header is read unchecked, so the
// caller must know that the block holds one.
std::uint32_t TTwainPanel::DibColorCount(const void* p)
{
    std::uint32_t size;
    std::memcpy(&size, p, 4);
    std::uint64_t n;
    // A size of 12 marks the old core header, which has its bit count as a 16-bit field at offset
    // 10 and no biClrUsed.
    if (size == 12) {
        std::uint16_t bits;
        std::memcpy(&bits, static_cast<const std::uint8_t*>(p) + 10, 2);
        n = bits < 32 ? (std::uint64_t{1} << bits) : ~std::uint64_t{0};
    } else {
        const BITMAPINFOHEADER h = dib::GetInfoHeader(p);
        n = h.biClrUsed ? h.biClrUsed : (h.biBitCount < 32 ? (std::uint64_t{1} << h.biBitCount) : ~std::uint64_t{0});
    }
    return n > 256 ? 0 : static_cast<std::uint32_t>(n);
}

// The pixels follow the header and the colour table: with a 40-byte header and 256 colours they
// start at 40 + 4 * 256 = 1064.
const std::uint8_t* TTwainPanel::DibBitsPointer(const void* p)
{
    std::uint32_t size;
    std::memcpy(&size, p, 4);
    return static_cast<const std::uint8_t*>(p) + size + 4 * DibColorCount(p);
}

// Tries the sampled picture first and builds a BMP in memory only when that gives null. Both ways
// leave an image with pixels of its own, so the block can be unlocked before painting.
void TTwainPanel::DrawDibToBitmap(QImage& target, const TSelectionRect& dest, TDibHandle h, const TSelectionRect& src)
{
    const std::size_t size = GlobalSize(h);
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    if (!p)
        return;
    const QRect srcRect(src.Left, src.Top, src.Right - src.Left, src.Bottom - src.Top);
    const QRect destRect(dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top);
    QImage picture = SampledPicture(p, size, srcRect, destRect.size());
    // The sampled picture holds nothing but the wanted part, so all of it is drawn. The BMP holds
    // the full page, so srcRect picks the part there.
    QRect from = picture.rect();
    if (picture.isNull() && size >= kInfoHeaderSize) {
        from = srcRect;
        // Qt reads the packed DIB once it has the 14 bytes of a BMP file header.
        const std::uint64_t bits = static_cast<std::uint64_t>(DibBitsPointer(p) - p);
        if (bits <= size) {
            QByteArray file(14, '\0');
            file[0] = 'B';
            file[1] = 'M';
            const std::uint32_t fileSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size + 14, UINT32_MAX));
            // Counted from the start of the file, hence the extra 14: a 1-bit DIB with a 40-byte
            // header and two colours has its pixels at 40 + 8 + 14 = 62.
            const std::uint32_t off = static_cast<std::uint32_t>(bits + 14);
            std::memcpy(file.data() + 2, &fileSize, 4);
            std::memcpy(file.data() + 10, &off, 4);
            file.append(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size));
            picture.loadFromData(file, "BMP");
        }
    }
    GlobalUnlock(h);
    if (picture.isNull() || target.isNull())
        return;
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(destRect, picture, from);
}

// The number goes to TWAcquire as the transfer mechanism. A mode other than file or buffered
// counts as 0.
int TTwainPanel::TransferModeToMech() const
{
    switch (TransferMode) {
    case twfilemode:
        return 2;
    case twbufferedmode:
        return 1;
    default:
        return 0;
    }
}

int TTwainPanel::TwainDisableToAfterMode() const { return static_cast<int>(TwainDisable); }

void TTwainPanel::SwapEdges(std::int32_t& a, std::int32_t& b) { std::swap(a, b); }

// Scales the picture by its longer side, then makes a new DisplayBitmap. In an inner rectangle at
// 0, 0 of 300 by 400, a page of 2480 by 3508 gives s = 3508 / 400 = 8.77 and Right = 2480 / 8.77,
// rounded to 283. A picture of 3000 by 2000 gives s = 3000 / 300 = 10 and Bottom = 200.
void TTwainPanel::LayoutPicture()
{
    const TSelectionRect r = InnerRect();
    const std::int32_t iw = r.Right - r.Left, ih = r.Bottom - r.Top;
    const double W = DibBmpWidth, H = DibBmpHeight;
    PictureRect = r;
    if (W <= H) {
        if (ih != 0) {
            const double s = H / ih;
            // The inner edge stands in when s is 0, which would divide by zero, and when
            // NearestInt32 has no answer.
            PictureRect.Right = s != 0 ? win::NearestInt32((r.Left + W) / s).value_or(r.Right) : r.Right;
        }
    } else if (iw != 0) {
        const double s = W / iw;
        PictureRect.Bottom = s != 0 ? win::NearestInt32((r.Top + H) / s).value_or(r.Bottom) : r.Bottom;
    }
    const int w = std::max(0, PictureRect.Right - PictureRect.Left);
    const int h = std::max(0, PictureRect.Bottom - PictureRect.Top);
    // Kept because the next line replaces the image, which may be the only copy of the picture the
    // panel can still use.
    const QImage previous = DisplayBitmap;
    DisplayBitmap = w > 0 && h > 0 ? QImage(w, h, QImage::Format_RGB32) : QImage();
    if (DisplayBitmap.isNull() || DibHandle == 0)
        return;
    DisplayBitmap.fill(Qt::white);
    const TSelectionRect dest{PictureRect.Left, PictureRect.Top, PictureRect.Left + w, PictureRect.Top + h};
    if (ownsHandle_ || arriving_) {
        DrawDibToBitmap(DisplayBitmap, dest, DibHandle, TSelectionRect{0, 0, DibBmpWidth, std::abs(DibBmpHeight)});
    } else if (!previous.isNull()) {
        // A picture handed over belongs to its receiver, who may have freed
        // it by now: a new layout scales what is shown instead of reading it.
        QPainter painter(&DisplayBitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(dest.Left, dest.Top, w, h), previous);
    }
}

// A resize only marks the layout as pending. The work is done here, once for any number of resizes
// since the last paint, and before anything is drawn.
void TTwainPanel::paintEvent(QPaintEvent*)
{
    if (!ShowBitmap)
        return;
    const TSelectionRect r = InnerRect();
    if (ResizePending) {
        // The old size must be taken before LayoutPicture replaces the bitmap, as it is the base
        // for scaling the selection.
        LastBitmapWidth = DisplayBitmap.width();
        LastBitmapHeight = DisplayBitmap.height();
        LayoutPicture();
        if (showSelectionFrame_ && !Selection.empty() && LastBitmapWidth != 0 && LastBitmapHeight != 0) {
            // A bitmap that grows from 200 to 300 wide gives sx = 1.5 and moves a left edge from
            // 40 to 60, so the selection stays on the same part of the picture.
            const double sx = double(DisplayBitmap.width()) / LastBitmapWidth;
            const double sy = double(DisplayBitmap.height()) / LastBitmapHeight;
            Selection.Left = win::NearestInt32(Selection.Left * sx).value_or(0);
            Selection.Right = win::NearestInt32(Selection.Right * sx).value_or(0);
            Selection.Top = win::NearestInt32(Selection.Top * sy).value_or(0);
            Selection.Bottom = win::NearestInt32(Selection.Bottom * sy).value_or(0);
        }
        LastBitmapWidth = DisplayBitmap.width();
        LastBitmapHeight = DisplayBitmap.height();
        ResizePending = false;
    }
    QPainter painter(this);
    if (DibHandle != 0 && !DisplayBitmap.isNull())
        painter.drawImage(r.Left, r.Top, DisplayBitmap);
    if (showSelectionFrame_ && !Selection.empty()) {
        // Pen OR NOT screen: the outline inverts what lies below it.
        painter.setCompositionMode(QPainter::RasterOp_SourceOrNotDestination);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        // The fifth point repeats the first to close the outline.
        const QPoint points[] = {{Selection.Left, Selection.Top},
                                 {Selection.Right, Selection.Top},
                                 {Selection.Right, Selection.Bottom},
                                 {Selection.Left, Selection.Bottom},
                                 {Selection.Left, Selection.Top}};
        painter.drawPolyline(points, 5);
    }
}

void TTwainPanel::resizeEvent(QResizeEvent* e)
{
    // Until the identity is set this panel has run no scan, so there is no scanned picture to lay
    // out again.
    if (!IdentityPending)
        ResizePending = true;
    QWidget::resizeEvent(e);
}

// The result becomes HitMode: 0 inside, 1 nothing to grab, 2 to 5 the left, right, top and bottom
// edge, 6 to 9 the corners top left, top right, bottom left and bottom right. Corners are tested
// before edges, since a corner also matches both of its edges. An empty selection answers 1, so
// that a press starts a new one.
int TTwainPanel::SelectionHitTest(std::int32_t x, std::int32_t y) const
{
    // Bound by position, so TSelectionRect must keep the order Left, Top, Right, Bottom.
    const auto [L, T, R, B] = Selection;
    if (L == R || T == B)
        return 1;
    if (L < x && x < R && T < y && y < B)
        return 0;
    if (x == L && y == T)
        return 6;
    if (x == R && y == T)
        return 7;
    if (x == L && y == B)
        return 8;
    if (x == R && y == B)
        return 9;
    if (x == L)
        return 2;
    if (x == R)
        return 3;
    if (y == T)
        return 4;
    if (y == B)
        return 5;
    return 1;
}

// Points on the border itself count as outside.
bool TTwainPanel::insidePicture(std::int32_t x, std::int32_t y) const
{
    return PictureRect.Left < x && x < PictureRect.Right && PictureRect.Top < y && y < PictureRect.Bottom;
}

namespace {

// Mouse positions travel as unsigned 16-bit words, as the window message has them.
std::int32_t Word(qreal v) { return static_cast<std::int32_t>(static_cast<std::uint16_t>(std::lround(v))); }

// Opposite corners share a diagonal: 6 and 9 lie on the one from top left to bottom right, 7 and 8
// on the other.
Qt::CursorShape CursorOfHit(int hit)
{
    switch (hit) {
    case 0:
        return Qt::PointingHandCursor;
    case 6:
    case 9:
        return Qt::SizeFDiagCursor;
    case 7:
    case 8:
        return Qt::SizeBDiagCursor;
    case 2:
    case 3:
        return Qt::SizeHorCursor;
    case 4:
    case 5:
        return Qt::SizeVerCursor;
    default:
        return Qt::ArrowCursor;
    }
}

}  // namespace

// Acts on the HitMode that the last move without a drag has set; it does no hit test of its own.
void TTwainPanel::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    const std::int32_t x = Word(e->position().x()), y = Word(e->position().y());
    // Bound by position in the order left, right, bottom, top, which differs from that of
    // TSelectionRect.
    auto& [offL, offR, offB, offT] = DragOffsets;
    switch (HitMode) {
    case 0:
        if (insidePicture(x, y)) {
            // Stores how far the pointer is from each edge, so that moves can carry the selection
            // along: with edges at 40 and 100, a press at 60 gives offL 20 and offR 40.
            offL = x - Selection.Left;
            offR = Selection.Right - x;
            offB = Selection.Bottom - y;
            offT = y - Selection.Top;
            Dragging = true;
        }
        break;
    case 1:
        // A new selection needs a picture. The press fixes one corner; moves and the release set
        // the other.
        if (DibHandle != 0 && insidePicture(x, y)) {
            Selection.Left = x;
            Selection.Top = y;
            Dragging = true;
        }
        break;
    default:
        Dragging = true;
        break;
    }
}

void TTwainPanel::mouseMoveEvent(QMouseEvent* e)
{
    QWidget::mouseMoveEvent(e);
    const std::int32_t x = Word(e->position().x()), y = Word(e->position().y());
    // HitMode changes only while nothing is dragged, so a drag keeps the grip it started with even
    // when the pointer crosses another edge.
    if (!Dragging) {
        HitMode = static_cast<std::uint8_t>(SelectionHitTest(x, y));
        setCursor(CursorOfHit(HitMode));
        return;
    }
    auto& [offL, offR, offB, offT] = DragOffsets;
    auto& [L, T, R, B] = Selection;
    const bool inside = insidePicture(x, y);
    switch (HitMode) {
    case 0:
        if (inside) {
            // Past the left border the selection stays put and the pointer takes a new hold on it;
            // the sum of both offsets, its width, is kept. With the border at 0, edges 5 and 45
            // and offsets 20 and 20, a move to x = 15 would put the left edge at -5. offL becomes
            // 10 and offR 30, so the edges remain 5 and 45.
            if (x - offL < PictureRect.Left) {
                const std::int32_t sum = offL + offR;
                offL = x - L;
                offR = sum - offL;
            }
            L = x - offL;
            if (x + offR > PictureRect.Right) {
                const std::int32_t sum = offL + offR;
                offR = R - x;
                offL = sum - offR;
            }
            R = x + offR;
            if (y - offT < PictureRect.Top) {
                const std::int32_t sum = offT + offB;
                offT = y - T;
                offB = sum - offT;
            }
            T = y - offT;
            if (y + offB > PictureRect.Bottom) {
                const std::int32_t sum = offT + offB;
                offB = B - y;
                offT = sum - offB;
            }
            B = y + offB;
        }
        break;
    case 1:
        if (inside) {
            R = x;
            B = y;
        }
        break;
    case 2:
        // An edge moves along one axis, so only that coordinate has to be inside the picture; the
        // pointer may leave it the other way.
        if (PictureRect.Left < x && x < PictureRect.Right)
            L = x;
        break;
    case 3:
        if (PictureRect.Left < x && x < PictureRect.Right)
            R = x;
        break;
    case 4:
        if (PictureRect.Top < y && y < PictureRect.Bottom)
            T = y;
        break;
    case 5:
        if (PictureRect.Top < y && y < PictureRect.Bottom)
            B = y;
        break;
    case 6:
        // A corner moves along both axes, so the pointer has to be inside on both.
        if (inside) {
            L = x;
            T = y;
        }
        break;
    case 7:
        if (inside) {
            R = x;
            T = y;
        }
        break;
    case 8:
        if (inside) {
            L = x;
            B = y;
        }
        break;
    case 9:
        if (inside) {
            R = x;
            B = y;
        }
        break;
    default:
        break;
    }
    update();
}

// Applies the position once more, as the release may come at another point than the last move. It
// does nothing with other buttons or when no drag is under way.
void TTwainPanel::mouseReleaseEvent(QMouseEvent* e)
{
    QWidget::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !Dragging)
        return;
    Dragging = false;
    const std::int32_t x = Word(e->position().x()), y = Word(e->position().y());
    auto& [offL, offR, offB, offT] = DragOffsets;
    auto& [L, T, R, B] = Selection;
    const bool inside = insidePicture(x, y);
    // The fields by name: a lambda capturing structured bindings needs a
    // newer compiler than clang 14, which builds the fuzz targets.
    auto orderX = [this] {
        if (Selection.Left > Selection.Right)
            SwapEdges(Selection.Left, Selection.Right);
    };
    auto orderY = [this] {
        if (Selection.Top > Selection.Bottom)
            SwapEdges(Selection.Top, Selection.Bottom);
    };
    switch (HitMode) {
    case 0:
        if (inside) {
            L = x - offL;
            R = x + offR;
            T = y - offT;
            B = y + offB;
        }
        break;
    case 1:
        if (inside) {
            R = x;
            B = y;
        }
        break;
    case 2:
    case 3:
        if (PictureRect.Left < x && x < PictureRect.Right)
            (HitMode == 2 ? L : R) = x;
        // With the right edge at 100, a left edge dragged to 120 has crossed it; the swap gives
        // 100 and 120. The hit test finds the inside only when Left is below Right.
        orderX();
        break;
    case 4:
    case 5:
        if (PictureRect.Top < y && y < PictureRect.Bottom)
            (HitMode == 4 ? T : B) = y;
        orderY();
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        if (inside) {
            (HitMode == 6 || HitMode == 8 ? L : R) = x;
            (HitMode == 6 || HitMode == 7 ? T : B) = y;
            orderX();
            orderY();
        }
        break;
    default:
        break;
    }
    update();
}

std::int32_t TTwainPanel::setResolution(TTwainCaps index, double value)
{
    // An index other than XResolution counts as Y, so callers must pass one of the two.
    return index == twcaps::XResolution ? cache_->SetXResolution(value) : cache_->SetYResolution(value);
}

std::int32_t TTwainPanel::setResolutionText(TTwainCaps index, const QString& text)
{
    return index == twcaps::XResolution ? cache_->SetXResolutionText(text) : cache_->SetYResolutionText(text);
}

// Each edge goes through its setter, so the frame must be enabled first, and an edge beyond
// MaxWidth or MaxHeight is dropped without notice.
void TTwainPanel::copyFrame(const TTwainFrame& from)
{
    TTwainFrame& f = cache_->Frame;
    f.SetLeft(from.Left);
    f.SetTop(from.Top);
    f.SetRight(from.Right);
    f.SetBottom(from.Bottom);
}

// Sets a preview resolution, asks for the full bed and scans; then it puts back resolution and
// transfer count unless KeepResolution is set. Outside silent mode, or with Pixel as the unit, it
// answers crBusy. crOk means that these steps were gone through, whatever the source answered to
// each.
std::int32_t TTwainPanel::AcquirePreview()
{
    std::int32_t result = crBusy;
    InitIdentity();
    if (SilentScan) {
        TTwainCapabilities& c = Capabilities();
        c.RefreshAllCapabilities();
        const QString units = c.GetUnitsName();
        if (units != QLatin1String("Pixel")) {
            const double p = c.PreviewResolutionOfUnits(units);
            // The old setting is kept as a number for a range and as text otherwise. With a fixed
            // preview resolution neither flag is set, so nothing is put back for the axis.
            struct Remembered {
                bool byValue = false;
                bool byText = false;
                double value = 0;
                QString text;
            } remembered[2];
            std::int32_t rc[2] = {crOk, crOk};
            const TTwainCaps axes[2] = {twcaps::XResolution, twcaps::YResolution};
            for (int a = 0; a < 2; ++a) {
                if (c.UseFixedPreviewResolution) {
                    rc[a] = setResolution(axes[a], c.PreviewResolution);
                    continue;
                }
                if (c.GetCapabilityInfo(axes[a]).ContainerType == TWON_RANGE) {
                    const TTwainRange range = a == 0 ? c.GetXResolutionRange() : c.GetYResolutionRange();
                    remembered[a].byValue = true;
                    remembered[a].value = range.CurrentValue;
                    // With a range that starts at 75, a wish of 50 is sent as 75 and a wish of 100
                    // as it is.
                    rc[a] = setResolution(axes[a], std::max(range.MinValue, p));
                } else {
                    remembered[a].byText = true;
                    remembered[a].text = a == 0 ? c.GetXResolutionText() : c.GetYResolutionText();
                    // Without a range the first listed text serves as the preview resolution; p
                    // plays no part here.
                    QStringList list;
                    a == 0 ? c.GetXResolutions(list) : c.GetYResolutions(list);
                    // A source that lists no resolution refuses the preview.
                    rc[a] = list.isEmpty() ? crFailure : setResolutionText(axes[a], list.first());
                }
            }
            bool countRemembered = false;
            int count = 0;
            if ((rc[0] == crOk || rc[0] == crCheckStatus) && (rc[1] == crOk || rc[1] == crCheckStatus)) {
                std::int32_t frame = crBusy;
                const double height = c.GetPhysicalHeight();
                const double width = c.GetPhysicalWidth();
                if (height > 0 && width > 0) {
                    // Tries the full bed, then slightly less, in the units of the source: a width
                    // of 8.5 is tried as 8.5, 8.49 and 8.4. Only crOk ends the trials early. If
                    // none gets it, the layout is reset, and the answer to that reset decides
                    // whether to scan.
                    for (const double less : {0.0, 0.01, 0.1}) {
                        c.ResetImageLayout();
                        EnableScanFrame();
                        c.Frame.SetLeft(0);
                        c.Frame.SetTop(0);
                        c.Frame.SetRight(width - less);
                        c.Frame.SetBottom(height - less);
                        SyncScanFrameEnabled();
                        frame = c.ApplyImageLayout();
                        if (frame == crOk)
                            break;
                    }
                }
                if (frame != crOk)
                    frame = c.ResetImageLayout();
                c.ReadImageLayout();
                if (frame == crOk || frame == crCheckStatus) {
                    // Read before the feeder branch sets it to 1, so that the old count can be put
                    // back at the end.
                    count = c.GetTransferCount();
                    countRemembered = true;
                    // With the feeder on, the preview asks for a single page: automatic feeding
                    // goes off and the count becomes 1.
                    if (c.GetFeederEnabled()) {
                        c.SetAutoFeed(false);
                        c.SetTransferCount(1);
                    }
                    Acquire();
                }
                // The old selection was drawn on the picture before this one, so its pixels no
                // longer mean anything.
                ClearSelection();
            }
            // The scan may have closed the source. The setters open it again on demand and leave
            // it open, which is why AutoTerminate has to close it once more below.
            if (!c.KeepResolution) {
                for (int a = 0; a < 2; ++a) {
                    if (!remembered[a].byValue && !remembered[a].byText)
                        continue;
                    if (c.GetCapabilityInfo(axes[a]).ContainerType == TWON_RANGE)
                        setResolution(axes[a], remembered[a].value);
                    else
                        setResolutionText(axes[a], remembered[a].text);
                }
                if (countRemembered)
                    c.SetTransferCount(count);
            }
            result = crOk;
        }
    }
    if (AutoTerminate)
        CloseSource();
    return result;
}

// Scans the part marked by Selection, or the whole frame without one, in at most two tries.
// Outside silent mode the loop body does not run and the answer is crBusy, as it is when both
// tries fail.
std::int32_t TTwainPanel::AcquireSelection()
{
    std::int32_t result = crBusy;
    InitIdentity();
    TTwainFrame s;
    for (int tries = 0; SilentScan && tries < 2;) {
        TTwainCapabilities& c = Capabilities();
        c.RefreshAllCapabilities();
        // The limits come first: they start at 0, and the setters of s refuse an edge above them.
        s.MaxWidth = c.GetPhysicalWidth();
        s.MaxHeight = c.GetPhysicalHeight();
        if (!c.UseFixedPreviewResolution) {
            std::int32_t rc[2];
            const TTwainCaps axes[2] = {twcaps::XResolution, twcaps::YResolution};
            for (int a = 0; a < 2; ++a) {
                if (c.GetCapabilityInfo(axes[a]).ContainerType == TWON_RANGE) {
                    const TTwainRange range = a == 0 ? c.GetXResolutionRange() : c.GetYResolutionRange();
                    // The current value is sent again as a whole number, 150.4 as 150.
                    rc[a] = setResolution(axes[a], win::NearestInt32(range.CurrentValue).value_or(0));
                } else {
                    rc[a] = setResolutionText(axes[a], a == 0 ? c.GetXResolutionText() : c.GetYResolutionText());
                }
                if (rc[a] == crCheckStatus)
                    rc[a] = crOk;
            }
            if (rc[0] != crOk || rc[1] != crOk) {
                // A refused resolution uses up a try but leaves the frame and the selection as
                // they are.
                ++tries;
                continue;
            }
        }
        // Taken before the reset below, so that the frame outlasts whatever the reset does to the
        // cached one; copyFrame then puts it back.
        s.SetLeft(c.Frame.Left);
        s.SetTop(c.Frame.Top);
        s.SetRight(c.Frame.Right);
        s.SetBottom(c.Frame.Bottom);
        c.ResetImageLayout();
        EnableScanFrame();
        copyFrame(s);
        SyncScanFrameEnabled();
        if (DibHandle != 0 && !Selection.empty() && DisplayBitmap.width() > 0 && DisplayBitmap.height() > 0) {
            // Source units per pixel of the display. A frame from 0 to 8.5 shown 340 pixels wide
            // gives sx = 0.025, so a selection from 40 to 200 becomes 1.0 to 5.0. Adding s.Left
            // and s.Top covers a frame that does not start at the corner of the bed.
            const double sx = std::fabs(s.Left - s.Right) / DisplayBitmap.width();
            const double sy = std::fabs(s.Top - s.Bottom) / DisplayBitmap.height();
            EnableScanFrame();
            c.Frame.SetLeft(Selection.Left * sx + s.Left);
            c.Frame.SetTop(Selection.Top * sy + s.Top);
            c.Frame.SetRight(Selection.Right * sx + s.Left);
            c.Frame.SetBottom(Selection.Bottom * sy + s.Top);
            SyncScanFrameEnabled();
        }
        std::int32_t frame = crOk;
        // A frame without width or height is not sent. The result then stays crOk and the scan
        // goes ahead after the reset above.
        if (c.Frame.Right != c.Frame.Left && c.Frame.Bottom != c.Frame.Top) {
            frame = c.ApplyImageLayout();
            c.ReadImageLayout();
        }
        if (frame == crOk || frame == crCheckStatus) {
            Acquire();
            result = crOk;
            ClearSelection();
            break;
        }
        // The layout was refused: the frame goes back to s and the source is closed, so the next
        // try opens it afresh. As the selection is cleared too, that try asks for the whole frame.
        EnableScanFrame();
        copyFrame(s);
        SyncScanFrameEnabled();
        CloseSource();
        ++tries;
        ClearSelection();
    }
    // After a scan Acquire has already done this; here it also covers the ways out without one.
    if (AutoTerminate)
        CloseSource();
    return result;
}
