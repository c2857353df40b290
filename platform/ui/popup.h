// Popup menus as the original ran them: Popup opens the menu at a screen
// point and returns once it is closed, the chosen item's handler having run.
// The menu's on-popup handler (QMenu::aboutToShow) runs first. Tests answer
// popups through a seam like the dialogs: the handler sees the open menu
// and triggers an item (or none).
#pragma once

#include <QPoint>
#include <QStringList>

#include <functional>

class QMenu;

namespace ui {

using PopupHandler = std::function<void(QMenu&)>;

PopupHandler SetPopupHandler(PopupHandler handler);

void Popup(QMenu& menu, const QPoint& globalPos);

class ScopedPopupHandler {
public:
    explicit ScopedPopupHandler(PopupHandler handler);
    ~ScopedPopupHandler();
    ScopedPopupHandler(const ScopedPopupHandler&) = delete;
    ScopedPopupHandler& operator=(const ScopedPopupHandler&) = delete;

    // Menus opened so far, by objectName.
    const QStringList& shown() const { return shown_; }

private:
    PopupHandler previous_;
    QStringList shown_;
};

}  // namespace ui
