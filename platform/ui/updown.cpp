// Up-down control. See updown.h.
#include "platform/ui/updown.h"

#include "platform/ui/windowlayer.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

// Steps a number held between min_ and max_. Arrow clicks and the up and down keys of the
// associated field, caught by the event filter, all go through step, which takes over a typed
// number, adds the increment, shows the result and then calls the click handler. setRange and
// setPosition clamp and show the position without calling it.
UpDown::UpDown(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setAutoRepeat(true);
    up_->setAccessibleName(QStringLiteral("Weiter"));
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setAutoRepeat(true);
    down_->setAccessibleName(QStringLiteral("Zurück"));
    for (QToolButton* b : {up_, down_}) {
        // The arrows take no focus, so typing can go on in the field after a click.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    setFixedWidth(17);
    connect(up_, &QToolButton::clicked, this, [this] { step(true); });
    connect(down_, &QToolButton::clicked, this, [this] { step(false); });
}

void UpDown::setRange(int min, int max)
{
    min_ = min;
    max_ = std::max(min, max);
    // Setting the old position again brings it into the new range and refreshes the field.
    setPosition(position_);
}

void UpDown::setPosition(int position)
{
    position_ = std::clamp(position, min_, max_);
    showPosition();
}

void UpDown::setAssociate(QLineEdit* edit)
{
    if (associate_)
        associate_->removeEventFilter(this);
    associate_ = edit;
    if (associate_) {
        associate_->installEventFilter(this);
        // The field's own text is replaced by the position at once.
        showPosition();
    }
}

void UpDown::step(bool up)
{
    // The field may hold a typed number the position has not seen yet.
    if (associate_) {
        bool ok = false;
        const int typed = associate_->text().trimmed().toInt(&ok);
        // Text that is no number leaves the position as it was. With a range of 0 to 100 and an
        // increment of 5, a typed 98 steps up to 103 and is held at 100.
        if (ok)
            position_ = std::clamp(typed, min_, max_);
    }
    // The wider type keeps the sum from overflowing when the position is near the limits of int.
    const long long next = static_cast<long long>(position_) + (up ? increment_ : -increment_);
    position_ = static_cast<int>(std::clamp<long long>(next, min_, max_));
    showPosition();
    if (onClick_)
        RunGuarded([&] { onClick_(up); });
}

void UpDown::showPosition()
{
    if (associate_) {
        const QString text = QString::number(position_);
        // Leaving equal text alone spares the field a needless reset of its cursor.
        if (associate_->text() != text)
            associate_->setText(text);
    }
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == associate_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up);
            // The key is used up here and does not reach the field.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ui
