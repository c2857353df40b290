// Combo boxes whose entries are never cut: the list drops down as wide as
// its longest entry, whatever the width of the box itself.
#pragma once

class QComboBox;

namespace ui {

// Keeps the drop-down list at least as wide as the longest entry, also as
// entries come and go (a translation, a list filled anew).
void WidenListToEntries(QComboBox* combo);

}  // namespace ui
