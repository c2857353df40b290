// One busy state for a main window: while a long command runs (a scan, a
// render, printing, a job load or save, sending mail), the command pumps the
// event loop so the window stays painted, and the gate keeps every other
// command out: it swallows the user's input to the window and its menus
// (clicks, keys, shortcuts, drops, context menus), and a close asked
// meanwhile is carried out once the command returns. Timers, painting and
// the program's own calls go on, and so do other windows (the scanner's
// progress window, message boxes).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ui {

class BusyGate : public QObject {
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

private:
    bool belongsToWindow(QObject* object) const;
    void release();

    QPointer<QWidget> window_;
    int holds_ = 0;
    bool closePending_ = false;
};

}  // namespace ui
