// Printing a copy job. See printjob.h.
//
// Mended against the first version:
// - source rectangles are worked out in 64 bits (pixels per metre times
//   1/100 mm overflows 32 bits from about 1800 dpi on an A4 tile);
// - the printer's copy count is put back after a collated job, and set to 1
//   while we print the copies ourselves, so no later job (and no queue that
//   honours a count besides) prints extra copies;
// - an empty tile list on either side prints nothing instead of an endless
//   run of empty sheets;
// - poster sheets count only while the page is the printable area, as the
//   printer model defines it; otherwise one sheet, never clipped pieces.
#include "engine/printjob.h"

#include "engine/copyoptions.h"
#include "engine/druckerinfo.h"
#include "engine/rectgeom.h"
#include "engine/rectlist.h"
#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"

#include <algorithm>
#include <limits>

namespace {

// Right and Bottom lie just outside the rectangle, so a width is a plain difference. The 64-bit
// fields hold products and sheet offsets that could leave the 32-bit range before To32 checks
// them.
struct Rect64 {
    std::int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    std::int64_t Width() const { return Right - Left; }
    std::int64_t Height() const { return Bottom - Top; }
};

bool Fits32(std::int64_t v)
{
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// All four edges must fit or there is no result, so a rectangle is never partly cut off or
// wrapped.
std::optional<TRect> To32(const Rect64& r)
{
    if (!Fits32(r.Left) || !Fits32(r.Top) || !Fits32(r.Right) || !Fits32(r.Bottom))
        return std::nullopt;
    return TRect{static_cast<std::int32_t>(r.Left), static_cast<std::int32_t>(r.Top),
                 static_cast<std::int32_t>(r.Right), static_cast<std::int32_t>(r.Bottom)};
}

// A quarter turn clockwise inside a frame of height h, and back: the
// rectangle geometry's formulas, in 64 bits.
Rect64 Rotated(const Rect64& r, std::int64_t h) { return {h - r.Bottom, r.Left, h - r.Top, r.Right}; }
// Undoes Rotated when given the same h, the height of the unturned frame. With h = 100, {10, 20,
// 30, 60} turns into {40, 10, 80, 30}. Here top = 100 - 80 = 20, and the turned width 40 becomes
// the height, which gives {10, 20, 30, 60} again.
Rect64 Unrotated(const Rect64& r, std::int64_t h)
{
    const std::int64_t top = h - r.Right;
    return {r.Top, top, r.Bottom, top + r.Width()};
}

}  // namespace

// Takes the quotient rounded down, then goes up by one when the remainder is more than half of b,
// or exactly half with an odd quotient. 5 / 2 stays at 2, 7 / 2 goes from 3 to 4, and -5 / 2 goes
// from -3 to -2.
std::int64_t DivNearestEven(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    std::int64_t r = a % b;
    // C++ division cuts towards zero, so a negative a leaves a negative remainder. This moves it
    // into 0 to b - 1, which the comparison with half of b relies on: -7 / 4 gives q = -1, r = -3
    // and becomes q = -2, r = 1.
    if (r < 0) {
        r += b;
        q -= 1;
    }
    if (2 * r > b || (2 * r == b && (q & 1) != 0))
        q += 1;
    return q;
}

// Converts the original tile to picture pixels, then for a poster cuts source and destination
// together so that the scale stays the same. The source is returned unturned, even when rotate is
// set, because the pictures turn it themselves.
std::optional<TPrintRects> ComputePrintRects(const TRect& originalTile, std::int32_t pelsX, std::int32_t pelsY,
                                             bool frameOnly, bool rotate, const TRect& deviceTile,
                                             const std::optional<TPosterSheet>& poster)
{
    // 1/100 mm per metre.
    constexpr std::int64_t kUnitsPerMetre = 100000;
    // Each edge is rounded by itself, not the width, so tiles that share an edge on the original
    // also share it in pixels. At 11811 pixels per metre an edge at 21000 gives 248031000 / 100000
    // = 2480.31, hence 2480.
    Rect64 s{DivNearestEven(std::int64_t{pelsX} * originalTile.Left, kUnitsPerMetre),
             DivNearestEven(std::int64_t{pelsY} * originalTile.Top, kUnitsPerMetre),
             DivNearestEven(std::int64_t{pelsX} * originalTile.Right, kUnitsPerMetre),
             DivNearestEven(std::int64_t{pelsY} * originalTile.Bottom, kUnitsPerMetre)};
    // The source keeps its size but starts at 0, 0, wherever the tile lies on the original.
    if (frameOnly)
        s = {0, 0, s.Width(), s.Height()};
    Rect64 d{deviceTile.Left, deviceTile.Top, deviceTile.Right, deviceTile.Bottom};

    if (poster) {
        // Taken before the turn, since both Rotated and Unrotated need the height of the unturned
        // source.
        const std::int64_t frameH = s.Height();
        // The destination is already laid out as on the sheet. Turning the source first makes its
        // left and right edges belong to those of the destination, so each cut below touches one
        // matching edge.
        if (rotate)
            s = Rotated(s, frameH);
        // The scales below divide by these lengths.
        if (s.Width() <= 0 || s.Height() <= 0)
            return std::nullopt;
        // Printer pixels per picture pixel, taken from the uncut rectangles. The four cuts below
        // share these two scales and measure from d0, so an earlier cut does not disturb a later
        // one.
        const double sx = static_cast<double>(d.Width()) / static_cast<double>(s.Width());
        const double sy = static_cast<double>(d.Height()) / static_cast<double>(s.Height());
        const Rect64 d0 = d;
        const auto part = [](std::int64_t length, double scale) { return win::NearestInt64(length / scale); };
        const std::int64_t right = std::int64_t{poster->Across + 1} * poster->HorzRes;
        if (d.Right > right) {
            d.Right = right;
            const auto v = part(right - d0.Left, sx);
            if (!v)
                return std::nullopt;
            // The right and bottom cuts come before the left and top ones because they count from
            // s.Left and s.Top, which must still match d0. With s 0 to 2500 on d 0 to 5000 the
            // scale is 2, and a cut at 3000 gives s.Right = 1500.
            s.Right = s.Left + *v;
        }
        const std::int64_t bottom = std::int64_t{poster->Down + 1} * poster->VertRes;
        if (d.Bottom > bottom) {
            d.Bottom = bottom;
            const auto v = part(bottom - d0.Top, sy);
            if (!v)
                return std::nullopt;
            s.Bottom = s.Top + *v;
        }
        // The sheet's left edge on the whole poster, the same distance by which Document moves the
        // viewport. With PageW = 2900, the second sheet starts at 2900. For the tile above, at
        // scale 2, s.Left moves on by 1450.
        const std::int64_t left = std::int64_t{poster->Across} * poster->PageW;
        if (d.Left < left) {
            d.Left = left;
            const auto v = part(left - d0.Left, sx);
            if (!v)
                return std::nullopt;
            s.Left += *v;
        }
        const std::int64_t top = std::int64_t{poster->Down} * poster->PageH;
        if (d.Top < top) {
            d.Top = top;
            const auto v = part(top - d0.Top, sy);
            if (!v)
                return std::nullopt;
            s.Top += *v;
        }
        if (rotate)
            s = Unrotated(s, frameH);
    }

    // A tile that does not reach this sheet ends here, as its cuts leave the edges crossed. A
    // destination from 0 to 2000 on a sheet starting at 2900 gets Left = 2900 and Right = 2000.
    if (!(d.Left < d.Right && d.Top < d.Bottom && s.Left < s.Right && s.Top < s.Bottom))
        return std::nullopt;
    const auto s32 = To32(s);
    const auto d32 = To32(d);
    if (!s32 || !d32)
        return std::nullopt;
    return TPrintRects{*s32, *d32};
}

QString PrintingStatusText(std::int32_t n)
{
    return LoadText(115) + QLatin1Char(' ') + QString::number(n);
}

namespace {

// Overlay objects kind by kind (covers, highlighters, texts), each kind in
// list order.
void PrintObjects(const TRectList& copyList, const TDruckerInfo& drucker, TPrintCanvas& canvas)
{
    // The order matters because a cover replaces what is below it, while a highlighter is combined
    // with it. A cover drawn later would wipe out a highlighter, and texts come last so that
    // neither hides them.
    for (std::uint8_t kind : {okCover, okHighlighter, okText}) {
        for (const TOverlayObject& object : copyList.Objects) {
            if (object.Kind != kind)
                continue;
            const TRect r = drucker.RectToDevice(object.Rect);
            if (kind == okText)
                canvas.DrawText(object, r, ReplacePlaceholders(object.Lines.join(QLatin1Char('\n')), true));
            else
                canvas.FillArea(r, object.Color, kind == okHighlighter);
            if (object.Border > 0)
                canvas.DrawBorder(r, object.Border);
        }
    }
}

// Walks through the job with a position of picture, original tile and copy that carries over from
// sheet to sheet. Document drives the sheets and Sheet fills one copy page and moves the position
// on. The constructor keeps references, so the job, printer model, canvas and status function must
// outlive the object.
class Printing {
public:
    Printing(const TPrintJob& job, const TDruckerInfo& drucker, TPrintCanvas& canvas,
             const std::function<void(const QString&)>& status)
        : job_(job), drucker_(drucker), canvas_(canvas), status_(status)
    {
        pictureCount_ = static_cast<std::int32_t>(job.Pictures.size());
        tileCount_ = job.CopyList->TileCount();
        originalCount_ = job.OriginalList->TileCount();
        copies_ = std::clamp(job.Copies, 1, kMaxCopies);
        poster_ = drucker.Poster && drucker.PrintableArea;
        across_ = poster_ ? std::max(drucker.SheetsAcross(), 1) : 1;
        down_ = poster_ ? std::max(drucker.SheetsDown(), 1) : 1;
    }

    // Prints the whole job once and can be called again for a further copy. Objects go onto a
    // sheet just before it is left, and onto the last one after the loop, so they lie above the
    // pictures. When BeginDoc fails nothing is drawn and EndDoc is not called.
    bool Document(QString& reason)
    {
        if (!canvas_.BeginDoc(reason))
            return false;
        const std::int32_t horzRes = canvas_.HorzRes();
        const std::int32_t vertRes = canvas_.VertRes();
        sheet_.HorzRes = horzRes;
        sheet_.VertRes = vertRes;
        sheet_.PageW = horzRes - drucker_.Overlap;
        sheet_.PageH = vertRes - drucker_.Overlap;
        // Picture 0 is the preview, so printing starts at 1. The position is reset here because
        // the same object prints each document.
        i_ = 1;
        j_ = 0;
        g_ = 1;
        counter_ = 0;
        for (;;) {
            // Every poster sheet of a copy page repeats the same placements and differs only in
            // the clipping, so each starts again from this position. What the last sheet leaves in
            // the fields is the start of the next copy page.
            const std::int32_t ri = i_, rj = j_, rg = g_;
            for (std::int32_t k = 0; k < down_; ++k) {
                for (std::int32_t l = 0; l < across_; ++l) {
                    i_ = ri;
                    j_ = rj;
                    g_ = rg;
                    sheet_.Across = l;
                    sheet_.Down = k;
                    // Without the printable area as the page, coordinates count from the paper's
                    // corner and are moved back by the unprintable margin. A poster sheet is moved
                    // so that its own part of the page begins at 0, 0.
                    if (!drucker_.PrintableArea)
                        canvas_.SetViewportOrigin(-drucker_.PhysicalOffsetX(), -drucker_.PhysicalOffsetY());
                    else if (poster_)
                        canvas_.SetViewportOrigin(-l * sheet_.PageW, -k * sheet_.PageH);
                    else
                        canvas_.SetViewportOrigin(0, 0);
                    Sheet();
                    // The last sheet of the grid is left out, since the code after the loops adds
                    // its objects and starts a new page only if pictures remain. Otherwise an
                    // empty sheet would follow.
                    if (poster_ && (l < across_ - 1 || k < down_ - 1)) {
                        PrintObjects(*job_.CopyList, drucker_, canvas_);
                        canvas_.NewPage();
                    }
                }
            }
            if (i_ >= pictureCount_)
                break;
            PrintObjects(*job_.CopyList, drucker_, canvas_);
            canvas_.NewPage();
        }
        Status(QStringLiteral("Objekte ausdrucken..."));
        PrintObjects(*job_.CopyList, drucker_, canvas_);
        Status(QStringLiteral("Druck wird beendet..."));
        return canvas_.EndDoc(reason);
    }

    void Status(const QString& text)
    {
        if (status_)
            status_(text);
    }

private:
    // Uses the current original tile j_ and copy tile m. For a poster, Document must have set
    // sheet_ first.
    std::optional<TPrintRects> Rects(const TPrintPicture& p, std::int32_t m) const
    {
        const TRect d = drucker_.RectToDevice(job_.CopyList->Tiles[static_cast<size_t>(m)]);
        return ComputePrintRects(job_.OriginalList->Tiles[static_cast<size_t>(j_)], p.RenderPelsX(), p.RenderPelsY(),
                                 p.FrameOnly(), p.Rotate(), d,
                                 poster_ ? std::optional<TPosterSheet>(sheet_) : std::nullopt);
    }

    // Counts placements, even those clipped away entirely. Poster sheets repeat placements, so the
    // number goes on rising across them.
    void Placed() { Status(PrintingStatusText(++counter_)); }

    // Goes through the copy tiles until they or the pictures run out. Copies change fastest, then
    // original tiles, then pictures. With 2 copies, one original tile and 4 copy tiles, picture 1
    // fills tiles 0 and 1 and picture 2 fills tiles 2 and 3.
    void Sheet()
    {
        std::int32_t m = 0;
        while (m < tileCount_ && i_ < pictureCount_) {
            const TPrintPicture& p = *job_.Pictures[static_cast<size_t>(i_)];
            // Drawn directly when no second copy can follow in a run: it is the last copy, copies
            // are made as whole sets, or this is the sheet's last tile.
            if (g_ >= copies_ || job_.Collate || m >= tileCount_ - 1) {
                Placed();
                if (const auto r = Rects(p, m))
                    canvas_.DrawPicture(p, i_, r->S, r->D, TPlacementMode::Direct);
                ++m;
                ++g_;
                // Pushes the count past the last copy so that the next tile gets the next part.
                // Collated copies come from repeating the document or from the printer.
                if (job_.Collate)
                    g_ = copies_ + 1;
            } else {
                // The source part last drawn in this run. Poster clipping can give each copy a
                // different part, and then a new run must begin instead of repeating the old one.
                std::optional<TRect> drawn;
                // A run may stop at the end of the sheet with copies left over. With 3 copies and
                // 2 tiles, g_ stands at 3 and the next sheet begins with the third copy.
                while (g_ <= copies_ && m < tileCount_) {
                    Placed();
                    if (const auto r = Rects(p, m)) {
                        const bool fresh = !drawn || !(*drawn == r->S);
                        canvas_.DrawPicture(p, i_, r->S, r->D,
                                            fresh ? TPlacementMode::NewRunBitmap : TPlacementMode::RunBitmap);
                        drawn = r->S;
                    }
                    ++g_;
                    ++m;
                }
            }
            if (g_ > copies_) {
                g_ = 1;
                if (++j_ >= originalCount_) {
                    j_ = 0;
                    ++i_;
                }
            }
        }
    }

    const TPrintJob& job_;
    const TDruckerInfo& drucker_;
    TPrintCanvas& canvas_;
    const std::function<void(const QString&)>& status_;
    std::int32_t pictureCount_ = 0;
    std::int32_t tileCount_ = 0;
    std::int32_t originalCount_ = 0;
    std::int32_t copies_ = 1;
    bool poster_ = false;
    std::int32_t across_ = 1;
    std::int32_t down_ = 1;
    TPosterSheet sheet_;
    // Picture, original tile, copy and placement counter. i_ starts at 1 to pass over the preview,
    // j_ counts from 0, and g_ runs from 1 to copies_, with a higher value meaning that the part
    // is finished.
    std::int32_t i_ = 1, j_ = 0, g_ = 1, counter_ = 0;
};

}  // namespace

// Checks the job, arranges who makes collated copies and runs the documents. Having nothing to
// print counts as success; false comes only from a document that could not be begun or ended.
bool PrintCopyJob(const TPrintJob& job, const TDruckerInfo& drucker, TPrintCanvas& canvas,
                  const std::function<void(const QString&)>& status, QString* reason)
{
    if (job.Pictures.size() < 2) {
        ShowTextMessage(114, win::MB_ICONEXCLAMATION);
        return true;
    }
    if (!job.OriginalList || !job.CopyList || job.OriginalList->TileCount() < 1 || job.CopyList->TileCount() < 1)
        return true;
    for (const TPrintPicture* p : job.Pictures) {
        if (!p)
            return true;
    }

    canvas.SetTitle(QStringLiteral("Tessolan 2000"));
    const std::int32_t copies = std::clamp(job.Copies, 1, kMaxCopies);
    const std::int32_t savedCopies = canvas.CopyCount();
    std::int32_t documents = 1;
    if (job.Collate) {
        // Either the printer repeats one document or we print several with its count at 1, never
        // both. For 3 collated copies that is one document with count 3, or three with count 1.
        if (canvas.SupportsCopies()) {
            canvas.SetCopyCount(copies);
        } else {
            canvas.SetCopyCount(1);
            documents = copies;
        }
    }

    canvas.ExpectDocuments(documents);
    Printing printing(job, drucker, canvas, status);
    QString why;
    bool ok = true;
    for (std::int32_t doc = 0; doc < documents && ok; ++doc)
        ok = printing.Document(why);
    // Reached after a failed document too, since the loop ends without returning.
    if (job.Collate)
        canvas.SetCopyCount(savedCopies);
    printing.Status(QString());
    if (!ok && reason)
        *reason = why;
    return ok;
}
