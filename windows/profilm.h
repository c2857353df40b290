// The profile dialog: stores the current job's options under a new name and
// deletes stored profiles. The caller copies the job's options in before it
// shows the dialog; storing takes the frames of the current job.
#pragma once

#include "engine/copyoptions.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TProfilM : public QDialog {
    Q_OBJECT
public:
    explicit TProfilM(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* ProfilnameE = nullptr;
    QPushButton* SpeichernB = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QListWidget* ProfilL = nullptr;
    QPushButton* LoeschenB = nullptr;
    QPushButton* OKB = nullptr;
    QPushButton* AbbruchB = nullptr;

    // The job's options, copied in by the caller before the dialog is shown.
    TCopyOptions Options;
    // True after OK; the caller does not need it (OK stores nothing).
    bool Result = false;

    void FormCreate();
    void RefreshProfileList();
    void ProfilnameEChange();
    void SpeichernBClick();
    void LoeschenBClick();
    void OKBClick();
    void AbbruchBClick();
};
