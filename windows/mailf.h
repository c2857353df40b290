// The e-mail dialog: the job's pages as attachments of one mail.
#pragma once

#include <QDialog>

class TMailF : public QDialog {
    Q_OBJECT
public:
    explicit TMailF(QWidget* parent = nullptr);

};
