// The tray icon. See starterart.h.
#include "launcher/starterart.h"

#include <QPainter>
#include <QPainterPath>

namespace starterart {

QPixmap StarterPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 32 x 32 grid, scaled to the size asked for.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(0x20, 0x28, 0x30), 1.0));

    // The sheet coming out at the top, with a few lines of text.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9.5, 1.5, 13, 12));
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1.0));
    for (double y = 4.5; y < 12; y += 2.5)
        p.drawLine(QPointF(11.5, y), QPointF(20.5, y));

    // The body, the glass with the scan light, and the paper tray.
    p.setPen(QPen(QColor(0x20, 0x28, 0x30), 1.0));
    p.setBrush(QColor(0x3A, 0x4A, 0x5C));
    p.drawRoundedRect(QRectF(1.5, 11.5, 29, 15), 2.5, 2.5);
    p.setBrush(QColor::fromRgb(kScanLight));
    p.drawRect(QRectF(4.5, 14.5, 23, 5));
    p.setBrush(QColor(0xD8, 0xDC, 0xE0));
    p.drawRect(QRectF(6.5, 26.5, 19, 4));
    // The start button, in green.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0xB8, 0x4A));
    QPainterPath play;
    play.moveTo(21.5, 21);
    play.lineTo(26.5, 23.25);
    play.lineTo(21.5, 25.5);
    play.closeSubpath();
    p.drawPath(play);
    return pixmap;
}

QIcon StarterIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(StarterPixmap(size));
    return icon;
}

}  // namespace starterart
