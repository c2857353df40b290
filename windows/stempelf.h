// The stamp name dialog: asks for the name under which the selected overlay
// object is stored as a stamp. The caller stores it; the dialog accepts any
// name, an empty one too, and only reports what was typed.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TStempelF : public QDialog {
    Q_OBJECT
public:
    explicit TStempelF(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* NameE = nullptr;
    QPushButton* OKB = nullptr;
    QPushButton* AbbruchB = nullptr;

    // True after OK; read by the caller with the text of NameE.
    bool Result = false;

    void FormCreate();
    void OKBClick();
    void AbbruchBClick();
};
