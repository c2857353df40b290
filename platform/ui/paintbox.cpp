// Paint box with a persistent canvas. See paintbox.h.
#include "platform/ui/paintbox.h"

#include "platform/ui/windowlayer.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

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
    const qreal scale = std::max<qreal>(1, devicePixelRatioF());
    const QSize logical = this->size().expandedTo(QSize(1, 1));
    const QSize size(static_cast<int>(std::ceil(logical.width() * scale - 1e-9)),
                     static_cast<int>(std::ceil(logical.height() * scale - 1e-9)));
    if (size == canvas_.size() && scale == canvas_.devicePixelRatio())
        return;
    QImage grown(size, QImage::Format_ARGB32_Premultiplied);
    grown.setDevicePixelRatio(scale);
    grown.fill(Qt::transparent);
    {
        QPainter p(&grown);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, canvas_);
    }
    canvas_ = std::move(grown);
}

}  // namespace ui
