// The print canvas on a real printer: the sheets as a PDF document of our
// own (engine/pdfwriter.h), handed to the CUPS queue of a QPrinter through
// libcups, or written to the QPrinter's output file. It keeps the printer
// context's habits: printer pixels, origin at the printable area's corner,
// drawing clipped to that area.
//
// Pictures reach the paper without loss and are compressed once, on worker
// threads, straight from the picture's rows: a picture part placed again
// and again (the copies of a page) is one image of the document. Black and
// white pictures go out as 1-bit images, grey ones as grey images.
// Highlighters are ANDed over what lies below them as on the screen: the
// highlighted area is composed into an image, since PDF knows no raster
// operations. Texts are glyph outlines in the text's colour, with the text
// itself laid invisibly beneath so that it can still be found and copied.
//
// Printed to a file, the documents of one job (the copies we print
// ourselves) go into the one file one after the other: each would otherwise
// replace the one before. The file is complete after Finish.
#pragma once

#include "engine/printjob.h"
#include "platform/print/printer.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

class QPrinter;
class TPdfWriter;
struct TPdfImage;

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
    void ExpectDocuments(std::int32_t count) override;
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
    // What the user should know of a job that was handed over: the queue
    // is stopped, so it waits there. Empty when there is nothing to tell.
    const QString& Notice() const { return notice_; }

    // Largest highlighted area composed at printer resolution; a larger one
    // is composed at a lower resolution (about 16 million pixels, 64 MB).
    static constexpr std::int64_t kMaxHighlightPixels = std::int64_t{1} << 24;
    // Compressed pictures kept for the further documents of a job, at most.
    static constexpr std::uint64_t kMaxKeptBytes = std::uint64_t{256} << 20;

    class Output;
    struct Encoded;

private:
    // What lies on the current sheet, in sheet coordinates, for highlighters.
    struct Layer {
        QRect rect;
        QColor color;         // a solid fill, when nothing below is set
        QImage image;         // an image of its own
        TPrintPart part;      // or a part of a picture block
    };
    // An image of the document: a part of a block, or a QImage by its key.
    using PartKey = std::tuple<TDibHandle, qint64, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

    bool Active() const { return writer_ != nullptr; }
    void OpenPage();
    void ClosePage();
    void Ops(std::string_view operators);
    void Fill(const QRect& r, const QColor& c);
    void Place(int object, const QRect& target);
    // The document's image for key, made by encode when it is new; 0 when
    // it could not be made.
    template <class Encode>
    int ImageFor(const PartKey& key, Encode encode);
    void Compose(QImage& target, const QRect& area) const;

    QPrinter& printer_;
    std::int32_t numColors_;
    print::DeviceCaps caps_;
    QString title_;
    std::unique_ptr<Output> output_;
    std::unique_ptr<TPdfWriter> writer_;
    bool savedCollate_ = false;
    bool pendingEnd_ = false;         // a file's document, ended by Finish
    std::int32_t pendingCopies_ = 0;  // a count to set once the printer is idle
    std::int32_t documents_ = 1;
    bool viewportOpen_ = false;
    std::int32_t viewportX_ = 0, viewportY_ = 0;
    QString failure_;  // why the document cannot be complete
    QString notice_;
    std::vector<Layer> layers_;
    std::map<PartKey, int> embedded_;  // in the current document
    std::map<PartKey, std::shared_ptr<const Encoded>> kept_;
    std::uint64_t keptBytes_ = 0;
    const TPrintPicture* lastPicture_ = nullptr;
};

// 0x00BBGGRR as a colour.
QColor ColorOfRef(std::int32_t color);
