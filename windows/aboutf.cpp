// The about box. See aboutf.h.
#include "windows/aboutf.h"

TAboutF::TAboutF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutF"));
    setWindowTitle(QStringLiteral("Tessolan 2000 - Ein Programm von Quorvex"));
}
