// See dropdownlist.h.
#include "platform/ui/dropdownlist.h"

#include "platform/ui/windowlayer.h"

namespace ui {

void DropDownList::showPopup()
{
    // The handler runs first, so the popup opens with its entries.
    if (onDropDown_)
        RunGuarded(onDropDown_);
    QComboBox::showPopup();
}

}  // namespace ui
