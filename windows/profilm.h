// The profile dialog: stores the job's options under a name, deletes profiles.
#pragma once

#include "engine/copyoptions.h"

#include <QDialog>

class TProfilM : public QDialog {
    Q_OBJECT
public:
    explicit TProfilM(QWidget* parent = nullptr);

    // The job's options, copied in by the caller before the dialog is shown.
    TCopyOptions Options;
    bool Result = false;
};
