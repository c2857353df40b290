// Modal dialogs with a test seam. See modal.h.
#include "platform/win/modal.h"

#include <QCoreApplication>
#include <QDialog>
#include <QStringList>

#include <exception>

namespace win {
namespace {

DialogHandler& handler()
{
    static DialogHandler h;
    return h;
}

bool leftOpen = false;

}  // namespace

DialogHandler SetDialogHandler(DialogHandler h)
{
    DialogHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

bool LastDialogLeftOpen()
{
    return leftOpen;
}

int ShowModal(QDialog& dialog)
{
    if (!handler())
        return dialog.exec();

    leftOpen = false;
    // A result from an earlier run of the same dialog must not pass for an answer when the handler
    // gives none.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    QCoreApplication::processEvents();
    // A copy, because the handler may install another one while it runs, which would destroy the
    // function being executed.
    const DialogHandler h = handler();
    try {
        h(dialog);
    } catch (const std::exception& e) {
        qWarning("dialog handler failed: %s", e.what());
    } catch (...) {
        qWarning("dialog handler failed");
    }
    if (dialog.isVisible()) {
        leftOpen = true;
        qWarning("dialog %s was left open by the test handler", qPrintable(dialog.objectName()));
        dialog.hide();
        dialog.setResult(QDialog::Rejected);
    }
    return dialog.result();
}

ScopedDialogHandler::ScopedDialogHandler(DialogHandler h)
{
    // The lambda holds `this`, so the object must stay where it is until its destructor puts the
    // previous handler back. Nested scopes have to end in reverse order.
    previous_ = SetDialogHandler([this, h = std::move(h)](QDialog& d) {
        // Noted before h runs, so a dialog is listed even if h throws.
        shown_.append(d.objectName());
        if (h)
            h(d);
    });
}

ScopedDialogHandler::~ScopedDialogHandler()
{
    SetDialogHandler(std::move(previous_));
}

}  // namespace win
