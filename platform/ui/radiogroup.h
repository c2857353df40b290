// A group box of radio buttons with one chosen entry, as the original's radio
// group: the entries are texts, the choice is an index (-1 none), and a change
// of the index by code runs the change handler as a click does.
#pragma once

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QGridLayout;
class QRadioButton;

namespace ui {

class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RadioGroup(QWidget* parent = nullptr);

    int count() const { return static_cast<int>(buttons_.size()); }
    QStringList items() const;
    void setItems(const QStringList& items);
    QString itemText(int index) const;
    void setItemText(int index, const QString& text);

    // An entry that is not enabled cannot be chosen by the user.
    bool itemEnabled(int index) const;
    void setItemEnabled(int index, bool enabled);

    int itemIndex() const { return index_; }
    // Out-of-range values become -1 or the last entry.
    void setItemIndex(int index);

    int columns() const { return columns_; }
    void setColumns(int columns);

signals:
    // The chosen entry changed, by the user or by code.
    void changed();

private:
    void relayout();

    std::vector<QRadioButton*> buttons_;
    QGridLayout* grid_ = nullptr;
    int index_ = -1;
    int columns_ = 1;
    bool setting_ = false;
};

}  // namespace ui
