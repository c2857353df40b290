// Popup menus with a test seam. See popup.h.
#include "platform/ui/popup.h"

#include "platform/ui/windowlayer.h"

#include <QCoreApplication>
#include <QMenu>

namespace ui {
namespace {

// Runs popup menus either for the user, blocking in exec, or for an installed handler, which gets
// the open menu and has it hidden afterwards. ScopedPopupHandler installs such a handler, notes
// each menu's name and puts the previous one back at its end, so nested scopes must end in reverse
// order.
PopupHandler& handler()
{
    static PopupHandler h;
    return h;
}

}  // namespace

PopupHandler SetPopupHandler(PopupHandler h)
{
    PopupHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

void Popup(QMenu& menu, const QPoint& globalPos)
{
    if (!handler()) {
        menu.exec(globalPos);
        return;
    }
    menu.popup(globalPos);  // runs the on-popup handler
    QCoreApplication::processEvents();
    // The copy keeps the function alive should the handler install another while it runs.
    const PopupHandler h = handler();
    RunGuarded([&] { h(menu); });
    menu.hide();
}

ScopedPopupHandler::ScopedPopupHandler(PopupHandler h)
{
    previous_ = SetPopupHandler([this, h = std::move(h)](QMenu& m) {
        shown_.append(m.objectName());
        if (h)
            h(m);
    });
}

ScopedPopupHandler::~ScopedPopupHandler()
{
    SetPopupHandler(std::move(previous_));
}

}  // namespace ui
