// Where windows go on the desktop and how large they come up: kept on a
// screen, or centred on one, and sized from their layouts at the font in use.
#pragma once

#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace ui {

// Enough of the rectangle lies on one screen's available area for the user
// to grab the window there and move it back.
bool VisibleOnSomeScreen(const QRect& r);

// The available area (the screen less panels and docks) of the screen that
// holds most of r; the primary screen's where r lies on none.
QRect AvailableAreaFor(const QRect& r);

// The size a window of layouts takes: the form's own size, grown to what its
// layout needs at the font in use (its minimum size hint, or its size hint
// where preferred), its wrapped texts' height at that width included, and
// no larger than area where area is not empty.
QSize FittingSize(const QWidget& w, QSize form, const QRect& area, bool preferred = false);

// Grows the window to what its layout needs at its present width (its
// wrapped texts included), within the available area of its screen.
void GrowToLayout(QWidget& w);

// Moves the window so that it lies wholly on area (its frame included, where
// the window system has told it); a window larger than the area keeps its
// top-left corner there. An empty area: the available area of the screen
// it is most on.
void KeepWhollyOnScreen(QWidget& w, QRect area = {});

// Moves the window so that its middle is the middle of the screen's available
// area (the primary screen where none is given), wholly on that area.
void CentreOnScreen(QWidget& w, const QScreen* screen = nullptr);

}  // namespace ui
