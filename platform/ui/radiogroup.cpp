// Radio group. See radiogroup.h.
#include "platform/ui/radiogroup.h"

#include <QGridLayout>
#include <QRadioButton>

namespace ui {

// Keeps a row of radio buttons in step with one index. Clicks and code both go through
// setItemIndex, which sets the buttons, stores the index and only then emits changed. Replacing
// the items clears the choice without that signal.
RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent), grid_(new QGridLayout(this)) {}

QStringList RadioGroup::items() const
{
    QStringList out;
    for (const QRadioButton* b : buttons_)
        out << b->text();
    return out;
}

void RadioGroup::setItems(const QStringList& items)
{
    // Buttons are reused; surplus ones go with the next event loop turn.
    while (buttons_.size() > static_cast<size_t>(items.size())) {
        QRadioButton* b = buttons_.back();
        buttons_.pop_back();
        grid_->removeWidget(b);
        b->hide();
        b->setParent(nullptr);
        // Deletion is put off because this may run from the click of the very button being
        // removed.
        b->deleteLater();
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (static_cast<size_t>(i) < buttons_.size()) {
            buttons_[static_cast<size_t>(i)]->setText(items[i]);
            continue;
        }
        auto* b = new QRadioButton(items[i], this);
        // Qt's own exclusivity would not let the last checked button be cleared, which index -1
        // needs.
        b->setAutoExclusive(false);
        const int index = static_cast<int>(i);
        // The captured index stays right because buttons are added and removed only at the end.
        connect(b, &QRadioButton::clicked, this, [this, index] { setItemIndex(index); });
        buttons_.push_back(b);
    }
    setting_ = true;
    for (QRadioButton* b : buttons_)
        b->setChecked(false);
    setting_ = false;
    index_ = -1;
    relayout();
}

QString RadioGroup::itemText(int index) const
{
    return index >= 0 && index < count() ? buttons_[static_cast<size_t>(index)]->text() : QString();
}

void RadioGroup::setItemText(int index, const QString& text)
{
    if (index >= 0 && index < count())
        buttons_[static_cast<size_t>(index)]->setText(text);
}

bool RadioGroup::itemEnabled(int index) const
{
    return index >= 0 && index < count() && buttons_[static_cast<size_t>(index)]->isEnabled();
}

void RadioGroup::setItemEnabled(int index, bool enabled)
{
    if (index >= 0 && index < count())
        buttons_[static_cast<size_t>(index)]->setEnabled(enabled);
}

void RadioGroup::setItemIndex(int index)
{
    if (index < -1)
        index = -1;
    // In an empty group this gives -1, no choice.
    if (index >= count())
        index = count() - 1;
    if (setting_)
        return;
    setting_ = true;
    // This runs even for an unchanged index: a click on the chosen button has just unchecked it,
    // and it must be checked again.
    for (int i = 0; i < count(); ++i)
        buttons_[static_cast<size_t>(i)]->setChecked(i == index);
    setting_ = false;
    if (index == index_)
        return;
    index_ = index;
    // The index is stored and setting_ is off by now, so a handler may read the index or set
    // another.
    emit changed();
}

void RadioGroup::setColumns(int columns)
{
    columns_ = columns < 1 ? 1 : columns;
    relayout();
}

void RadioGroup::relayout()
{
    // Rounded up, and filled column by column: 5 buttons in 2 columns give (5 + 2 - 1) / 2 = 3
    // rows, and button 4 lands in row 1, column 1.
    const int rows = (count() + columns_ - 1) / columns_;
    for (int i = 0; i < count(); ++i) {
        grid_->removeWidget(buttons_[static_cast<size_t>(i)]);
        grid_->addWidget(buttons_[static_cast<size_t>(i)], rows ? i % rows : 0, rows ? i / rows : 0);
    }
}

}  // namespace ui
