// The program settings dialog.
#pragma once

#include <QDialog>

class TScannerSetupF : public QDialog {
    Q_OBJECT
public:
    explicit TScannerSetupF(QWidget* parent = nullptr);

};
