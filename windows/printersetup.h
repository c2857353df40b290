// The printer set-up dialog component: chooses the printer, the paper size
// and the orientation of the program's printer object. Its dialog stands for
// the platform's print set-up dialog, so it speaks the program's language by
// itself rather than through the language file; its "Properties" button
// opens Qt's page set-up dialog for the chosen printer. Every dialog runs
// through the modal seam (ui::ShowModal), so tests answer it.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPageLayout>
#include <QPageSize>
#include <QString>

#include <memory>

class QComboBox;
class QPrinter;
class QPushButton;
class QRadioButton;
class QWidget;

// The dialog itself (objectName "PrinterSetup"). It edits its own settings;
// the component applies them to the printer object on OK.
class TPrinterSetupForm : public QDialog {
    Q_OBJECT
public:
    TPrinterSetupForm(const QString& printerName, const QPageSize& pageSize, QPageLayout::Orientation orientation,
                      QWidget* parent = nullptr);
    ~TPrinterSetupForm() override;

    QComboBox* PrinterC = nullptr;
    QPushButton* PropertiesB = nullptr;
    QComboBox* PaperC = nullptr;
    QRadioButton* PortraitR = nullptr;
    QRadioButton* LandscapeR = nullptr;
    QPushButton* OKB = nullptr;
    QPushButton* CancelB = nullptr;

    // What the dialog shows now.
    QString printerName() const;
    QPageSize pageSize() const;
    QPageLayout::Orientation orientation() const;

    // Qt's page set-up dialog for the chosen printer; what it accepts shows here.
    void PropertiesBClick();

private:
    void fillPaperSizes(const QPageSize& wanted);
    void printerChanged();

    std::unique_ptr<QPrinter> work_;
};

class TPrinterSetupDialog : public QObject {
    Q_OBJECT
public:
    explicit TPrinterSetupDialog(QObject* parent = nullptr) : QObject(parent) {}
    // Runs the dialog on the program's printer object; true when the user
    // confirmed it (the printer object then has the chosen settings).
    bool Execute(QWidget* owner = nullptr);
};
