// Combo box lists as wide as their entries. See combolist.h.
#include "platform/ui/combolist.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace ui {

namespace {

void fitList(QComboBox* combo)
{
    QAbstractItemView* view = combo->view();
    if (!view)
        return;
    // The delegate's own idea of each entry's width (text, icon, margins),
    // and room for a scroll bar where the list is long.
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, view->sizeHintForIndex(combo->model()->index(i, combo->modelColumn())).width());
    const int scrollBar = combo->count() > combo->maxVisibleItems()
                              ? view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view)
                              : 0;
    view->setMinimumWidth(widest + scrollBar + 2 * view->frameWidth());
}

}  // namespace

void WidenListToEntries(QComboBox* combo)
{
    if (!combo)
        return;
    fitList(combo);
    QAbstractItemModel* model = combo->model();
    const auto refit = [combo] { fitList(combo); };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, combo, refit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, combo, refit);
    QObject::connect(model, &QAbstractItemModel::modelReset, combo, refit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, combo, refit);
}

}  // namespace ui
