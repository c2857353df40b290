// The delete-stamps dialog: lists the stored stamps and deletes the chosen
// ones at once, without a question.
#pragma once

#include <QDialog>

class QGroupBox;
class QListWidget;
class QPushButton;

class TStempelDelF : public QDialog {
    Q_OBJECT
public:
    explicit TStempelDelF(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* StempelL = nullptr;
    QPushButton* LoeschenB = nullptr;
    QPushButton* OKB = nullptr;

    // True after "Schließen"; the caller does not read it.
    bool Result = false;

    void FormCreate();
    void RefreshStampList();
    void LoeschenBClick();
    void OKBClick();

protected:
    // The close button is the cancel button too: Escape presses it.
    void reject() override;
};
