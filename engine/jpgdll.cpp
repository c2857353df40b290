// Picture classes for JPEG and TIFF files and the registry of picture formats.
#include "engine/jpgdll.h"

#include "platform/sandaro/sandaro.h"
#include "platform/win/dib.h"
#include "tiffconv/melvoran.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace {

// Built on first use, so it exists for any caller, however early. Its order is the order of
// registration, which lookup and the dialog filter follow.
std::vector<TPictureFormat>& Registry()
{
    static std::vector<TPictureFormat> formats;
    return formats;
}

}  // namespace

// The block is gone afterwards in every case, so the caller must not touch h again. A handle of 0
// leaves the picture empty.
bool TPictureBitmap::TakeDib(TDibHandle h)
{
    Handle = {};
    Palette = {};
    if (!h)
        return false;
    // The palette comes first because the bitmap is made with it; the block must live until both
    // are done.
    Palette = CreateDIBPalette(h);
    Handle = DIBtoDDB(h, Palette);
    GlobalFree(h);
    // Without a bitmap the palette goes too, so an empty picture carries no colours.
    if (Handle.isNull())
        Palette = {};
    return !Handle.isNull();
}

// Palette stays empty here, as the reader's image brings its own colours.
bool TPictureBitmap::LoadFromFile(const QString& fileName)
{
    Handle = {};
    Palette = {};
    QImageReader reader(fileName);
    Handle = reader.read();
    return !Handle.isNull();
}

bool TJPGClass::LoadFromFile(const QString& fileName)
{
    ConvertJPGtoDIBShowDlg(0);
    return TakeDib(ConvertJPGtoDIB(fileName));
}

bool TTIFClass::LoadFromFile(const QString& fileName)
{
    // The TIFF library takes the path as bytes, in the encoding Qt uses for file names.
    return TakeDib(ConvertTIFtoDIB(QFile::encodeName(fileName).constData()));
}

void RegisterFileFormat(const QString& extension, const QString& description,
                        std::function<std::unique_ptr<TPictureBitmap>()> create)
{
    // Upper case here and in CreatePictureFor makes "jpg" and "JPG" the same key.
    const QString ext = extension.toUpper();
    auto& formats = Registry();
    auto it = std::find_if(formats.begin(), formats.end(), [&](const TPictureFormat& f) { return f.Extension == ext; });
    TPictureFormat format{ext, description, std::move(create)};
    // Replaced in place, so the format keeps its position in the dialog filter.
    if (it != formats.end())
        *it = std::move(format);
    else
        formats.push_back(std::move(format));
}

const std::vector<TPictureFormat>& PictureFormats()
{
    return Registry();
}

std::unique_ptr<TPictureBitmap> CreatePictureFor(const QString& fileName)
{
    // The part after the last dot counts: "page.old.tif" gives "TIF".
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    // An entry registered without a create function is passed over and ends in the plain class.
    for (const TPictureFormat& f : Registry())
        if (f.Extension == ext && f.Create)
            return f.Create();
    return std::make_unique<TPictureBitmap>();
}

QString PictureFormatFilter()
{
    QString description;
    QStringList patterns;
    for (const TPictureFormat& f : Registry()) {
        // One description stands for all patterns, the first that is not empty.
        if (description.isEmpty())
            description = f.Description;
        patterns << QStringLiteral("*.") + f.Extension.toLower();
    }
    return QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
}

void InitPictureFormats()
{
    ConvertJPGtoDIBShowDlg(0);
    // Qt refuses pictures above 128 MB by default; a true-colour A4 page at
    // 600 dpi is about 140 MB as a 32-bit image.
    constexpr int kLimitMB = static_cast<int>(dib::kMaxBlockBytes >> 20);
    if (QImageReader::allocationLimit() < kLimitMB)
        QImageReader::setAllocationLimit(kLimitMB);
    const QString text = QStringLiteral("JPG-Dateien");
    // The order of these four calls is the order of the patterns in the file dialog.
    RegisterFileFormat(QStringLiteral("JPG"), text, [] { return std::make_unique<TJPGClass>(); });
    RegisterFileFormat(QStringLiteral("JPEG"), text, [] { return std::make_unique<TJPGClass>(); });
    RegisterFileFormat(QStringLiteral("TIF"), text, [] { return std::make_unique<TTIFClass>(); });
    RegisterFileFormat(QStringLiteral("TIFF"), text, [] { return std::make_unique<TTIFClass>(); });
}
