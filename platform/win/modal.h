// Modal dialogs that tests can run and answer: the seam of win::MessageBox,
// extended to every dialog of the program and of its libraries (the TIFF
// library's options dialog and the Source Manager's source list use it too).
//
// Every dialog is shown with ShowModal. Without a handler it runs modally as
// usual. With a handler, the dialog is shown (not run) and the handler works
// it as a user would: it types, picks and clicks, and it may try to close
// it. ShowModal then returns the dialog's result; a dialog the handler left
// open is hidden and counts as rejected, and the handler's caller is told.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;

namespace win {

using DialogHandler = std::function<void(QDialog&)>;

// Installs the test seam; an empty handler restores real modal runs. Returns
// the handler installed before.
DialogHandler SetDialogHandler(DialogHandler handler);

// Runs dialog modally (or through the handler) and returns its result.
int ShowModal(QDialog& dialog);

// Tells whether the last dialog run through a handler was left open by it.
bool LastDialogLeftOpen();

// Installs a handler for a scope (tests).
class ScopedDialogHandler {
public:
    explicit ScopedDialogHandler(DialogHandler handler);
    ~ScopedDialogHandler();
    ScopedDialogHandler(const ScopedDialogHandler&) = delete;
    ScopedDialogHandler& operator=(const ScopedDialogHandler&) = delete;

    // Dialogs shown so far, by objectName.
    const QStringList& shown() const { return shown_; }

private:
    DialogHandler previous_;
    QStringList shown_;
};

}  // namespace win
