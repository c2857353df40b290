// Speed button. See speedbutton.h.
#include "platform/ui/speedbutton.h"

namespace ui {

// A click reaches nextCheckState, which releases a pressed button if that is allowed and otherwise
// presses it through setDown, so clicks and code release the rest of the group the same way. A
// group is the direct SpeedButton children of one parent with an equal index.
SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
}

void SpeedButton::setGroupIndex(int index)
{
    groupIndex_ = index;
    setCheckable(index != 0);
    if (index == 0)
        setChecked(false);
}

void SpeedButton::setDown(bool down)
{
    if (groupIndex_ == 0)
        down = false;
    if (down && parentWidget()) {
        for (SpeedButton* other : parentWidget()->findChildren<SpeedButton*>(Qt::FindDirectChildrenOnly)) {
            if (other != this && other->groupIndex_ == groupIndex_)
                other->setChecked(false);
        }
    }
    setChecked(down);
}

void SpeedButton::nextCheckState()
{
    if (isChecked()) {
        if (allowAllUp_)
            setChecked(false);
    } else {
        setDown(true);
    }
}

}  // namespace ui
