// The program's pictures. See artwork.h.
#include "windows/artwork.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace artwork {
namespace {

// Text on a display keeps this far from its edges: the frame is drawn 1.5
// pixels in, 1 wide, its corners rounded by 5.
constexpr int kDisplayInset = 5;

// Side of one square icon cell. The strip is 4 * 43 = 172 wide and 5 * 43 + 2 = 217 high, so its
// last two rows belong to no cell.
constexpr int kCell = 43;

// A sheet of paper with a fold, the content drawn by content().
template <class F>
void drawSheet(QPainter& p, const QRectF& r, F content)
{
    // The same length is cut off along the top and down the right side, so the fold runs at 45
    // degrees whatever the sheet's proportions.
    const qreal fold = r.width() * 0.25;
    QPainterPath sheet;
    sheet.moveTo(r.left(), r.top());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.right(), r.bottom());
    sheet.lineTo(r.left(), r.bottom());
    sheet.closeSubpath();
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    // The clip keeps the content off the cut corner. The restore lifts it and also brings back the
    // thin grey pen, which drawPicture switches off; the flap below needs it for its outline.
    p.save();
    p.setClipPath(sheet);
    content(r);
    p.restore();
    // The flap comes last because it lies inside the sheet and has to cover any content there. Its
    // pen and brush stay set on the painter, so callers choose their own before drawing on.
    p.setBrush(QColor(220, 220, 220));
    p.drawPolygon(QPolygonF({QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
                             QPointF(r.right(), r.top() + fold)}));
}

// A small landscape picture in the colours of a depth (4 true colour ... 1 b/w).
void drawPicture(QPainter& p, const QRectF& r, int depth)
{
    // Every colour of the picture passes through here, so one drawing serves all depths. A depth
    // other than 4, 3 or 2 ends up black and white.
    auto colour = [depth](QColor c) {
        if (depth == 4)
            return c;
        const int grey = qGray(c.rgb());
        // Each channel falls to one of the four levels 0, 85, 170 and 255: the sky (120, 190, 255)
        // becomes (85, 170, 255).
        if (depth == 3)
            return QColor((c.red() / 64) * 85, (c.green() / 64) * 85, (c.blue() / 64) * 85);
        if (depth == 2)
            return QColor(grey, grey, grey);
        // With this threshold the sky (grey 176) and the sun (198) turn white, while the two hills
        // (98 and 94) turn black.
        return grey < 150 ? QColor(Qt::black) : QColor(Qt::white);
    };
    p.fillRect(r, colour(QColor(120, 190, 255)));
    p.setPen(Qt::NoPen);
    p.setBrush(colour(QColor(255, 210, 40)));
    // Both radii come from the width, so the sun stays round in a rectangle that is not square.
    p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.3), r.width() * 0.12, r.width() * 0.12);
    p.setBrush(colour(QColor(40, 150, 60)));
    QPolygonF hill({QPointF(r.left(), r.bottom()), QPointF(r.left() + r.width() * 0.35, r.top() + r.height() * 0.45),
                    QPointF(r.left() + r.width() * 0.7, r.bottom())});
    p.drawPolygon(hill);
    p.setBrush(colour(QColor(170, 60, 40)));
    QPolygonF hill2({QPointF(r.left() + r.width() * 0.4, r.bottom()),
                     QPointF(r.left() + r.width() * 0.75, r.top() + r.height() * 0.6), QPointF(r.right(), r.bottom())});
    p.drawPolygon(hill2);
}

// A layout icon: a page with a picture, mirrored and/or turned.
void drawLayoutIcon(QPainter& p, const QRect& cell, bool mirrored, bool rotated)
{
    p.save();
    // Turning and mirroring work about the origin, so it moves to the middle of the cell. For a
    // 43-pixel cell center() gives pixel 21, and the added half makes that the true middle, 21.5.
    p.translate(cell.center() + QPointF(0.5, 0.5));
    // The transform set last acts first on what is drawn: the page is mirrored across its own
    // width and then turned clockwise. In the other order a page with both would come out turned
    // the opposite way.
    if (rotated)
        p.rotate(90);
    if (mirrored)
        p.scale(-1, 1);
    // Centred on the origin. Turned by 90 degrees the page is 36 wide, which still leaves 3.5
    // pixels on either side of the cell.
    const QRectF page(-14, -18, 28, 36);
    drawSheet(p, page, [&](const QRectF& r) { drawPicture(p, r.adjusted(4, 8, -4, -10), 4); });
    // The letter is drawn under the same transform as the page. An R has no symmetry, so it shows
    // both mirroring and turning.
    p.setPen(QPen(QColor(30, 30, 30), 2));
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(page.left() + 3, page.bottom() - 12, 14, 12), Qt::AlignCenter, QStringLiteral("R"));
    p.restore();
}

// A quality icon: a grid of dots whose density stands for the resolution.
void drawQualityIcon(QPainter& p, const QRect& cell, int depth, int column)
{
    const QRectF frame = QRectF(cell).adjusted(5, 5, -5, -5);
    if (column == 0) {
        drawSheet(p, frame.adjusted(3, 0, -3, 0), [&](const QRectF& r) { drawPicture(p, r.adjusted(3, 6, -3, -6), depth); });
        return;
    }
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(frame, 3, 3);
    // This column ignores the depth: its icon is the same in all four rows.
    if (column == 3) {
        QFont f = p.font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0, 110, 200));
        p.drawText(frame, Qt::AlignCenter, QStringLiteral("dpi"));
        return;
    }
    // In the 33-pixel frame the dots start 4 pixels in and stop before 31. A step of 4 gives 7 x 7
    // dots, a step of 7 only 4 x 4.
    const int step = column == 1 ? 4 : 7;
    const QColor dot = depth == 1 ? QColor(Qt::black) : depth == 2 ? QColor(80, 80, 80) : QColor(0, 110, 200);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    for (qreal y = frame.top() + 4; y < frame.bottom() - 2; y += step)
        for (qreal x = frame.left() + 4; x < frame.right() - 2; x += step)
            p.drawEllipse(QPointF(x, y), 1.2, 1.2);
}

QImage display(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(20, 30, 48));
    g.setColorAt(1, QColor(8, 12, 22));
    // A new QImage holds undefined pixels, so the whole area is filled first; this colour remains
    // visible outside the rounded frame.
    p.fillRect(img.rect(), QColor(60, 64, 72));
    p.setPen(QPen(QColor(150, 155, 165), 1));
    p.setBrush(g);
    // The half-pixel position puts the 1-pixel pen exactly on the second pixel from each edge, so
    // antialiasing does not smear the straight sides.
    p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 5, 5);
    return img;
}

QPixmap iconPixmap(int size)
{
    QPixmap pm(size, size);
    // A new pixmap's content is undefined; this fill clears it and gives it an alpha channel.
    pm.fill(Qt::transparent);
    return pm;
}

}  // namespace

QImage IconStrip()
{
    QImage strip(4 * kCell, 5 * kCell + 2, QImage::Format_RGB32);
    strip.fill(QColor(236, 236, 236));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < 4; ++c)
        drawLayoutIcon(p, QRect(c * kCell, 0, kCell, kCell), c == 1 || c == 3, c >= 2);
    for (int depth = 1; depth <= 4; ++depth) {
        // Depth 4 lands in row 1 and depth 1 in row 4, below the layout icons in row 0.
        const int row = 5 - depth;
        for (int c = 0; c < 4; ++c)
            drawQualityIcon(p, QRect(c * kCell, row * kCell, kCell, kCell), depth, c);
    }
    return strip;
}

QImage ZoomBackground()
{
    return display(120, 47);
}

QImage CountBackground()
{
    return display(85, 48);
}

QRect DisplayTextArea(QSize background)
{
    // A 120 x 47 background leaves 110 x 37 at (5, 5). A side of 10 or less leaves an empty
    // rectangle, for which DrawDisplayText draws nothing.
    return QRect(QPoint(0, 0), background).adjusted(kDisplayInset, kDisplayInset, -kDisplayInset, -kDisplayInset);
}

void DrawDisplayText(QPainter& painter, QSize background, const QString& text, int rightInset)
{
    // rightInset replaces the usual inset on the right only: with 8 instead of 5 the area ends 3
    // pixels earlier and is 3 narrower.
    const QRect area = DisplayTextArea(background).adjusted(0, 0, kDisplayInset - rightInset, 0);
    if (text.isEmpty() || area.isEmpty())
        return;
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    // The size the digits have with a 100-pixel font, then scaled to the
    // area; the drawn letters are measured again, for fonts whose outlines
    // do not scale quite evenly.
    font.setPixelSize(100);
    const QRectF reference = QFontMetricsF(font).tightBoundingRect(text);
    // Text without ink, such as blanks, would otherwise lead to a division by zero below.
    if (reference.width() <= 0 || reference.height() <= 0)
        return;
    // The tighter direction decides. Letters measuring 150 x 72 at 100 pixels in an area of 110 x
    // 37 give min(0.73, 0.51), so the size starts at 51. It never drops below 1, since a pixel
    // size must be positive.
    int size = std::max(1, static_cast<int>(100 * std::min(area.width() / reference.width(),
                                                            area.height() / reference.height())));
    QRectF ink;
    // The search only goes down from the estimate and stops at the first size that fits; size 1 is
    // taken without a test.
    for (; size > 1; --size) {
        font.setPixelSize(size);
        ink = QFontMetricsF(font).tightBoundingRect(text);
        if (ink.width() <= area.width() && ink.height() <= area.height())
            break;
    }
    // If the loop ended without a break, or never ran, the font still has another size, so it is
    // set and measured once more.
    font.setPixelSize(size);
    ink = QFontMetricsF(font).tightBoundingRect(text);
    // QRect::right() is the last column inside, hence the + 1. Subtracting the ink's own right
    // edge aligns the visible letters, not the advance width with its blank margin.
    const qreal x = area.right() + 1 - ink.right();
    // drawText wants the baseline, and ink.top() is measured from it, negative upwards. With area
    // top 5 and height 37, ink top -36 and height 36, y is 5 + 0.5 + 36 = 41.5, floored to 41.
    const qreal y = area.top() + (area.height() - ink.height()) / 2 - ink.top();
    painter.save();
    painter.setFont(font);
    painter.setPen(QColor(0, 159, 255));
    painter.drawText(QPointF(std::floor(x), std::floor(y)), text);
    painter.restore();
}

QImage SliderIcons(bool withSharpness)
{
    const int h = withSharpness ? 133 : 117;
    QImage img(21, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int rows = withSharpness ? 5 : 4;
    // Rows share the height evenly without rounding: 133 / 5 = 26.6 with sharpness, 117 / 4 =
    // 29.25 without. Each icon is centred in its row.
    const qreal step = h / static_cast<qreal>(rows);
    for (int i = 0; i < rows; ++i) {
        const QPointF c(10.5, step * i + step / 2);
        // Set anew for each row, because the gamma curve changes to a thick blue pen that the
        // triangle would otherwise inherit.
        p.setPen(QPen(QColor(60, 60, 60), 1));
        switch (i) {
        case 0:  // brightness: a sun
            p.setBrush(QColor(255, 200, 0));
            p.drawEllipse(c, 4, 4);
            // Eight rays 45 degrees apart, each running from 6 to 8.5 pixels from the centre and
            // so clear of the disc of radius 4.
            for (int a = 0; a < 8; ++a) {
                p.save();
                p.translate(c);
                p.rotate(a * 45);
                p.drawLine(QPointF(6, 0), QPointF(8.5, 0));
                p.restore();
            }
            break;
        case 1:  // contrast: half black, half white
            p.setBrush(Qt::white);
            p.drawEllipse(c, 7, 7);
            p.setBrush(Qt::black);
            // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock:
            // starting at 90 and spanning 180 blackens the left half.
            p.drawPie(QRectF(c.x() - 7, c.y() - 7, 14, 14), 90 * 16, 180 * 16);
            break;
        case 2: {  // colours: three discs
            const QColor cols[3] = {QColor(255, 0, 0, 200), QColor(0, 200, 0, 200), QColor(0, 0, 255, 200)};
            for (int k = 0; k < 3; ++k) {
                p.setBrush(cols[k]);
                p.drawEllipse(c + QPointF(k == 0 ? -3 : k == 1 ? 3 : 0, k == 2 ? 3 : -2), 4, 4);
            }
            break;
        }
        case 3: {  // gamma: a curve
            QPainterPath path;
            path.moveTo(c.x() - 7, c.y() + 7);
            path.quadTo(c.x() - 6, c.y() - 6, c.x() + 7, c.y() - 7);
            // Without this the path would be filled with the last disc's blue.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0, 90, 180), 2));
            p.drawPath(path);
            break;
        }
        default: {  // sharpness: a triangle with a sharp edge
            p.setBrush(QColor(80, 80, 80));
            p.drawPolygon(QPolygonF({c + QPointF(-7, 6), c + QPointF(0, -7), c + QPointF(7, 6)}));
            break;
        }
        }
    }
    return img;
}

QIcon TabImage(int index)
{
    QPixmap pm(44, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        drawSheet(p, QRectF(8, 2, 12, 16), [](const QRectF&) {});
        drawSheet(p, QRectF(24, 5, 9, 12), [](const QRectF&) {});
    } else if (index == 1) {
        const QColor cols[4] = {Qt::black, QColor(128, 128, 128), QColor(0, 120, 220), QColor(230, 40, 40)};
        for (int k = 0; k < 4; ++k) {
            p.setPen(Qt::NoPen);
            p.setBrush(cols[k]);
            p.drawRect(QRectF(8 + k * 7, 4, 6, 12));
        }
    } else {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        for (int k = 0; k < 3; ++k) {
            p.drawLine(QPointF(8, 5 + k * 5), QPointF(36, 5 + k * 5));
            p.setBrush(QColor(0, 110, 200));
            // Each knob is 4 high and starts 2 above its line, so it sits centred on it; the knobs
            // step 8 to the right from line to line.
            p.drawRect(QRectF(12 + k * 8, 3 + k * 5, 4, 4));
        }
    }
    return QIcon(pm);
}

QIcon ButtonIcon(const char* name)
{
    // The comparison is exact and case-sensitive, and name must not be null.
    const auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    if (is("KopierenB")) {
        // The copy button has its own larger pixmap and returns early; the other names share the
        // 24 x 24 one below.
        QPixmap pm(96, 72);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        drawSheet(p, QRectF(14, 6, 34, 46), [&](const QRectF& r) { drawPicture(p, r.adjusted(4, 8, -4, -14), 4); });
        drawSheet(p, QRectF(46, 18, 34, 46), [&](const QRectF& r) { drawPicture(p, r.adjusted(4, 8, -4, -14), 4); });
        p.setPen(QPen(QColor(0, 120, 215), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(30, 60), QPointF(42, 60));
        p.drawLine(QPointF(38, 55), QPointF(43, 60));
        p.drawLine(QPointF(38, 65), QPointF(43, 60));
        return QIcon(pm);
    }
    QPixmap pm = iconPixmap(24);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    if (is("TextS")) {
        QFont f;
        f.setPixelSize(20);
        f.setBold(true);
        f.setFamily(QStringLiteral("DejaVu Serif"));
        p.setFont(f);
        p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("A"));
    } else if (is("MarkerS")) {
        p.setBrush(QColor(255, 240, 0));
        p.drawRect(QRectF(2, 14, 20, 6));
        p.setBrush(QColor(255, 200, 0));
        p.drawPolygon(QPolygonF({QPointF(8, 13), QPointF(16, 3), QPointF(20, 6), QPointF(12, 15)}));
    } else if (is("TippExS")) {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3, 5, 18, 14));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(7, 9, 10, 6));
    } else if (is("LupeS")) {
        p.setPen(QPen(QColor(40, 40, 40), 2.5));
        p.setBrush(QColor(200, 230, 255));
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
    } else if (is("NeuKopieS")) {
        drawSheet(p, QRectF(5, 2, 14, 19), [](const QRectF&) {});
        p.setPen(QPen(QColor(0, 150, 0), 2.5));
        p.drawLine(QPointF(16, 14), QPointF(16, 22));
        p.drawLine(QPointF(12, 18), QPointF(20, 18));
    } else if (is("KopieFix")) {
        p.setBrush(QColor(180, 140, 40));
        p.drawRect(QRectF(6, 11, 12, 9));
        p.setBrush(Qt::NoBrush);
        // The upper half of an ellipse whose middle is at y = 10, so the shackle ends just above
        // the lock's body, which starts at 11.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
    } else if (is("SCM") || is("SCP") || is("KopienUp") || is("Kopiendown")) {
        // All four names get the horizontal stroke, a minus; the vertical one turns it into a plus
        // for SCP and KopienUp.
        p.setPen(QPen(QColor(0, 100, 190), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
        if (is("SCP") || is("KopienUp"))
            p.drawLine(QPointF(12, 6), QPointF(12, 18));
    } else {
        return {};
    }
    return QIcon(pm);
}

QIcon ProgramIcon()
{
    QPixmap pm = iconPixmap(64);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(50, 50, 60), 2));
    p.setBrush(QColor(70, 80, 100));
    p.drawRoundedRect(QRectF(4, 26, 56, 28), 5, 5);
    p.setBrush(QColor(170, 200, 240));
    p.drawRect(QRectF(10, 30, 44, 6));
    // Drawn last so that the sheet, which reaches down to y = 34, covers the top of the body and
    // part of the light bar.
    drawSheet(p, QRectF(16, 4, 30, 30), [&](const QRectF& r) { drawPicture(p, r.adjusted(3, 5, -3, -3), 4); });
    return QIcon(pm);
}

}  // namespace artwork
