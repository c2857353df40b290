// The printer set-up dialog component: chooses the printer and its page
// settings for the program's printer object.
#pragma once

#include <QObject>

class QWidget;

class TPrinterSetupDialog : public QObject {
    Q_OBJECT
public:
    explicit TPrinterSetupDialog(QObject* parent = nullptr) : QObject(parent) {}
    // True when the user confirmed the dialog.
    bool Execute(QWidget* owner = nullptr);
};
