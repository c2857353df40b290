// The help window: the program's HTML help page, shown in a window of ours.
#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

class THelpF : public QDialog {
    Q_OBJECT
public:
    explicit THelpF(QWidget* parent = nullptr);

    // Shows the page in the one help window (made on first use); a missing
    // page gets a message instead.
    static void ShowHelp(const QString& page, QWidget* parent);

    QTextBrowser* Browser = nullptr;
};
