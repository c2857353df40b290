// The e-mail dialog: the job's pages as attachments of one mail. See mailf.h.
#include "windows/mailf.h"

TMailF::TMailF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MailF"));
    setWindowTitle(QStringLiteral("Tessolan 2000 - e-mail versenden"));
}
