// The original's up-down control: two arrow buttons that step a position
// within a range. With an associated edit field the field shows the
// position and the arrow keys in the field step it too. The click handler
// runs on every click of an arrow (also at the ends of the range); setting
// the position by code runs none.
#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace ui {

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    // A maximum below the minimum is taken as the minimum.
    void setRange(int min, int max);
    int position() const { return position_; }
    // Clamped to the range; the associated field shows it.
    void setPosition(int position);
    int increment() const { return increment_; }
    void setIncrement(int step) { increment_ = step > 0 ? step : 1; }

    QLineEdit* associate() const { return associate_; }
    void setAssociate(QLineEdit* edit);

    // Runs after an arrow click by the user (up: true for the upper arrow).
    void setOnClick(std::function<void(bool up)> handler) { onClick_ = std::move(handler); }

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    // Steps as a click on an arrow does.
    void step(bool up);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPosition();

    QToolButton* up_;
    QToolButton* down_;
    QLineEdit* associate_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int increment_ = 1;
    std::function<void(bool)> onClick_;
};

}  // namespace ui
