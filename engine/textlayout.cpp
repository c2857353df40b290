// Text object layout and drawing. See textlayout.h.
#include "engine/textlayout.h"

#include "platform/win/numtext.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// A font size that no page can show; keeps the pixel size inside Qt's range.
constexpr double kMaxFontUnits = 100000;

// Red is in the lowest byte, then green, then blue: 0xFF8000 gives red 0, green 128, blue 255. The
// top byte is ignored.
QColor colorOf(std::int32_t c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

}  // namespace

double FontHeightUnits(const TObjectFont& font)
{
    // 12 points give 12 x 2540 / 72 = 423.3 units. The sign of Size is ignored, and the lower
    // limit of 1 keeps size 0 a valid font. Converting to double before abs keeps the smallest
    // integer from overflowing.
    return std::clamp(std::abs(static_cast<double>(font.Size)) * 2540.0 / 72.0, 1.0, kMaxFontUnits);
}

QFont LayoutFont(const TObjectFont& font)
{
    QFont f(font.Name);
    // One font pixel stands for 1/100 mm here, so the metrics LayoutText takes from this font are
    // already in layout units.
    f.setPixelSize(win::NearestInt32(FontHeightUnits(font)).value_or(1));
    f.setBold((font.Style & fsBold) != 0);
    f.setItalic((font.Style & fsItalic) != 0);
    f.setUnderline((font.Style & fsUnderline) != 0);
    f.setStrikeOut((font.Style & fsStrikeOut) != 0);
    // Unhinted outlines scale linearly, so widths do not depend on the device.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

int TextAlignment(std::int32_t alignment)
{
    // Only the low two bits count: 6 is read as 2 (right), while 3 falls back to left.
    const std::int32_t a = alignment & 3;
    return a == 1 || a == 2 ? a : 0;
}

TTextLayout LayoutText(const TObjectFont& font, const QString& text, double boxWidth, double margin,
                       std::int32_t alignment)
{
    const QFontMetricsF fm(LayoutFont(font));
    TTextLayout layout;
    layout.LineHeight = fm.height();
    layout.Ascent = fm.ascent();
    // Margins wider than the box leave 0, not a negative width.
    const double avail = std::max(0.0, boxWidth - 2 * margin);
    double widest = 0;
    std::vector<std::pair<QString, double>> lines;

    QString normalized = text;
    // Pairs must go before single carriage returns; otherwise "\r\n" would become two breaks and
    // add an empty line.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = normalized.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        // Runs of spaces collapse to one, and those at either end vanish. A paragraph without
        // words still adds its empty line after the loop, so blank lines keep their height and an
        // empty text has one line.
        const QStringList words = paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString line;
        double lineWidth = 0;
        for (const QString& word : words) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            const double w = fm.horizontalAdvance(candidate);
            // The whole candidate is measured, not a sum of words. With avail 1000, "aa bb" at 900
            // stays together; if adding "cc" makes 1200, "aa bb" is closed and "cc" starts the
            // next line. The test for an empty line lets an overlong first word through without an
            // empty line before it.
            if (line.isEmpty() || w <= avail) {
                line = candidate;
                lineWidth = w;
                continue;
            }
            lines.emplace_back(line, lineWidth);
            line = word;
            lineWidth = fm.horizontalAdvance(word);
        }
        lines.emplace_back(line, lineWidth);
    }
    for (const auto& [s, w] : lines)
        widest = std::max(widest, w);
    const int align = TextAlignment(alignment);
    for (const auto& [s, w] : lines) {
        double x = margin;
        if (align == 1)
            x = margin + (avail - w) / 2;
        else if (align == 2)
            x = margin + avail - w;
        layout.Lines.push_back(TTextLine{s, x});
    }
    layout.Width = widest + 2 * margin;
    layout.Height = layout.LineHeight * static_cast<double>(layout.Lines.size());
    return layout;
}

void DrawObjectText(QPainter& painter, const TOverlayObject& object, const QString& text, const QRect& box,
                    double pixelsPerUnit, double marginPixels)
{
    // Written as a negation so that NaN is refused as well.
    if (!(pixelsPerUnit > 0) || !std::isfinite(pixelsPerUnit) || box.isEmpty())
        return;
    // Brings negative and large angles into 0..359: -90 becomes 270, 450 becomes 90.
    const std::int32_t rotation = ((object.Rotation % 360) + 360) % 360;
    const bool across = rotation == 90 || rotation == 270;
    // At 90 or 270 degrees the lines run along the box's height. A box of 200 x 100 pixels at 0.1
    // pixels per unit is then laid out 1000 units wide.
    const double boxW = (across ? box.height() : box.width()) / pixelsPerUnit;
    const double margin = marginPixels / pixelsPerUnit;
    const TTextLayout layout = LayoutText(object.Font, text, boxW, margin, object.Alignment);

    painter.save();
    // Set before the painter is moved and turned, because box is in the caller's coordinates.
    painter.setClipRect(box);
    // Move to the centre, turn, then step back by half the unturned text area. The order matters:
    // afterwards (0, 0) is the top left corner of the layout, and at 90 or 270 degrees the swapped
    // halves make it cover the box again.
    painter.translate(box.left() + box.width() / 2.0, box.top() + box.height() / 2.0);
    painter.rotate(rotation);
    const double halfW = (across ? box.height() : box.width()) / 2.0;
    const double halfH = (across ? box.width() : box.height()) / 2.0;
    painter.translate(-halfW, -halfH);
    // The glyphs at their size on this device (a transform scaling a huge
    // font down would rasterise slowly); unhinted, their advances scale
    // linearly, so they follow the layout's positions.
    QFont font = LayoutFont(object.Font);
    // Points are used because setPixelSize takes whole pixels only. 423 units at 0.1 are 42.3
    // pixels, which at 96 dpi are about 31.7 points; the fraction is kept.
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    font.setPointSizeF(std::max(0.01, font.pixelSize() * pixelsPerUnit * 72.0 / (dpi > 0 ? dpi : 96)));
    painter.setFont(font);
    painter.setPen(colorOf(object.Font.Color));
    for (size_t i = 0; i < layout.Lines.size(); ++i) {
        // drawText takes the baseline, so the first line lies one ascent below the top.
        const double y = layout.Ascent + layout.LineHeight * static_cast<double>(i);
        // drawText at a point knows no accelerator prefix.
        painter.drawText(QPointF(layout.Lines[i].X * pixelsPerUnit, y * pixelsPerUnit), layout.Lines[i].Text);
    }
    painter.restore();
}
