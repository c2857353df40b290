// The stamp name dialog. See stempelf.h.
#include "windows/stempelf.h"

#include <QLineEdit>

TStempelF::TStempelF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StempelF"));
    setWindowTitle(QStringLiteral("Stempel speichern"));
    NameE = new QLineEdit(this);
    NameE->setObjectName(QStringLiteral("NameE"));
}
