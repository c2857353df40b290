// One busy state for a main window: while a long command runs (a scan, a
// render, printing, a job load or save, sending mail), the command pumps the
// event loop so the window stays painted, and the gate keeps every other
// command out: it swallows the user's input to the window and its menus
// (clicks, keys, shortcuts, drops, context menus), and a close asked
// meanwhile is carried out once the command returns. Timers, painting and
// the program's own calls go on, and so do other windows (the scanner's
// progress window, message boxes).
//
// A modal window of the command (the scanner's progress window) blocks the
// main window, and Qt then drops the window manager's close request before
// any event reaches the window; on X11 the gate reads that request itself.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace ui {

class BusyGate : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit BusyGate(QWidget* window);
    ~BusyGate() override;

    bool busy() const { return holds_ > 0; }

    // Busy for the life of a Hold; holds nest.
    class Hold {
    public:
        explicit Hold(BusyGate* gate);
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;

    private:
        QPointer<BusyGate> gate_;
    };
    Hold hold() { return Hold(this); }

    bool closePending() const { return closePending_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool belongsToWindow(QObject* object) const;
    void release();

    QPointer<QWidget> window_;
    int holds_ = 0;
    bool closePending_ = false;
    // The X11 atoms of the close request, looked up at the first one seen.
    std::uint32_t wmProtocols_ = 0;
    std::uint32_t wmDeleteWindow_ = 0;
};

}  // namespace ui
