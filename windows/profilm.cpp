// The profile dialog: stores the job's options under a name, deletes profiles. See profilm.h.
#include "windows/profilm.h"

TProfilM::TProfilM(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ProfilM"));
    setWindowTitle(QStringLiteral("Neues Profile speichern"));
}
