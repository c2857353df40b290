// Page control. See pagecontrol.h.
#include "platform/ui/pagecontrol.h"

#include "platform/ui/windowlayer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>

namespace ui {

PageControl::PageControl(QWidget* parent) : QTabWidget(parent)
{
    // Clicks, arrow keys and the wheel switch pages inside the tab bar, so they must be caught
    // before it sees them.
    tabBar()->installEventFilter(this);
    connect(this, &QTabWidget::currentChanged, this, &PageControl::currentChangedByAnyone);
}

int PageControl::addPage(QWidget* page, const QString& caption)
{
    // The first page added becomes current at once, which must not count as the user's switch. The
    // old value is put back rather than false, so nested calls keep the mark.
    const bool was = byCode_;
    byCode_ = true;
    const int index = addTab(page, caption);
    byCode_ = was;
    return index;
}

void PageControl::setActivePage(QWidget* page)
{
    const int index = indexOf(page);
    if (index < 0 || !isTabVisible(index))
        return;
    const bool was = byCode_;
    byCode_ = true;
    setCurrentIndex(index);
    byCode_ = was;
}

bool PageControl::pageVisible(QWidget* page) const
{
    const int index = indexOf(page);
    return index >= 0 && isTabVisible(index);
}

void PageControl::setPageVisible(QWidget* page, bool visible)
{
    const int index = indexOf(page);
    if (index < 0)
        return;
    // Hiding the active sheet moves to another one; that is not the user's switch.
    const bool was = byCode_;
    byCode_ = true;
    setTabVisible(index, visible);
    byCode_ = was;
}

bool PageControl::allowSwitch()
{
    // Without a changing handler the switch is allowed.
    bool allow = true;
    if (onChanging_)
        RunGuarded([&] { allow = onChanging_(); });
    return allow;
}

void PageControl::currentChangedByAnyone(int)
{
    // Each change of the current page arrives here; byCode_ marks those made through this class's
    // own methods.
    if (!byCode_ && onChange_)
        RunGuarded(onChange_);
}

bool PageControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabBar()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* e = static_cast<QMouseEvent*>(event);
            const int index = tabBar()->tabAt(e->position().toPoint());
            // Only a left press on another tab would switch; beside the tabs tabAt gives -1.
            // Returning true keeps the press from the bar, so the page stays.
            if (e->button() == Qt::LeftButton && index >= 0 && index != currentIndex() && !allowSwitch())
                return true;
            break;
        }
        case QEvent::KeyPress: {
            const auto* e = static_cast<QKeyEvent*>(event);
            const int k = e->key();
            if ((k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Home || k == Qt::Key_End) && !allowSwitch())
                return true;
            break;
        }
        case QEvent::Wheel:
            if (!allowSwitch())
                return true;
            break;
        default:
            break;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}

void PageControl::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+Tab pressed inside a page reaches the tab widget itself and not the bar's filter, so
    // the question is asked here too.
    const bool switching = (event->modifiers() & Qt::ControlModifier)
                           && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab
                               || event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown);
    if (switching && !allowSwitch()) {
        // Accepted, so that the refused key does not travel on to the parent widget.
        event->accept();
        return;
    }
    QTabWidget::keyPressEvent(event);
}

}  // namespace ui
