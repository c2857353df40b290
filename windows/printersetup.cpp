// The printer set-up dialog. See printersetup.h.
#include "windows/printersetup.h"

bool TPrinterSetupDialog::Execute(QWidget*)
{
    return false;
}
