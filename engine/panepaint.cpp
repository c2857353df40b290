// Drawing of both panes: the picture and thumbnails, covers and
// highlighters, marching frames, texts and handles; the thumbnails and the
// single-colour bitmaps of covers and highlighters.
//
// Each pane keeps a base image (background, picture, thumbnails, covers and
// highlighters). A full paint rebuilds it; every paint then puts it on the
// canvas and draws the frames, texts, borders and handles over it, so the
// 300 ms frame animation draws on a clean base: a live time text never lies
// over its old digits and text never darkens from drawing over itself.
#include "engine/devicemodel.h"
#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/rectgeom.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "engine/textlayout.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/numtext.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::int32_t kTextMargin = 4;       // pane pixels each side
constexpr std::int32_t kObjectBitmapSide = 100;
constexpr std::int32_t kStretchSource = 10;  // of the object bitmap, stretched over the object
constexpr std::int32_t kThumbnailMinWidth = 400;
constexpr std::int32_t kThumbnailMinHeight = 600;
constexpr std::int32_t kTinyFrame = 50;  // 0.5 mm

QColor colorOf(std::int32_t c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QRect qrect(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// One-pixel frame inside r in the stripe pattern, its origin moved right by
// phase, as the platform's FrameRect with a pattern brush. Written straight
// into the canvas: the painter would hand every small fill to its workers.
// r and the pattern are in pane pixels; on a canvas of a higher device pixel
// ratio each pane pixel covers its block of screen pixels.
void frameRect(QImage& canvas, const TRect& r, const QImage& pattern, std::int32_t phase)
{
    if (r.Right <= r.Left || r.Bottom <= r.Top || canvas.format() != QImage::Format_ARGB32_Premultiplied ||
        pattern.width() != 8 || pattern.height() != 8)
        return;
    const int w = canvas.width();
    const int h = canvas.height();
    const double scale = canvas.devicePixelRatio();
    const auto screen = [scale](int v) { return static_cast<int>(std::floor(v * scale + 1e-9)); };
    const auto put = [&](int x, int y) {
        const QRgb c = pattern.pixel(((x - phase) % 8 + 8) % 8, ((y % 8) + 8) % 8) | 0xFF000000u;
        const int x0 = std::max(0, screen(x)), x1 = std::min(w, screen(x + 1));
        const int y0 = std::max(0, screen(y)), y1 = std::min(h, screen(y + 1));
        for (int sy = y0; sy < y1; ++sy) {
            QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(sy));
            for (int sx = x0; sx < x1; ++sx)
                line[sx] = c;
        }
    };
    for (int x = r.Left; x < r.Right; ++x) {
        put(x, r.Top);
        if (r.Bottom - 1 != r.Top)
            put(x, r.Bottom - 1);
    }
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        put(r.Left, y);
        if (r.Right - 1 != r.Left)
            put(r.Right - 1, y);
    }
}

QImage filledBitmap(std::int32_t color)
{
    QImage img(kObjectBitmapSide, kObjectBitmapSide, QImage::Format_RGB32);
    img.fill(colorOf(color));
    return img;
}

// The base onto the canvas row by row: an opaque RGB32 pixel has the same
// bytes as in the canvas's premultiplied format, and a plain copy keeps the
// 300 ms tick off the painter's worker threads.
void copyBase(const QImage& base, QImage& canvas)
{
    if (base.format() != QImage::Format_RGB32 || canvas.format() != QImage::Format_ARGB32_Premultiplied) {
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, base);
        return;
    }
    const int rows = std::min(base.height(), canvas.height());
    const size_t bytes = static_cast<size_t>(std::min(base.width(), canvas.width())) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(canvas.scanLine(y), base.constScanLine(y), bytes);
}

std::int32_t nearestOr(double v, std::int32_t fallback)
{
    return win::NearestInt32(v).value_or(fallback);
}

}  // namespace

void TScanBitmapList::AnimateFrames(ui::PaintBox* box)
{
    if (!box)
        return;
    AnimPhase = AnimPhase >= 7 ? 0 : AnimPhase + 1;
    Paint(box, true);
}

void TScanBitmapList::Paint(ui::PaintBox* box, bool framesOnly)
{
    if (!box)
        return;
    const std::int32_t tag = ui::Tag(box);
    if (tag != kScannerPaneTag && tag != kCopyPaneTag)
        return;
    QImage& base = tag == kScannerPaneTag ? scannerBase_ : copyBase_;
    const QImage& canvas = box->canvas();
    if (!framesOnly || base.size() != canvas.size() || base.devicePixelRatio() != canvas.devicePixelRatio())
        paintBase(box);
    copyBase(base, box->canvas());
    paintFrames(box);
    if (!box->isPainting())
        box->update();
}

void TScanBitmapList::paintBase(ui::PaintBox* box)
{
    const std::int32_t tag = ui::Tag(box);
    QImage& base = tag == kScannerPaneTag ? scannerBase_ : copyBase_;
    // The canvas's own pixels: the pictures are drawn at the screen's
    // resolution, not enlarged from the pane's.
    const QImage& canvas = box->canvas();
    if (base.size() != canvas.size() || base.devicePixelRatio() != canvas.devicePixelRatio()) {
        base = QImage(canvas.size(), QImage::Format_RGB32);
        base.setDevicePixelRatio(canvas.devicePixelRatio());
    }
    // The copy pane lies on the white page of its frame; drawing that white
    // here gives the highlighters' AND the page beneath.
    base.fill(Qt::white);
    QPainter p(&base);
    if (tag == kScannerPaneTag) {
        if (Current >= 0 && Current < static_cast<std::int32_t>(Pictures.size())) {
            const TDIB& pic = *Pictures[static_cast<size_t>(Current)];
            if (!pic.SourceBitmap.isNull())
                p.drawImage(QRect(pic.ScreenLeft, pic.ScreenTop, pic.DisplayWidth, pic.DisplayHeight),
                            pic.SourceBitmap);
        }
        return;
    }
    for (size_t i = 0; i < CopyList->Tiles.size() && i < Thumbnails.size(); ++i) {
        const TRect r = CopyList->ToScreen(CopyList->Tiles[i]);
        if (!Thumbnails[i].isNull() && !IsRectEmpty(r))
            p.drawImage(qrect(r), Thumbnails[i]);
    }
    for (std::uint8_t kind : {okCover, okHighlighter}) {
        p.setCompositionMode(kind == okCover ? QPainter::CompositionMode_SourceOver
                                             : QPainter::RasterOp_SourceAndDestination);
        for (const TOverlayObject& o : CopyList->Objects) {
            if (o.Kind != kind || o.ScreenBitmap.isNull())
                continue;
            const TRect r = CopyList->ToScreen(o.Rect);
            if (!IsRectEmpty(r))
                p.drawImage(qrect(r), o.ScreenBitmap, QRect(0, 0, kStretchSource, kStretchSource));
        }
    }
}

void TScanBitmapList::paintFrames(ui::PaintBox* box)
{
    const std::int32_t tag = ui::Tag(box);
    QImage& canvas = box->canvas();
    if (tag == kScannerPaneTag) {
        for (const TRect& t : OriginalList->Tiles)
            frameRect(canvas, OriginalList->ToScreen(t), FramePattern, AnimPhase);
        return;
    }
    for (const TRect& t : CopyList->Tiles)
        frameRect(canvas, CopyList->ToScreen(t), FramePattern, AnimPhase);
    if (CopyList->Objects.empty())
        return;
    QPainter p(&canvas);

    const double scaleY = CopyList->Basis ? CopyList->Basis->ScaleY : 0;
    const TOverlayObject* selected = CopyList->SelectedObject();
    for (std::uint8_t kind = 0; kind <= okText; ++kind) {
        for (const TOverlayObject& o : CopyList->Objects) {
            if (o.Kind != kind)
                continue;
            const TRect r = CopyList->ToScreen(o.Rect);
            const QImage& pattern = &o == selected ? SelectPattern : FramePattern;
            if (kind == okText) {
                if (o.Color != -1)
                    p.fillRect(qrect(r), colorOf(o.Color));
                const QString text = ReplacePlaceholders(o.Lines.join(QLatin1Char('\n')), true);
                DrawObjectText(p, o, text, qrect(r), scaleY, kTextMargin);
            }
            if (kind == okCover || kind == okHighlighter || kind == okText) {
                if (o.Border > 0) {
                    const std::int32_t width =
                        std::max(1, nearestOr(o.Border / 10.0 * scaleY * 1000 * 2.54 / 72, 1));
                    QPen pen(Qt::black, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
                    p.save();
                    p.setPen(pen);
                    p.setBrush(Qt::NoBrush);
                    const QPoint pts[] = {{r.Left - 1, r.Top - 1}, {r.Right, r.Top - 1}, {r.Right, r.Bottom},
                                          {r.Left - 1, r.Bottom}, {r.Left - 1, r.Top - 1}};
                    p.drawPolyline(pts, 5);
                    p.restore();
                } else {
                    frameRect(canvas, r, pattern, AnimPhase);
                }
            }
            if (&o == selected) {
                const std::int32_t mx = r.Left + (r.Right - r.Left) / 2;
                const std::int32_t my = r.Top + (r.Bottom - r.Top) / 2;
                const QPoint handles[] = {{r.Left, r.Top},  {r.Right, r.Top}, {r.Left, r.Bottom}, {r.Right, r.Bottom},
                                          {mx, r.Top},      {mx, r.Bottom},   {r.Left, my},       {r.Right, my}};
                for (const QPoint& h : handles)
                    p.fillRect(h.x() - 2, h.y() - 2, 4, 4, Qt::black);
            }
        }
    }
}

void TScanBitmapList::BuildThumbnails(QWidget* window)
{
    Thumbnails.clear();
    if (Pictures.empty() || OriginalList->Tiles.empty())
        return;
    const std::int32_t last = static_cast<std::int32_t>(Pictures.size()) - 1;
    std::int32_t p = last >= 1 ? 1 : 0;
    std::int32_t j = 0;
    std::int32_t g = 1;
    for (const TRect& c : CopyList->Tiles) {
        const TDIB& pic = *Pictures[static_cast<size_t>(p)];
        const TRect& tile = OriginalList->Tiles[static_cast<size_t>(j)];
        const bool fromFullImage = (pic.PixelWidth() < kThumbnailMinWidth && pic.PixelHeight() < kThumbnailMinHeight) ||
                                   OriginalList->TileWidth() < kTinyFrame || OriginalList->TileHeight() < kTinyFrame;
        TRect source;
        if (fromFullImage) {
            const double px = pic.RenderPelsX;
            const double py = pic.RenderPelsY;
            source = TRect{nearestOr(px * tile.Left / 100000, 0), nearestOr(py * tile.Top / 100000, 0),
                           nearestOr(px * tile.Right / 100000, 0), nearestOr(py * tile.Bottom / 100000, 0)};
        } else {
            source = ScannerInfo ? ScannerInfo->RectToScreen(tile) : TRect{};
        }
        const TRect dest = CopyList->ToScreen(c);
        Thumbnails.push_back(pic.DrawTo(window, nullptr, source, dest, fromFullImage ? 0 : 1, 0));

        if (g < Copies && !Collate) {
            ++g;
            continue;
        }
        g = 1;
        if (++j >= OriginalList->TileCount()) {
            j = 0;
            if (++p > last)
                break;
        }
    }
}

void TScanBitmapList::BuildObjectBitmaps(QWidget*)
{
    for (TOverlayObject& o : CopyList->Objects)
        if (o.Kind == okCover || o.Kind == okHighlighter)
            o.ScreenBitmap = filledBitmap(o.Color);
}

void TScanBitmapList::BuildPrinterObjectBitmaps()
{
    for (TOverlayObject& o : CopyList->Objects)
        if (o.Kind == okCover || o.Kind == okHighlighter)
            o.PrinterBitmap = filledBitmap(o.Color);
}
