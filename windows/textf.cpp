// The text editor of overlay text objects. See textf.h.
#include "windows/textf.h"

TTextF::TTextF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TextF"));
    setWindowTitle(QStringLiteral("Text bearbeiten"));
}

void TTextF::LoadTextObject(const TOverlayObject&) {}
