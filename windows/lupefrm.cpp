// The magnifier. See lupefrm.h.
#include "windows/lupefrm.h"

TfrmLupe* frmLupe = nullptr;

TfrmLupe::TfrmLupe(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool)
{
    setObjectName(QStringLiteral("frmLupe"));
    setWindowTitle(QStringLiteral("Lupe"));
    resize(176, 169);
}

void TfrmLupe::SetZoom(double zoom)
{
    zoom_ = zoom >= 1 ? zoom : 1;
}
