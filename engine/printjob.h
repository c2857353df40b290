// Printing a copy job: the pages placed original tile by original tile and
// copy by copy into the copy tiles, sheet after sheet, optionally tiled over
// several poster sheets, with the overlay objects on every sheet.
//
// The sequence works on two small interfaces, so that it can be checked
// without a printer: a print canvas (the printer, or a recording one) and
// the page pictures as printing sees them.
#pragma once

#include "platform/win/globalmem.h"
#include "platform/win/wintypes.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TDruckerInfo;
class TRectList;
struct TOverlayObject;

// A part of a picture block, as a printer that takes the picture's own rows
// reads it: pixels of the block, rows counted from the top.
struct TPrintPart {
    TDibHandle Dib = 0;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// What printing reads of one page picture.
class TPrintPicture {
public:
    virtual ~TPrintPicture() = default;
    virtual std::int32_t RenderPelsX() const = 0;  // pixels per metre of the last render
    virtual std::int32_t RenderPelsY() const = 0;
    virtual bool FrameOnly() const = 0;
    virtual bool Rotate() const = 0;
    // The part s of the picture (pixels of the unturned, unmirrored picture)
    // as printed, turned and mirrored as the picture is. d comes in as the
    // destination and goes out as the part of it the picture covers (a
    // source reaching beyond the picture draws a proportionally smaller
    // destination). Null when nothing is left.
    virtual QImage PrintImage(const TRect& s, TRect& d) const = 0;
    // The same part as a region of the picture's block, which the printer
    // reads straight from its rows; d as with PrintImage. False when the
    // picture has no such block or nothing is left (PrintImage then).
    virtual bool PrintPart(const TRect& s, TRect& d, TPrintPart& part) const
    {
        (void)s;
        (void)d;
        (void)part;
        return false;
    }
    // The printer is done with this picture for now: a kept image may go.
    virtual void ReleasePrintImage() const {}
};

// How a placement reaches the sheet: drawn directly, or as one of a run of
// copies of the same part, drawn once (NewRunBitmap) and repeated (RunBitmap).
enum class TPlacementMode { Direct, NewRunBitmap, RunBitmap };

// The printer as printing draws on it. Coordinates are printer pixels of
// the printable area, moved by the viewport origin.
class TPrintCanvas {
public:
    virtual ~TPrintCanvas() = default;
    virtual std::int32_t HorzRes() const = 0;  // the printable area in pixels
    virtual std::int32_t VertRes() const = 0;
    virtual std::int32_t LogPixelsY() const = 0;
    // The printer makes copies of a document itself.
    virtual bool SupportsCopies() const = 0;
    virtual std::int32_t CopyCount() const = 0;
    virtual void SetCopyCount(std::int32_t copies) = 0;
    virtual void SetTitle(const QString& title) = 0;
    // How many documents the job prints (the copies made as documents);
    // a printer may keep what it made for the first for the others.
    virtual void ExpectDocuments(std::int32_t count) { (void)count; }
    // False with a reason when the printer cannot start the document.
    virtual bool BeginDoc(QString& reason) = 0;
    virtual void NewPage() = 0;
    virtual bool EndDoc(QString& reason) = 0;
    virtual void SetViewportOrigin(std::int32_t x, std::int32_t y) = 0;
    // Picture part s into d, white beneath.
    virtual void DrawPicture(const TPrintPicture& picture, std::int32_t index, const TRect& s, const TRect& d,
                             TPlacementMode mode) = 0;
    // A cover (replaces what is below) or a highlighter (its colour ANDed
    // with what is below). color: 0x00BBGGRR.
    virtual void FillArea(const TRect& r, std::int32_t color, bool highlighter) = 0;
    // A text object's text in r, its background first unless it has none.
    virtual void DrawText(const TOverlayObject& object, const TRect& r, const QString& text) = 0;
    // Outline around r, pen width in printer pixels, in the current pen colour.
    virtual void DrawBorder(const TRect& r, std::int32_t width) = 0;
};

// The copy job as printing reads it. Picture 0 is the preview, never printed.
struct TPrintJob {
    std::vector<const TPrintPicture*> Pictures;
    const TRectList* OriginalList = nullptr;
    const TRectList* CopyList = nullptr;
    std::int32_t Copies = 1;
    bool Collate = false;
};

// Poster sheet (l across, k down) and the sizes the clipping needs.
struct TPosterSheet {
    std::int32_t Across = 0;   // l
    std::int32_t Down = 0;     // k
    std::int32_t HorzRes = 0;
    std::int32_t VertRes = 0;
    std::int32_t PageW = 0;    // HorzRes less the overlap
    std::int32_t PageH = 0;
};

struct TPrintRects {
    TRect S;  // picture pixels
    TRect D;  // printer pixels of the copy page
    friend bool operator==(const TPrintRects&, const TPrintRects&) = default;
};

// Source and destination of one placement: original tile (1/100 mm) in
// picture pixels, copy tile in printer pixels (deviceTile, already through
// the copy side's model), clipped to the poster sheet when one is given.
// Products in 64 bits; nothing when a value leaves the 32-bit range or
// either rectangle is empty.
std::optional<TPrintRects> ComputePrintRects(const TRect& originalTile, std::int32_t pelsX, std::int32_t pelsY,
                                             bool frameOnly, bool rotate, const TRect& deviceTile,
                                             const std::optional<TPosterSheet>& poster);

// a / b to the nearest integer, a tie to the even one; b > 0.
std::int64_t DivNearestEven(std::int64_t a, std::int64_t b);

// Status text of placement n: text 115, a blank, n.
QString PrintingStatusText(std::int32_t n);

// Prints the job. status receives the texts of status panel 2 (and is where
// pending messages are handled). With no page picture: message 114. False
// when the printer failed; reason then says why.
bool PrintCopyJob(const TPrintJob& job, const TDruckerInfo& drucker, TPrintCanvas& canvas,
                  const std::function<void(const QString&)>& status, QString* reason = nullptr);
