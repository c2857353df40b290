// The program's main block: the refusals before anything is built (no
// printer, the program already running), then the main window and the
// magnifier, and the event loop until the main window closes.
#pragma once

#include <QStringList>

#include <functional>

class QApplication;

// What the main block asks of the machine; tests give their own answers.
struct TStartChecks {
    std::function<bool()> PrinterInstalled;
    std::function<bool()> ClaimSingleInstance;
};
// The real answers: a CUPS queue exists; the running-program lock was taken
// (and, under it, the working folders that copies which ended abnormally
// left behind were removed).
TStartChecks SystemStartChecks();

// Checks, then runs the program; returns the exit code: 0 after the main
// window closed, win::kExitRefused after a refusal.
int RunMainBlock(QApplication& app, const QStringList& arguments, const TStartChecks& checks);

// The two refusals, as shown.
extern const char* const kNoPrinterText;
extern const char* const kAlreadyRunningText;
