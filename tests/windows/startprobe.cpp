// The program's start as tessolan2 makes it, for tests that need it in a
// process of its own (the running-program lock, exit codes): message boxes
// are written to standard output ("BOX: caption | text") and answered with
// their default button, and the main window closes itself after
// TESSOLAN_PROBE_QUIT_MS milliseconds (0: it stays until killed).
// TESSOLAN_PROBE_NO_PRINTER=1 answers the printer check with "none".
#include "engine/jpgdll.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"
#include "twain/twainsession.h"
#include "windows/mainblock.h"
#include "windows/tessolanf.h"
#include "windows/tipf.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    InitSharedTools();
    TwainLogEnabled = false;
    InitDeviceTables();
    InitPictureFormats();
    InitProfileStore();
    TipWindowOpen = false;

    QApplication app(argc, argv);
    win::SetMessageBoxHandler([](const win::MessageBoxCall& call) {
        std::printf("BOX: %s | %s\n", qPrintable(call.caption), qPrintable(call.text));
        std::fflush(stdout);
        return win::DefaultButtonOf(call.flags);
    });
    const int quitMs = qEnvironmentVariableIntValue("TESSOLAN_PROBE_QUIT_MS");
    if (quitMs > 0)
        QTimer::singleShot(quitMs, &app, [] {
            if (TessolanF)
                TessolanF->close();
        });
    QTimer::singleShot(0, &app, [] {
        if (TessolanF) {
            std::printf("WINDOW UP\n");
            std::fflush(stdout);
        }
    });
    TStartChecks checks = SystemStartChecks();
    if (qEnvironmentVariableIntValue("TESSOLAN_PROBE_NO_PRINTER") == 1)
        checks.PrinterInstalled = [] { return false; };
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    return RunMainBlock(app, arguments, checks);
}
