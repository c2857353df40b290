// The original's page control: a tab widget whose change handler runs only
// when the user switches the page (setting the active page by code runs
// none), with a changing handler asked first that can refuse the switch, and
// pages that can be hidden with their tab.
#pragma once

#include <QTabWidget>

#include <functional>

namespace ui {

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);

    // Adds page as a sheet with its caption; the page's objectName is the
    // sheet's name.
    int addPage(QWidget* page, const QString& caption);

    QWidget* activePage() const { return currentWidget(); }
    // By code: no handler runs. A hidden page cannot be made active.
    void setActivePage(QWidget* page);
    int activePageIndex() const { return currentIndex(); }

    bool pageVisible(QWidget* page) const;
    void setPageVisible(QWidget* page, bool visible);

    // Asked before a switch by the user; false keeps the page.
    void setOnChanging(std::function<bool()> handler) { onChanging_ = std::move(handler); }
    // Runs after a switch by the user.
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool allowSwitch();
    void currentChangedByAnyone(int index);

    std::function<bool()> onChanging_;
    std::function<void()> onChange_;
    bool byCode_ = false;
};

}  // namespace ui
