// Radio group. See radiogroup.h.
#include "platform/ui/radiogroup.h"

#include <QGridLayout>
#include <QRadioButton>

namespace ui {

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
    for (QRadioButton* b : buttons_)
        delete b;
    buttons_.clear();
    index_ = -1;
    for (const QString& text : items) {
        auto* b = new QRadioButton(text, this);
        b->setAutoExclusive(false);
        const int i = static_cast<int>(buttons_.size());
        connect(b, &QRadioButton::clicked, this, [this, i] { setItemIndex(i); });
        buttons_.push_back(b);
    }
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

void RadioGroup::setItemIndex(int index)
{
    if (index < -1)
        index = -1;
    if (index >= count())
        index = count() - 1;
    if (setting_)
        return;
    setting_ = true;
    for (int i = 0; i < count(); ++i)
        buttons_[static_cast<size_t>(i)]->setChecked(i == index);
    setting_ = false;
    if (index == index_)
        return;
    index_ = index;
    emit changed();
}

void RadioGroup::setColumns(int columns)
{
    columns_ = columns < 1 ? 1 : columns;
    relayout();
}

void RadioGroup::relayout()
{
    const int rows = (count() + columns_ - 1) / columns_;
    for (int i = 0; i < count(); ++i) {
        grid_->removeWidget(buttons_[static_cast<size_t>(i)]);
        grid_->addWidget(buttons_[static_cast<size_t>(i)], rows ? i % rows : 0, rows ? i / rows : 0);
    }
}

}  // namespace ui
