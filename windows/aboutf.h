// The about box.
#pragma once

#include <QDialog>

class TAboutF : public QDialog {
    Q_OBJECT
public:
    explicit TAboutF(QWidget* parent = nullptr);

};
