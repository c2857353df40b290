// The tips window. See tipf.h.
#include "windows/tipf.h"

bool TipWindowOpen = false;

TTipF::TTipF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TipF"));
    setWindowTitle(QStringLiteral("Tips & Tricks"));
    setAttribute(Qt::WA_DeleteOnClose);
    TipWindowOpen = true;
}

TTipF::~TTipF()
{
    TipWindowOpen = false;
}
