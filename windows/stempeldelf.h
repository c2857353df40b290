// The delete-stamps dialog.
#pragma once

#include <QDialog>

class TStempelDelF : public QDialog {
    Q_OBJECT
public:
    explicit TStempelDelF(QWidget* parent = nullptr);

    bool Result = false;
};
