// Picture classes for JPEG and TIFF files, and the registry of picture
// formats that maps a file extension to the class that loads it. The picture
// dialogs load files through this registry, so JPEG and TIFF files come
// through the program's own JPEG and TIFF libraries.
#pragma once

#include "platform/corvanel/corvanel.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A picture held as a device-dependent bitmap with its palette; no DIB block
// is kept. Files of other kinds are read through Qt's image reader.
class TPictureBitmap {
public:
    virtual ~TPictureBitmap() = default;
    // Replaces the content with the file's picture; an unreadable file
    // leaves the bitmap empty and returns false.
    virtual bool LoadFromFile(const QString& fileName);
    bool Empty() const { return Handle.isNull(); }

    QImage Handle;
    TDibPalette Palette;

protected:
    // Takes the picture of a DIB block and frees the block.
    bool TakeDib(TDibHandle h);
};

class TJPGClass : public TPictureBitmap {
public:
    bool LoadFromFile(const QString& fileName) override;
};

class TTIFClass : public TPictureBitmap {
public:
    bool LoadFromFile(const QString& fileName) override;
};

struct TPictureFormat {
    QString Extension;  // upper case, without the dot
    QString Description;
    std::function<std::unique_ptr<TPictureBitmap>()> Create;
};

// A later registration of an extension replaces the earlier one.
void RegisterFileFormat(const QString& extension, const QString& description,
                        std::function<std::unique_ptr<TPictureBitmap>()> create);
const std::vector<TPictureFormat>& PictureFormats();
// The class registered for the file's extension, or the plain bitmap class.
std::unique_ptr<TPictureBitmap> CreatePictureFor(const QString& fileName);
// "JPG-Dateien (*.jpg *.jpeg *.tif *.tiff)": the registered kinds for a file dialog.
QString PictureFormatFilter();

// Switches the JPEG library's import dialog off and registers the JPEG and
// TIFF classes; runs once at program start. Also raises Qt's image reader
// allocation limit to the largest picture block the program makes.
void InitPictureFormats();
