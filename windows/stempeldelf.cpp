// The delete-stamps dialog. See stempeldelf.h.
#include "windows/stempeldelf.h"

TStempelDelF::TStempelDelF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StempelDelF"));
    setWindowTitle(QStringLiteral("Stempel löschen"));
}
