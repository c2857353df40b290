// Timer. See timer.h.
#include "platform/ui/timer.h"

#include "platform/ui/windowlayer.h"

namespace ui {

Timer::Timer(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, [this] { RunGuarded(onTimer_); });
}

void Timer::setInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    timer_.stop();
    update();
}

void Timer::setEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    update();
}

void Timer::update()
{
    // An interval of 0 or less means no timer, as on the original platform.
    if (!enabled_ || interval_ <= 0) {
        timer_.stop();
        return;
    }
    if (!timer_.isActive())
        timer_.start(interval_);
}

}  // namespace ui
