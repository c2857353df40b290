// The acquisition and the image transfers. See twainacquire.h.
//
// Deliberate differences from the plain TWAIN loops, each for a sound end of
// a scan: every failed image is ended with MSG_ENDXFER and reported as 0, so
// the panel's loop always ends; a failed MSG_ENDXFER resets the pending
// transfers instead of looping on a count that never changes; and no size
// that the source or a transfer file announces is trusted before it was
// checked against the block or the file.
#include "twain/twainacquire.h"

#include "twain/twainsession.h"

#include "platform/win/bytes.h"
#include "platform/win/dib.h"
#include "platform/win/folders.h"
#include "platform/win/inifile.h"
#include "platform/win/numtext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

std::int16_t AfterTransferMode = 0;
std::int32_t TransferMechanism = 0;

namespace {

// Rows of a source that keeps answering TWRC_SUCCESS without writing a byte.
constexpr int kMaxEmptyStrips = 1000;
// The file transfer reads its file in pieces of this size.
constexpr qint64 kFileReadPiece = 32768;
constexpr std::uint64_t kFileHeaderBytes = 14;

TW_UINT16 CallSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return CallDSMEntry(&AppIdentity, &SourceIdentity, dg, dat, msg, data);
}

// MSG_ENDXFER. When the source refuses it, its pending transfers are reset
// and none counts as pending any more: a count that cannot change would keep
// the transfer loop going for ever.
void EndTransfer(TW_PENDINGXFERS& pending)
{
    if (CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS)
        return;
    TW_PENDINGXFERS reset{};
    CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset);
    pending.Count = 0;
}

// The synchronous hand-over. A handle nobody took is freed here, so no
// picture is lost in memory when there is no receiver.
void SendImage(QWidget* window, TDibHandle handle)
{
    TImageTransferredEvent ev(handle);
    if (window)
        QCoreApplication::sendEvent(window, &ev);
    if (ev.wParam && win::IsLiveBlock(ev.wParam))
        GlobalFree(ev.wParam);
}

void EndImage(QWidget* window, TW_PENDINGXFERS& pending, TDibHandle handle)
{
    EndTransfer(pending);
    if (pending.Count == 0)
        EndTwainSession();
    SendImage(window, handle);
}

// A native block is taken only when it is one of ours and holds at least a
// header; anything else is reported as no picture.
TDibHandle CheckedNativeHandle(TW_HANDLE h)
{
    if (h < 32 || !win::IsLiveBlock(h))
        return 0;
    if (GlobalSize(h) < kInfoHeaderSize) {
        GlobalFree(h);
        return 0;
    }
    return h;
}

void RemoveFile(const QString& name)
{
    if (!name.isEmpty())
        QFile::remove(name);
}

// Reads a BMP file into a block of bfSize bytes (the packed DIB followed by
// the 14 bytes the file header took). Every size and offset is checked against
// the file first; 0 for a file that is not a sound uncompressed BMP.
TDibHandle ReadTransferFile(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const auto fileSize = static_cast<std::uint64_t>(file.size());
    QByteArray head = file.read(qint64(kFileHeaderBytes + kInfoHeaderSize));
    if (static_cast<std::uint64_t>(head.size()) < kFileHeaderBytes + kInfoHeaderSize)
        return 0;
    win::ByteReader r(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                static_cast<std::size_t>(head.size())));
    const std::uint16_t type = r.u16();
    const std::uint64_t bfSize = r.u32();
    r.skip(4);
    const std::uint64_t offBits = r.u32();
    if (!r.ok() || type != 0x4d42)
        return 0;
    const BITMAPINFOHEADER h = dib::GetInfoHeader(head.constData() + kFileHeaderBytes);
    if (bfSize > fileSize || bfSize > dib::kMaxBlockBytes || h.biSize != kInfoHeaderSize || h.biWidth <= 0 ||
        h.biHeight == 0 || h.biCompression != BI_RGB || h.biPlanes != 1)
        return 0;
    const std::uint64_t pixels = dib::PixelOffset(h);
    if (offBits != kFileHeaderBytes + pixels || kFileHeaderBytes + pixels + dib::ImageBytes(h) > bfSize)
        return 0;
    const TDibHandle block = GlobalAlloc(GHND, bfSize);
    if (!block)
        return 0;
    auto* p = static_cast<char*>(GlobalLock(block));
    std::memcpy(p, head.constData() + kFileHeaderBytes, kInfoHeaderSize);
    std::uint64_t at = kInfoHeaderSize;
    const std::uint64_t want = bfSize - kFileHeaderBytes;
    bool ok = true;
    while (at < want) {
        const qint64 n = file.read(p + at, std::min<qint64>(kFileReadPiece, qint64(want - at)));
        if (n <= 0) {
            ok = false;
            break;
        }
        at += static_cast<std::uint64_t>(n);
    }
    GlobalUnlock(block);
    if (!ok) {
        GlobalFree(block);
        return 0;
    }
    return block;
}

// Pixels per metre from a resolution in the given units; 11811 (300 dots per
// inch) for units without a length and for any value out of range.
std::int32_t PelsPerMeter(double resolution, int units)
{
    double v;
    if (units == TWUN_INCHES)
        v = resolution * 100 / 2.54;
    else if (units == TWUN_CENTIMETERS)
        v = resolution * 100;
    else
        return 11811;
    return win::NearestInt32(v).value_or(11811);
}

// The 16-bit current value of a capability from MSG_GETCURRENT, or nothing.
std::optional<TW_UINT16> CurrentUInt16(TW_UINT16 code, bool oneValueOnly)
{
    TW_CAPABILITY cap{};
    cap.Cap = code;
    cap.ConType = TWON_DONTCARE16;
    std::optional<TW_UINT16> value;
    if (CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap) == TWRC_SUCCESS && cap.hContainer &&
        (!oneValueOnly || cap.ConType == TWON_ONEVALUE)) {
        const std::size_t size = GlobalSize(cap.hContainer);
        if (const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer))) {
            if (size >= 4) {
                TW_UINT16 v;
                std::memcpy(&v, p + 2, 2);
                value = v;
            }
            GlobalUnlock(cap.hContainer);
        }
    }
    if (cap.hContainer)
        GlobalFree(cap.hContainer);
    return value;
}

// Writes the colour table; never more entries than the block reserved.
std::uint32_t WriteColourTable(void* dibPtr, int pixelType, std::uint32_t reserved)
{
    auto grey = [&](std::uint32_t n) {
        // With fewer entries than 256 the greys spread over the whole scale.
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto g = static_cast<std::uint8_t>(n >= 256 ? i : (n > 1 ? i * 255 / (n - 1) : 0));
            dib::PutColor(dibPtr, i, RGBQUAD{g, g, g, 0});
        }
        return n;
    };
    switch (pixelType) {
    case TWPT_BW: {
        if (reserved < 2)
            return 0;
        const TW_UINT16 flavor = CurrentUInt16(ICAP_PIXELFLAVOR, true).value_or(TWPF_CHOCOLATE);
        const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
        dib::PutColor(dibPtr, 0, flavor == TWPF_CHOCOLATE ? black : white);
        dib::PutColor(dibPtr, 1, flavor == TWPF_CHOCOLATE ? white : black);
        return 2;
    }
    case TWPT_GRAY:
        return grey(std::min<std::uint32_t>(256, reserved));
    case TWPT_RGB:
        return 0;
    default: {
        TW_PALETTE8 palette{};
        if (CallSource(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) != TWRC_SUCCESS)
            return grey(std::min<std::uint32_t>(256, reserved));
        const std::uint32_t n = std::min<std::uint32_t>({palette.NumColors, 256, reserved});
        for (std::uint32_t i = 0; i < n; ++i)
            dib::PutColor(dibPtr, i,
                          RGBQUAD{palette.Colors[i].Channel3, palette.Colors[i].Channel2, palette.Colors[i].Channel1, 0});
        return n;
    }
    }
}

// One image of the memory transfer; the block handed over, or 0.
TDibHandle MemoryImage(QWidget* window)
{
    TW_IMAGEINFO info{};
    if (CallSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS)
        return 0;
    const int bpp = info.BitsPerPixel;
    if (info.ImageWidth <= 0 || info.ImageLength <= 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
        return 0;
    const std::uint64_t rowBytes = dib::RowBytes(info.ImageWidth, static_cast<std::uint32_t>(bpp));
    const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(info.ImageLength);
    const std::uint32_t reserved = bpp <= 8 ? (1u << bpp) : 0;
    TW_SETUPMEMXFER setup{};
    if (CallSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS || setup.Preferred == 0)
        return 0;
    // A strip never needs more than the whole picture; a larger buffer the
    // source prefers would only swell the block.
    const std::uint64_t preferred = std::min<std::uint64_t>(setup.Preferred, imageBytes);
    if (imageBytes > dib::kMaxBlockBytes)
        return 0;
    // The image rounded up to whole buffers, plus one more buffer.
    const std::uint64_t blockBytes = preferred * (imageBytes / preferred + 1) + kInfoHeaderSize + 4ull * reserved;
    const TDibHandle block = GlobalAlloc(GHND, blockBytes);
    if (!block)
        return 0;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER h;
    h.biWidth = info.ImageWidth;
    h.biHeight = info.ImageLength;
    h.biBitCount = static_cast<std::uint16_t>(bpp);
    h.biSizeImage = static_cast<std::uint32_t>(std::min<std::uint64_t>(imageBytes, UINT32_MAX));
    const auto units = CurrentUInt16(ICAP_UNITS, false);
    if (units) {
        h.biXPelsPerMeter = PelsPerMeter(Fix32ToFloat(info.XResolution), *units);
        h.biYPelsPerMeter = PelsPerMeter(Fix32ToFloat(info.YResolution), *units);
    }
    dib::PutInfoHeader(p, h);  // the colour table is placed after biSize
    h.biClrUsed = WriteColourTable(p, info.PixelType, reserved);
    dib::PutInfoHeader(p, h);
    std::uint64_t offset = kInfoHeaderSize + 4ull * h.biClrUsed;

    auto fail = [&] {
        GlobalUnlock(block);
        GlobalFree(block);
        return TDibHandle{0};
    };
    TW_SETUPMEMXFER second{};
    if (CallSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &second) != TWRC_SUCCESS || second.Preferred == 0)
        return fail();
    int emptyStrips = 0;
    for (;;) {
        const std::uint64_t length = std::min<std::uint64_t>({second.Preferred, blockBytes - offset, UINT32_MAX});
        if (length == 0)
            return fail();  // the source wants to write past the picture
        TW_IMAGEMEMXFER mem{};
        mem.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        mem.Memory.Length = static_cast<TW_UINT32>(length);
        mem.Memory.TheMem = p + offset;
        const TW_UINT16 rc = CallSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mem);
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE)
            return fail();
        if (mem.BytesWritten > length || (mem.BytesPerRow != 0 && mem.BytesPerRow != rowBytes))
            return fail();
        offset += mem.BytesWritten;
        if (rc == TWRC_XFERDONE)
            break;
        if (mem.BytesWritten == 0 && ++emptyStrips > kMaxEmptyStrips)
            return fail();
    }
    GlobalUnlock(block);
    if (!IsSampleDefaultSource())
        FixBitMap(window, block, info.PixelType);
    return block;
}

}  // namespace

bool TWAcquire(TW_BOOL showUI, int mode, int mechanism)
{
    AfterTransferMode = 0;
    TransferMechanism = mechanism;
    if (!TWOpenDSM())
        return false;
    if (!TWOpenDS()) {
        TWCloseDSM();
        return false;
    }
    // A source left enabled is disabled first: it takes the mechanism only
    // in state 4, and enabled anew it signals a transfer this acquisition
    // accepts, so the panel's loop does not wait for ever.
    if (TWIsDSEnabled() && !TWDisableDS())
        return false;
    if (TWXferMech(mechanism) != TWRC_SUCCESS)
        return false;
    const bool enabled = TWEnableDS(showUI);
    AfterTransferMode = static_cast<std::int16_t>(mode);
    return enabled;
}

bool ProcessTWMessage(void* message, QWidget* window)
{
    if (!DSMOpen || !DSOpen)
        return false;
    TW_EVENT event{};
    event.pEvent = message;
    event.TWMessage = MSG_NULL;
    const TW_UINT16 rc = CallSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    switch (event.TWMessage) {
    case MSG_XFERREADY:
        if (AfterTransferMode > 0)
            TWTransferImage(window);
        break;
    case MSG_CLOSEDSREQ:
        if (TWDisableDS() && TWCloseDS())
            TWCloseDSM();
        break;
    default:
        break;
    }
    return rc == TWRC_DSEVENT;
}

void TWTransferImage(QWidget* window)
{
    if (TransferMechanism == 1)
        DoMemTransfer(window);
    else if (TransferMechanism == 2)
        DoFileTransfer(window);
    else
        DoNativeTransfer(window);
    switch (AfterTransferMode) {
    case 1:
        if (TWDisableDS()) {
            AfterTransferMode = 0;
            if (TWCloseDS())
                TWCloseDSM();
        }
        break;
    case 2:
        if (TWDisableDS())
            AfterTransferMode = 0;
        break;
    default:
        break;
    }
}

void EndTwainSession()
{
    if (!TWDisableDS())
        return;
    AfterTransferMode = 0;
    if (TWCloseDS())
        TWCloseDSM();
}

void DoNativeTransfer(QWidget* window)
{
    TW_PENDINGXFERS pending{};
    do {
        TW_HANDLE h = 0;
        const TW_UINT16 rc = CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
        if (rc == TWRC_XFERDONE) {
            EndImage(window, pending, CheckedNativeHandle(h));
        } else {
            // A block some sources leave behind on a failed transfer.
            if (h >= 32 && win::IsLiveBlock(h))
                GlobalFree(h);
            EndImage(window, pending, 0);
        }
    } while (pending.Count != 0);
    AfterTransferMode = 0;
}

void DoFileTransfer(QWidget* window)
{
    TW_PENDINGXFERS pending{};
    do {
        const QString name = TransferFileName;
        const QByteArray encoded = QFile::encodeName(name);
        TW_SETUPFILEXFER setup{};
        std::memcpy(setup.FileName, encoded.constData(), std::min<std::size_t>(encoded.size(), 255));
        setup.Format = TWFF_BMP;
        setup.VRefNum = 0;
        TW_UINT16 rc = TWRC_FAILURE;
        QFile created(name);
        if (!name.isEmpty() && encoded.size() <= 255 && created.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            created.close();
            rc = CallSource(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
            if (rc == TWRC_SUCCESS)
                rc = CallSource(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
        }
        if (rc == TWRC_XFERDONE) {
            const TDibHandle handle = ReadTransferFile(name);
            RemoveFile(name);
            EndImage(window, pending, handle);
            if (DSMOpen && DSOpen)
                AfterTransferMode = 1;
        } else {
            RemoveFile(name);
            EndImage(window, pending, 0);
        }
    } while (pending.Count != 0);
}

void DoMemTransfer(QWidget* window)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TW_PENDINGXFERS pending{};
    do {
        const TDibHandle block = MemoryImage(window);
        QApplication::changeOverrideCursor(Qt::ArrowCursor);
        EndImage(window, pending, block);
    } while (pending.Count != 0);
    QApplication::restoreOverrideCursor();
}

void FixBitMap(QWidget*, TDibHandle block, int pixelType)
{
    const std::size_t size = GlobalSize(block);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    if (!p)
        return;
    const BITMAPINFOHEADER h = size >= kInfoHeaderSize ? dib::GetInfoHeader(p) : BITMAPINFOHEADER{};
    const std::uint64_t rowBytes = dib::RowBytes(h.biWidth, h.biBitCount);
    const std::uint64_t start = kInfoHeaderSize + 4ull * h.biClrUsed;
    const std::int64_t height = h.biHeight;
    if (height < 1 || rowBytes == 0 || start + rowBytes * static_cast<std::uint64_t>(height) > size) {
        GlobalUnlock(block);
        return;
    }
    std::uint8_t* rows = p + start;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        GlobalUnlock(block);
        return;  // without memory the picture stays unflipped
    }
    for (std::int64_t i = 0; i < height / 2; ++i) {
        std::uint8_t* a = rows + static_cast<std::uint64_t>(i) * rowBytes;
        std::uint8_t* b = rows + static_cast<std::uint64_t>(height - 1 - i) * rowBytes;
        std::memcpy(buffer.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, buffer.data(), rowBytes);
    }
    if (pixelType == TWPT_RGB && h.biBitCount == 24) {
        for (std::int64_t y = 0; y < height; ++y) {
            std::uint8_t* row = rows + static_cast<std::uint64_t>(y) * rowBytes;
            for (std::int64_t x = 0; x < h.biWidth; ++x)
                std::swap(row[3 * x], row[3 * x + 2]);
        }
    }
    GlobalUnlock(block);
}

bool IsSampleDefaultSource()
{
    const win::IniFile ini(win::WindowsFolderPath() + QStringLiteral("win.ini"));
    const QString source = ini.readString(QStringLiteral("TWAIN"), QStringLiteral("Default Source"), QString())
                               .left(260)
                               .toUpper();
    return source.contains(QLatin1String("TWSRC_16.DS")) || source.contains(QLatin1String("TWSRC_32.DS"));
}
