// Busy gate. See busygate.h.
#include "platform/ui/busygate.h"

#include "platform/ui/paintbox.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>

namespace ui {

BusyGate::BusyGate(QWidget* window) : QObject(window), window_(window)
{
    qApp->installEventFilter(this);
}

BusyGate::~BusyGate()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

BusyGate::Hold::Hold(BusyGate* gate) : gate_(gate)
{
    if (gate_)
        ++gate_->holds_;
}

BusyGate::Hold::Hold(Hold&& other) noexcept : gate_(other.gate_)
{
    other.gate_ = nullptr;
}

BusyGate::Hold::~Hold()
{
    if (gate_)
        gate_->release();
}

void BusyGate::release()
{
    if (--holds_ > 0 || !closePending_)
        return;
    closePending_ = false;
    if (window_)
        QTimer::singleShot(0, window_.data(), [w = window_] {
            if (w)
                w->close();
        });
}

bool BusyGate::belongsToWindow(QObject* object) const
{
    // The first widget at or above the object: an action counts by the
    // widget that owns it.
    QObject* o = object;
    while (o && !o->isWidgetType())
        o = o->parent();
    auto* w = static_cast<QWidget*>(o);
    if (!w || !window_)
        return false;
    // A popup menu is a window of its own; it counts by the widget it drops from.
    while (w && qobject_cast<QMenu*>(w->window()) && w->window()->parentWidget())
        w = w->window()->parentWidget();
    return w && w->window() == window_;
}

bool BusyGate::eventFilter(QObject* watched, QEvent* event)
{
    if (holds_ <= 0)
        return false;
    // A popup a command opened itself (an insert colour, a stamp) is that
    // command's own question: the user answers it.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        for (QObject* o = watched; o; o = o->parent())
            if (o == popup)
                return false;
    }
    switch (event->type()) {
    case QEvent::Close:
        if (watched == window_) {
            event->ignore();
            closePending_ = true;
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        // A drag on a pane that began before the command must still end.
        if (qobject_cast<PaintBox*>(watched))
            return false;
        [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return belongsToWindow(watched);
    default:
        return false;
    }
}

}  // namespace ui
