// The program settings dialog. See scannersetupf.h.
#include "windows/scannersetupf.h"

TScannerSetupF::TScannerSetupF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ScannerSetupF"));
    setWindowTitle(QStringLiteral("Programmeinstellungen"));
}
