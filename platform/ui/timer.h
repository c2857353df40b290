// The original's timer: switching it on while it runs does not restart it
// (only switching it off and on does), a change of interval restarts a
// running one, and its handler runs guarded.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace ui {

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);

    int interval() const { return interval_; }
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    bool isRunning() const { return timer_.isActive(); }
    // Milliseconds to the next tick, -1 when not running.
    int remainingTime() const { return timer_.remainingTime(); }

    void setOnTimer(std::function<void()> handler) { onTimer_ = std::move(handler); }

private:
    void update();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = false;
    std::function<void()> onTimer_;
};

}  // namespace ui
