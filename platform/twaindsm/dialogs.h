// The Source Manager's own windows: the source selection, the progress
// window of a scan, and the data source's dialog built from the SANE option
// descriptors. Each has an objectName, so tests find and answer it.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace twaindsm {

class Source;
struct Credentials;

// objectName "TwainSelectSource"; list "SourceList", buttons "SelectButton"
// and "CancelButton". Modal; the index chosen, nullopt when cancelled.
std::optional<int> RunSelectDialog(QWidget* parent, const std::vector<std::string>& names, int preselected);

// objectName "TwainAuthorize": a driver asks for a name and password for
// resource (a network scanner). Fields "UserName" and "Password", buttons
// "OkButton" and "CancelButton". Modal; nullopt when cancelled.
std::optional<Credentials> RunAuthorizeDialog(QWidget* parent, const std::string& resource);

// objectName "TwainProgress": application-modal while a page is scanned;
// its "CancelButton" calls onCancel once.
class ProgressWindow {
public:
    ProgressWindow(QWidget* parent, std::function<void()> onCancel);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

private:
    QDialog* dialog_;
};

// objectName "TwainSourceUI": one control per SANE option, named "opt_" and
// the option's name; "ScanButton" asks for the transfer, "CloseButton" (or
// closing the window) asks the application to close the source.
QDialog* CreateSourceDialog(Source& source, QWidget* parent);
// Cuts the dialog off its source, which may go before the dialog does.
void DetachSourceDialog(QDialog* dialog);

}  // namespace twaindsm
