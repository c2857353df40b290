// The original's speed button: a flat button that, with a group index other
// than 0, stays down when clicked and releases the other buttons of its group
// on the same parent; with "all up" allowed a click releases it again.
// Setting Down by code changes the look only: no handler runs.
#pragma once

#include <QToolButton>

namespace ui {

class SpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit SpeedButton(QWidget* parent = nullptr);

    int groupIndex() const { return groupIndex_; }
    void setGroupIndex(int index);
    bool allowAllUp() const { return allowAllUp_; }
    void setAllowAllUp(bool on) { allowAllUp_ = on; }

    bool isDown() const { return isChecked(); }
    // A button of group 0 never stays down; putting one down releases the
    // others of its group.
    void setDown(bool down);

protected:
    void nextCheckState() override;

private:
    int groupIndex_ = 0;
    bool allowAllUp_ = false;
};

}  // namespace ui
