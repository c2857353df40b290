// Paint box with a persistent canvas. See paintbox.h.
#include "platform/ui/paintbox.h"

#include "platform/ui/windowlayer.h"

#include <QPainter>
#include <QResizeEvent>

namespace ui {

PaintBox::PaintBox(QWidget* parent) : QWidget(parent)
{
    canvas_ = QImage(QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    canvas_.fill(Qt::transparent);
}

QImage& PaintBox::canvas()
{
    fitCanvas();
    return canvas_;
}

void PaintBox::clearCanvas()
{
    fitCanvas();
    canvas_.fill(Qt::transparent);
}

void PaintBox::refresh()
{
    repaint();
}

void PaintBox::paintEvent(QPaintEvent*)
{
    if (onPaint_ && !painting_) {
        painting_ = true;
        RunGuarded(onPaint_);
        painting_ = false;
    }
    fitCanvas();
    QPainter p(this);
    p.drawImage(0, 0, canvas_);
}

void PaintBox::resizeEvent(QResizeEvent*)
{
    fitCanvas();
}

// A hidden widget gets its resize event only when shown; the canvas follows
// the size at once, so that it can be drawn on before.
void PaintBox::fitCanvas()
{
    const QSize size = this->size().expandedTo(QSize(1, 1));
    if (size == canvas_.size())
        return;
    QImage grown(size, QImage::Format_ARGB32_Premultiplied);
    grown.fill(Qt::transparent);
    {
        QPainter p(&grown);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, canvas_);
    }
    canvas_ = std::move(grown);
}

}  // namespace ui
