// Window placement and size. See placement.h.
#include "platform/ui/placement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ui {

namespace {

// What must show of a window to take hold of its title bar.
constexpr int kGrabWidth = 40;
// Both lengths must be reached on a single screen; see VisibleOnSomeScreen.
constexpr int kGrabHeight = 20;

// The height the window's layout needs at width, its wrapped texts included.
int heightFor(const QWidget& w, int width, int height)
{
    const QLayout* layout = w.layout();
    // Only layouts holding wrapped texts or the like tie height to width. The result is never less
    // than the height passed in.
    if (layout && layout->hasHeightForWidth())
        height = std::max(height, layout->totalHeightForWidth(width));
    return height;
}

// Frame widths of a shown window on each side (0 before the window system
// has framed it).
QMargins frameMargins(const QWidget& w)
{
    const QRect frame = w.frameGeometry();
    const QRect client = w.geometry();
    // QRect::right() and bottom() are inclusive in both rectangles, so the differences are the
    // plain border widths with no correction by one.
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

}  // namespace

bool VisibleOnSomeScreen(const QRect& r)
{
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->availableGeometry().intersected(r);
        // Each screen is judged alone: a window showing 30 pixels on each of two neighbouring
        // screens does not count as visible.
        if (common.width() >= kGrabWidth && common.height() >= kGrabHeight)
            return true;
    }
    return false;
}

QRect AvailableAreaFor(const QRect& r)
{
    const QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (const QScreen* s : QGuiApplication::screens()) {
        // The whole screen is measured here, so a window lying under a panel still belongs to that
        // screen; only the result leaves the panels out.
        const QRect common = s->geometry().intersected(r);
        const qint64 area = qint64(common.width()) * common.height();
        // With equal shares the first screen in the list wins.
        if (!common.isEmpty() && area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    // Without any screen the result is empty, which the functions below take as no limit.
    return best ? best->availableGeometry() : QRect();
}

QSize FittingSize(const QWidget& w, QSize form, const QRect& area, bool preferred)
{
    QSize size = form.expandedTo(preferred ? w.sizeHint() : w.minimumSizeHint());
    // The width is cut before the height is asked for, since a narrower window wraps its texts
    // into more lines and needs to be taller.
    if (!area.isEmpty())
        size.setWidth(std::min(size.width(), area.width()));
    size.setHeight(heightFor(w, size.width(), size.height()));
    if (!area.isEmpty())
        size = size.boundedTo(area.size());
    return size;
}

void GrowToLayout(QWidget& w)
{
    const QRect area = AvailableAreaFor(w.frameGeometry());
    // Starting from the present size means the window shrinks only where the area forces it.
    QSize size = w.size().expandedTo(w.minimumSizeHint());
    size.setHeight(heightFor(w, size.width(), size.height()));
    if (!area.isEmpty())
        size = size.boundedTo(area.size());
    if (size != w.size())
        w.resize(size);
}

void KeepWhollyOnScreen(QWidget& w, QRect area)
{
    const QMargins frame = frameMargins(w);
    const QRect outer = w.geometry().marginsAdded(frame);
    if (area.isEmpty())
        area = AvailableAreaFor(outer);
    if (area.isEmpty())
        return;
    // The inner min pulls the window back from the right edge, the outer max then puts the left
    // edge first. On an area from 0 to 1919, a window 400 wide at 1700 moves to 1920 - 400 = 1520;
    // one 2000 wide gets -80 and so goes to 0.
    const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
    const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
    if (x != outer.left() || y != outer.top())
        w.move(w.pos() + QPoint(x - outer.left(), y - outer.top()));
}

void CentreOnScreen(QWidget& w, const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
    // Passing the area holds the correction to the chosen screen instead of the one the window
    // overlaps most.
    KeepWhollyOnScreen(w, area);
}

}  // namespace ui
