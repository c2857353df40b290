// Busy gate. See busygate.h.
#include "platform/ui/busygate.h"

#include "platform/ui/paintbox.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

std::uint32_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const std::uint32_t atom = reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

BusyGate::BusyGate(QWidget* window) : QObject(window), window_(window)
{
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
}

BusyGate::~BusyGate()
{
    if (qApp) {
        qApp->removeNativeEventFilter(this);
        qApp->removeEventFilter(this);
    }
}

bool BusyGate::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (holds_ <= 0 || !window_ || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->window != window_->internalWinId())
        return false;
    if (!wmProtocols_) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return false;
        wmProtocols_ = internAtom(x11->connection(), "WM_PROTOCOLS");
        wmDeleteWindow_ = internAtom(x11->connection(), "WM_DELETE_WINDOW");
    }
    // Noted only; Qt goes on with the request as it would (it hands it to
    // the window when no modal window blocks it, and the close event is
    // held back below).
    if (client->type == wmProtocols_ && client->data.data32[0] == wmDeleteWindow_)
        closePending_ = true;
    return false;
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
