// The print canvas on a real printer. See printcanvas.h.
#include "engine/printcanvas.h"

#include "engine/rectlist.h"
#include "engine/textlayout.h"

#include <QPen>
#include <QPolygon>
#include <QPrintEngine>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace {

// Units of 1/100 mm per inch.
constexpr double kUnitsPerInch = 2540.0;
// Left and right text margins of the text drawing, printer pixels.
constexpr double kTextMargin = 4.0;

// Qt's CUPS print engine takes job options ("name", "value", ...) under
// this key of its own (PPK_CupsOptions of Qt's CUPS support).
const auto kCupsOptions = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);

// The sheets we send are laid out to the printer's own page and printable
// area already. CUPS's PDF filter would otherwise shrink a page whose
// drawing reaches into the printer's margins to fit the printable area
// (print-scaling "auto"), and a copy would no longer come out at its size.
void KeepPrintScale(QPrinter& printer)
{
    if (printer.outputFormat() != QPrinter::NativeFormat || !printer.printEngine())
        return;
    QStringList options = printer.printEngine()->property(kCupsOptions).toStringList();
    const qsizetype at = options.indexOf(QStringLiteral("print-scaling"));
    if (at >= 0 && at % 2 == 0 && at + 1 < options.size())
        options[at + 1] = QStringLiteral("none");
    else
        options << QStringLiteral("print-scaling") << QStringLiteral("none");
    printer.printEngine()->setProperty(kCupsOptions, options);
}

QRect ToQRect(const TRect& r)
{
    return QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top));
}

}  // namespace

QColor ColorOfRef(std::int32_t color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TPrinterCanvas::TPrinterCanvas(QPrinter& printer, std::int32_t numColors)
    : printer_(printer), numColors_(numColors), caps_(print::Printer::CapsOf(printer, numColors))
{
    savedCollate_ = printer_.collateCopies();
}

TPrinterCanvas::~TPrinterCanvas()
{
    QString ignored;
    Finish(ignored);
}

bool TPrinterCanvas::Finish(QString& reason)
{
    pendingEnd_ = false;
    if (!painter_.isActive())
        return true;
    const bool ok = painter_.end();
    printer_.setFullPage(savedFullPage_);
    if (pendingCopies_ > 0)
        SetCopyCount(pendingCopies_);
    if (!ok) {
        const QString name = printer_.outputFileName().isEmpty() ? printer_.printerName() : printer_.outputFileName();
        reason = QStringLiteral("The print job could not be finished on \"%1\".").arg(name);
        return false;
    }
    return true;
}

bool TPrinterCanvas::SupportsCopies() const
{
    return printer_.supportsMultipleCopies();
}

std::int32_t TPrinterCanvas::CopyCount() const
{
    return pendingCopies_ > 0 ? pendingCopies_ : printer_.copyCount();
}

void TPrinterCanvas::SetCopyCount(std::int32_t copies)
{
    // A printer that is still printing takes no new count: it is set when done.
    if (painter_.isActive()) {
        pendingCopies_ = std::max(copies, 1);
        return;
    }
    pendingCopies_ = 0;
    printer_.setCopyCount(std::max(copies, 1));
    // Copies of a whole document are collated copies.
    printer_.setCollateCopies(copies > 1 ? true : savedCollate_);
}

void TPrinterCanvas::SetTitle(const QString& title)
{
    printer_.setDocName(title);
}

bool TPrinterCanvas::BeginDoc(QString& reason)
{
    if (pendingEnd_ && painter_.isActive()) {
        pendingEnd_ = false;
        printer_.newPage();
        layers_.clear();
        SetViewportOrigin(0, 0);
        return true;
    }
    savedFullPage_ = printer_.fullPage();
    // Our own origin: the paper's corner moved by the printable area's
    // offset, as a printer context has it, whatever margins the layout holds.
    printer_.setFullPage(true);
    caps_ = print::Printer::CapsOf(printer_, numColors_);
    KeepPrintScale(printer_);
    if (!painter_.begin(&printer_)) {
        printer_.setFullPage(savedFullPage_);
        const QString name = printer_.outputFileName().isEmpty() ? printer_.printerName() : printer_.outputFileName();
        reason = QStringLiteral("The printer \"%1\" could not start the print job.").arg(name);
        return false;
    }
    painter_.setRenderHint(QPainter::LosslessImageRendering, true);
    layers_.clear();
    SetViewportOrigin(0, 0);
    return true;
}

void TPrinterCanvas::NewPage()
{
    if (!painter_.isActive())
        return;
    printer_.newPage();
    layers_.clear();
}

bool TPrinterCanvas::EndDoc(QString& reason)
{
    if (lastPicture_) {
        lastPicture_->ReleasePrintImage();
        lastPicture_ = nullptr;
    }
    layers_.clear();
    if (painter_.isActive() && !printer_.outputFileName().isEmpty()) {
        pendingEnd_ = true;
        return true;
    }
    return Finish(reason);
}

void TPrinterCanvas::SetViewportOrigin(std::int32_t x, std::int32_t y)
{
    if (!painter_.isActive())
        return;
    painter_.resetTransform();
    painter_.translate(caps_.PhysicalOffsetX, caps_.PhysicalOffsetY);
    painter_.setClipRect(QRect(0, 0, caps_.HorzRes, caps_.VertRes));
    painter_.translate(x, y);
}

void TPrinterCanvas::DrawPicture(const TPrintPicture& picture, std::int32_t, const TRect& s, const TRect& d,
                                 TPlacementMode)
{
    if (!painter_.isActive())
        return;
    if (lastPicture_ && lastPicture_ != &picture)
        lastPicture_->ReleasePrintImage();
    lastPicture_ = &picture;
    painter_.fillRect(ToQRect(d), Qt::white);
    layers_.push_back({QImage(), Qt::white, ToQRect(d)});
    TRect target = d;
    const QImage image = picture.PrintImage(s, target);
    if (image.isNull())
        return;
    // A 1-bit picture goes out as an image of its own bits, drawn in black.
    painter_.setPen(Qt::black);
    painter_.drawImage(ToQRect(target), image);
    layers_.push_back({image, QColor(), ToQRect(target)});
}

void TPrinterCanvas::FillArea(const TRect& r, std::int32_t color, bool highlighter)
{
    if (!painter_.isActive())
        return;
    const QRect area = ToQRect(r);
    if (area.isEmpty())
        return;
    const QColor c = ColorOfRef(color);
    if (!highlighter) {
        painter_.fillRect(area, c);
        layers_.push_back({QImage(), c, area});
        return;
    }
    // Compose what lies below at printer resolution, or less for a large area.
    const double pixels = static_cast<double>(area.width()) * static_cast<double>(area.height());
    const double f = pixels > static_cast<double>(kMaxHighlightPixels)
                         ? std::sqrt(static_cast<double>(kMaxHighlightPixels) / pixels)
                         : 1.0;
    const int w = std::max(1, static_cast<int>(area.width() * f));
    const int h = std::max(1, static_cast<int>(area.height() * f));
    QImage composed(w, h, QImage::Format_RGB32);
    if (composed.isNull())
        return;
    composed.fill(Qt::white);
    {
        QPainter p(&composed);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.scale(static_cast<double>(w) / area.width(), static_cast<double>(h) / area.height());
        p.translate(-area.left(), -area.top());
        for (const Layer& layer : layers_) {
            if (!layer.rect.intersects(area))
                continue;
            if (layer.image.isNull())
                p.fillRect(layer.rect, layer.color);
            else
                p.drawImage(layer.rect, layer.image);
        }
        p.resetTransform();
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.fillRect(QRect(0, 0, w, h), c);
    }
    painter_.drawImage(area, composed);
    layers_.push_back({composed, QColor(), area});
}

void TPrinterCanvas::DrawText(const TOverlayObject& object, const TRect& r, const QString& text)
{
    if (!painter_.isActive())
        return;
    const QRect box = ToQRect(r);
    if (object.Color != -1) {
        painter_.fillRect(box, ColorOfRef(object.Color));
        layers_.push_back({QImage(), ColorOfRef(object.Color), box});
    }
    const double pixelsPerUnit = caps_.LogPixelsY > 0 ? caps_.LogPixelsY / kUnitsPerInch : 0.0;
    DrawObjectText(painter_, object, text, box, pixelsPerUnit, kTextMargin);
}

void TPrinterCanvas::DrawBorder(const TRect& r, std::int32_t width)
{
    if (!painter_.isActive() || width <= 0)
        return;
    QPen pen(Qt::black);
    pen.setWidth(width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.save();
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    const QPolygon outline({QPoint(r.Left - 1, r.Top - 1), QPoint(r.Right + 1, r.Top - 1),
                            QPoint(r.Right + 1, r.Bottom + 1), QPoint(r.Left - 1, r.Bottom + 1)});
    painter_.drawPolygon(outline);
    painter_.restore();
}
