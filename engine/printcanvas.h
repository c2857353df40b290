// The print canvas on a real printer: a QPainter on a QPrinter (a CUPS queue
// or Qt's PDF output), with the printer context's habits: printer pixels,
// origin at the printable area's corner, drawing clipped to that area.
//
// Pictures reach the paper without loss (no JPEG in the PDF Qt sends to
// CUPS), black-and-white pictures as 1-bit images, and a picture part drawn
// again and again is the same image, so the document holds it once.
// Highlighters are ANDed over what lies below them as on the screen: the
// highlighted area is composed into an image, since PDF knows no raster
// operations.
//
// Printed to a file, the documents of one job (the copies we print
// ourselves) go into the one file one after the other: each would otherwise
// replace the one before. The file is complete after Finish.
#pragma once

#include "engine/printjob.h"
#include "platform/print/printer.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdint>
#include <vector>

class QPrinter;

class TPrinterCanvas : public TPrintCanvas {
public:
    // numColors: the printer's colour count as the printer object reports it.
    explicit TPrinterCanvas(QPrinter& printer, std::int32_t numColors = -1);
    ~TPrinterCanvas() override;
    TPrinterCanvas(const TPrinterCanvas&) = delete;
    TPrinterCanvas& operator=(const TPrinterCanvas&) = delete;

    std::int32_t HorzRes() const override { return caps_.HorzRes; }
    std::int32_t VertRes() const override { return caps_.VertRes; }
    std::int32_t LogPixelsY() const override { return caps_.LogPixelsY; }
    bool SupportsCopies() const override;
    std::int32_t CopyCount() const override;
    void SetCopyCount(std::int32_t copies) override;
    void SetTitle(const QString& title) override;
    bool BeginDoc(QString& reason) override;
    void NewPage() override;
    bool EndDoc(QString& reason) override;
    void SetViewportOrigin(std::int32_t x, std::int32_t y) override;
    void DrawPicture(const TPrintPicture& picture, std::int32_t index, const TRect& s, const TRect& d,
                     TPlacementMode mode) override;
    void FillArea(const TRect& r, std::int32_t color, bool highlighter) override;
    void DrawText(const TOverlayObject& object, const TRect& r, const QString& text) override;
    void DrawBorder(const TRect& r, std::int32_t width) override;
    // Ends a document still open for the next one (printing to a file);
    // false with a reason when the file could not be finished.
    bool Finish(QString& reason);

    // Largest highlighted area composed at printer resolution; a larger one
    // is composed at a lower resolution (about 16 million pixels, 64 MB).
    static constexpr std::int64_t kMaxHighlightPixels = std::int64_t{1} << 24;

private:
    // What lies on the current sheet, in sheet coordinates, for highlighters.
    struct Layer {
        QImage image;  // null: a solid fill
        QColor color;
        QRect rect;
    };

    QPrinter& printer_;
    std::int32_t numColors_;
    print::DeviceCaps caps_;
    QPainter painter_;
    bool savedFullPage_ = false;
    bool savedCollate_ = false;
    bool pendingEnd_ = false;  // a file's document, ended by Finish
    std::int32_t pendingCopies_ = 0;  // a count to set once the printer is idle
    std::vector<Layer> layers_;
    const TPrintPicture* lastPicture_ = nullptr;
};

// 0x00BBGGRR as a colour.
QColor ColorOfRef(std::int32_t color);
