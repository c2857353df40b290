// Window placement. See placement.h.
#include "platform/ui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

namespace {

// What must show of a window to take hold of its title bar.
constexpr int kGrabWidth = 40;
constexpr int kGrabHeight = 20;

}  // namespace

bool VisibleOnSomeScreen(const QRect& r)
{
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->availableGeometry().intersected(r);
        if (common.width() >= kGrabWidth && common.height() >= kGrabHeight)
            return true;
    }
    return false;
}

void CentreOnScreen(QWidget& w, const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        w.move(screen->availableGeometry().center() - QPoint(w.width() / 2, w.height() / 2));
}

}  // namespace ui
