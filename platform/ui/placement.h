// Where windows go on the desktop: kept on a screen, or centred on one.
#pragma once

#include <QRect>

class QScreen;
class QWidget;

namespace ui {

// Enough of the rectangle lies on one screen's available area for the user
// to grab the window there and move it back.
bool VisibleOnSomeScreen(const QRect& r);

// Moves the window so that its middle is the middle of the screen's available
// area (the primary screen where none is given).
void CentreOnScreen(QWidget& w, const QScreen* screen = nullptr);

}  // namespace ui
