// The copy job's pictures: pages from files and the clipboard, deleting
// pages, a new job, and the shown picture onto the clipboard.
//
// The clipboard carries a picture as a packed DIB behind a BMP file header
// ("image/bmp"), the form other programs read and offer; a picture another
// program offers only as an image is taken as a 24-bit DIB.
//
// A file or clipboard entry that yields no picture adds no page: a page
// without an image could be neither shown nor printed. Neither does one the
// job's memory budget has no room for; a file's picture is refused by the
// block its headers declare, before it is decoded.
#include "engine/devicemodel.h"
#include "engine/druckerinfo.h"
#include "engine/jobmemory.h"
#include "engine/pagepicture.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "platform/win/bytes.h"
#include "platform/win/dib.h"
#include "platform/win/msgbox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cstring>

namespace {

const QString kBmpMime = QStringLiteral("image/bmp");
constexpr int kFileHeaderSize = 14;

// A packed DIB whose header, colour table and rows lie within its bytes.
bool isWholeDib(const QByteArray& packed)
{
    if (packed.size() < static_cast<qsizetype>(kInfoHeaderSize))
        return false;
    const BITMAPINFOHEADER h = dib::GetInfoHeader(packed.constData());
    if (h.biSize < kInfoHeaderSize || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1)
        return false;
    const std::uint64_t need = dib::PixelOffset(h) + (h.biCompression == BI_RGB ? dib::ImageBytes(h) : 0);
    return need <= static_cast<std::uint64_t>(packed.size()) && need <= dib::kMaxBlockBytes;
}

TDibHandle blockOf(const QByteArray& packed)
{
    const HGLOBAL h = GlobalAlloc(GHND, static_cast<std::size_t>(packed.size()));
    if (!h)
        return 0;
    void* p = GlobalLock(h);
    std::memcpy(p, packed.constData(), static_cast<std::size_t>(packed.size()));
    GlobalUnlock(h);
    return h;
}

QByteArray dibOfImage(const QImage& image)
{
    const QImage img = image.convertToFormat(QImage::Format_BGR888);
    if (img.isNull())
        return {};
    const TDibHandle h = dib::Allocate(img.width(), img.height(), 24, img.dotsPerMeterX(), img.dotsPerMeterY());
    if (!h)
        return {};
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER hdr = dib::GetInfoHeader(p);
    const std::uint64_t row = dib::RowBytes(hdr.biWidth, 24);
    std::uint8_t* rows = p + dib::PixelOffset(hdr);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(rows + row * static_cast<std::uint64_t>(img.height() - 1 - y), img.constScanLine(y),
                    static_cast<std::size_t>(img.width()) * 3);
    QByteArray packed(reinterpret_cast<const char*>(p), static_cast<qsizetype>(GlobalSize(h)));
    GlobalUnlock(h);
    GlobalFree(h);
    return packed;
}

}  // namespace

void TScanBitmapList::renderForScreen(TDIB& picture, QWidget* scannerWindow) const
{
    if (ScannerInfo)
        picture.Render(scannerWindow, *ScannerInfo, grayPrinter() ? 1 : 0, 1);
}

bool TScanBitmapList::AddPictureFromFile(QWidget* scannerWindow, QWidget* copyWindow, const QString& fileName)
{
    const std::uint64_t room = JobMemoryRoom(*this);
    std::unique_ptr<TDIB> picture = NewPicture();
    if (!picture->LoadFromFile(fileName, room, MemoryRefused))
        return false;
    // The block as the job keeps it (and a reload makes it) must fit too.
    MemoryRefused = PictureMemory(picture->SourceDib) > room;
    if (MemoryRefused)
        return false;
    renderForScreen(*picture, scannerWindow);
    Pictures.push_back(std::move(picture));
    Current = static_cast<std::int32_t>(Pictures.size()) - 1;
    BuildThumbnails(copyWindow);
    return true;
}

bool TScanBitmapList::PasteFromClipboard(QWidget* scannerWindow, QWidget* copyWindow)
{
    MemoryRefused = false;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return false;
    QByteArray packed;
    if (mime->hasFormat(kBmpMime)) {
        const QByteArray file = mime->data(kBmpMime);
        if (file.size() > kFileHeaderSize && file.startsWith("BM"))
            packed = file.mid(kFileHeaderSize);
    } else if (mime->hasImage()) {
        packed = dibOfImage(qvariant_cast<QImage>(mime->imageData()));
    }
    if (!isWholeDib(packed))
        return false;
    // The clipboard's picture is measured before a block is made of it.
    const std::uint64_t room = JobMemoryRoom(*this);
    MemoryRefused = std::max<std::uint64_t>(packed.size(), PictureBlockBytes(dib::GetInfoHeader(packed.constData()))) > room;
    if (MemoryRefused)
        return false;
    const TDibHandle h = blockOf(packed);
    if (!h)
        return false;
    std::unique_ptr<TDIB> picture = NewPicture();
    if (!picture->AssignDib(h))
        return false;
    MemoryRefused = PictureMemory(picture->SourceDib) > room;
    if (MemoryRefused)
        return false;
    renderForScreen(*picture, scannerWindow);
    Pictures.push_back(std::move(picture));
    Current = static_cast<std::int32_t>(Pictures.size()) - 1;
    BuildThumbnails(copyWindow);
    return true;
}

void TScanBitmapList::DeletePicture(std::int32_t i)
{
    if (i <= 0 || i >= static_cast<std::int32_t>(Pictures.size()))
        return;
    Pictures.erase(Pictures.begin() + i);
    if (Current >= i)
        --Current;
}

void TScanBitmapList::DeleteAllPictures()
{
    while (Pictures.size() > 1)
        Pictures.pop_back();
    OriginalList->Locked = false;
    Current = 0;
}

void TScanBitmapList::NewCopy()
{
    DeleteAllPictures();
    ResetJob();
    Pictures[0] = NewPicture();
    if (!loadDefaultPicture(*Pictures[0]))
        EndProgram();
    for (TRectList* l : {OriginalList.get(), CopyList.get()}) {
        l->FixedFormat = false;
        l->Locked = false;
    }
    SetCopyFormat(PaperFormats[0]);
    SetOriginalFormat(PaperFormats[0]);
}

void TScanBitmapList::CopyToClipboard()
{
    if (Pictures.size() < 2) {
        ShowTextMessage(116, win::MB_ICONEXCLAMATION);
        return;
    }
    if (Current < 0 || Current >= static_cast<std::int32_t>(Pictures.size()))
        return;
    const TDibHandle h = Pictures[static_cast<size_t>(Current)]->CopyProcessedDib();
    if (!h)
        return;
    const auto* p = static_cast<const char*>(GlobalLock(h));
    const std::size_t size = GlobalSize(h);
    QByteArray file;
    if (p && size >= kInfoHeaderSize) {
        const BITMAPINFOHEADER hdr = dib::GetInfoHeader(p);
        const std::uint64_t total = kFileHeaderSize + static_cast<std::uint64_t>(size);
        const std::uint64_t offset = kFileHeaderSize + dib::PixelOffset(hdr);
        if (total <= 0xFFFFFFFFu) {
            win::ByteWriter w;
            w.u8('B');
            w.u8('M');
            w.u32(static_cast<std::uint32_t>(total));
            w.u32(0);
            w.u32(static_cast<std::uint32_t>(offset));
            file = QByteArray(reinterpret_cast<const char*>(w.data().data()), static_cast<qsizetype>(w.data().size()));
            file.append(p, static_cast<qsizetype>(size));
        }
    }
    GlobalUnlock(h);
    GlobalFree(h);
    if (file.isEmpty())
        return;
    auto* mime = new QMimeData;
    mime->setData(kBmpMime, file);
    QGuiApplication::clipboard()->setMimeData(mime);
}
