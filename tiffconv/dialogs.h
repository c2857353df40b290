// The library's two dialogs: the options dialog (IDD_TIFOPTIONS), which shows
// the picture's bits per pixel and asks the compression, and the modeless
// progress dialog (IDD_CONVERSION) of a write.
//
// Tests reach them through SetDialogHook, which sees each dialog as soon as
// it is built, or among QApplication::topLevelWidgets() by object name.
// Controls carry their dialog-resource ids as object names ("1" OK, "2" Abort,
// "102" bits, "103".."106" the compressions, "1000" the progress bar).
#pragma once

#include "tiffconv/melvoran.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QRadioButton;

namespace melvoran {

class DlgTIF : public QDialog {
    Q_OBJECT
public:
    // work: the record the dialog edits; OK writes Version, BitsPerPixel and
    // Compression back into it.
    DlgTIF(TIFStruct& work, QWidget* owner);

private:
    void accept() override;

    TIFStruct& work_;
    TIFStruct copy_;
};

class DlgConversion : public QDialog {
    Q_OBJECT
public:
    explicit DlgConversion(QWidget* owner);
    // Moves the bar and paints it at once: the writer runs no event loop.
    void setPosition(int percent);
    QProgressBar* bar() const { return bar_; }

private:
    QProgressBar* bar_;
};

using DialogHook = std::function<void(QDialog*)>;
// Installs the test seam; returns the hook installed before.
MELVORAN_EXPORT DialogHook SetDialogHook(DialogHook hook);
void CallDialogHook(QDialog* dialog);

// The window that has the focus, as owner of the dialogs (may be nullptr).
QWidget* FocusOwner();
// True when widgets can be made (a QApplication runs).
bool HaveWidgets();

}  // namespace melvoran
