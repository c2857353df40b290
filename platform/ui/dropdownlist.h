// A drop-down list that tells before its list drops down, as the original
// toolkit's combo boxes did (OnDropDown): a window can fill the entries from
// the state of that moment.
#pragma once

#include <QComboBox>

#include <functional>

namespace ui {

class DropDownList : public QComboBox {
    Q_OBJECT
public:
    explicit DropDownList(QWidget* parent = nullptr) : QComboBox(parent) {}

    // Runs each time the list is about to drop down, by mouse or key.
    void setOnDropDown(std::function<void()> handler) { onDropDown_ = std::move(handler); }

    void showPopup() override;

private:
    std::function<void()> onDropDown_;
};

}  // namespace ui
