// The stamp name dialog.
#pragma once

#include <QDialog>

class QLineEdit;

class TStempelF : public QDialog {
    Q_OBJECT
public:
    explicit TStempelF(QWidget* parent = nullptr);

    QLineEdit* NameE = nullptr;
    bool Result = false;
};
