// The launcher's main block. See starterblock.h.
#include "launcher/starterblock.h"

#include "launcher/starterfrm.h"
#include "platform/win/msgbox.h"
#include "platform/win/programend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QThread>

// Polls for a tray within a time limit, then either reports its absence in a message box and
// returns the refusal code, or constructs the form and enters the event loop. That loop ends
// through the form's closed signal, because quitting with the last window is switched off.
const char* const kNoNotificationAreaText =
    "Es wurde kein Infobereich der Taskleiste gefunden. Tessolan 2000 Starter braucht ihn für sein Symbol "
    "und wird daher beendet.";

bool WaitForNotificationArea(int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The clock is read only after a failed test, so a waitMs of 0 still gives true when a
        // tray is already there.
        if (waited.elapsed() >= waitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

int RunStarter(QApplication& app, int waitMs)
{
    app.setApplicationDisplayName(QString::fromUtf8(kStarterTitle));
    // The launcher shows no window of its own; closing a message box must
    // not end it.
    app.setQuitOnLastWindowClosed(false);
    if (!WaitForNotificationArea(waitMs)) {
        win::MessageBox(nullptr, QString::fromUtf8(kNoNotificationAreaText), QString::fromUtf8(kStarterCaption),
                        win::MB_OK | win::MB_ICONERROR);
        return win::kExitRefused;
    }
    TfrmStarter form;
    QObject::connect(&form, &TfrmStarter::closed, &app, [] { QCoreApplication::exit(win::kExitOk); });
    return app.exec();
}
