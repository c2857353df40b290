// Word-wrapped text of a text object, laid out in 1/100 mm with unhinted
// font metrics, so that a text breaks its lines alike on the pane and on
// paper whatever their resolution. Drawing draws the text literally: an "&"
// is a character.
#pragma once

#include "engine/rectlist.h"

#include <QFont>
#include <QRect>
#include <QString>

#include <vector>

class QPainter;

struct TTextLine {
    QString Text;
    double X = 0;  // from the box's left edge, 1/100 mm
};

struct TTextLayout {
    std::vector<TTextLine> Lines;
    double LineHeight = 0;  // 1/100 mm
    double Ascent = 0;
    double Width = 0;       // widest line with both margins
    double Height = 0;      // all lines
};

// The font's character height in 1/100 mm (2540 / 72 per point).
double FontHeightUnits(const TObjectFont& font);
QFont LayoutFont(const TObjectFont& font);

// Alignment masked to its three values: 1 centred, 2 right, all else left.
int TextAlignment(std::int32_t alignment);

// Wraps text at the words to a box boxWidth wide with margin on either side
// (all in 1/100 mm); a word wider than the box stands alone on its line.
TTextLayout LayoutText(const TObjectFont& font, const QString& text, double boxWidth, double margin,
                       std::int32_t alignment);

// Draws a text object's text into the pixel rectangle box, scaled by
// pixelsPerUnit, turned clockwise by rotation degrees about the box's centre
// (laid out across the turned box), clipped to the box. marginPixels: the
// margins on each side in pixels.
void DrawObjectText(QPainter& painter, const TOverlayObject& object, const QString& text, const QRect& box,
                    double pixelsPerUnit, double marginPixels);
