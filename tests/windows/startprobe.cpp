// The program's start as tessolan2 makes it, for tests that need it in a
// process of its own (the running-program lock, exit codes): message boxes
// are written to standard output ("BOX: caption | text") and answered with
// their default button, and the main window closes itself after
// TESSOLAN_PROBE_QUIT_MS milliseconds (0: it stays until killed).
// TESSOLAN_PROBE_NO_PRINTER=1 answers the printer check with "none".
// TESSOLAN_PROBE_LIBRARIES=1 writes, once the window is up, the shared
// libraries the process holds then ("LIBRARY: path", one a line).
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
#include <QFile>
#include <QSet>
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
    // The window's set-up runs the event loop while it talks to the scanner:
    // wait until the window is shown before saying so or closing it.
    const int quitMs = qEnvironmentVariableIntValue("TESSOLAN_PROBE_QUIT_MS");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&watch, quitMs] {
        if (!TessolanF || !TessolanF->isVisible())
            return;
        watch.stop();
        if (qEnvironmentVariableIntValue("TESSOLAN_PROBE_LIBRARIES") == 1) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            QSet<QByteArray> seen;
            if (maps.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : maps.readAll().split('\n')) {
                    const qsizetype at = line.indexOf('/');
                    const QByteArray path = at >= 0 ? line.mid(at) : QByteArray();
                    if (path.contains(".so") && !seen.contains(path)) {
                        seen.insert(path);
                        std::printf("LIBRARY: %s\n", path.constData());
                    }
                }
            }
        }
        std::printf("WINDOW UP\n");
        std::fflush(stdout);
        if (quitMs > 0)
            QTimer::singleShot(quitMs, TessolanF, [] { TessolanF->close(); });
    });
    watch.start(50);
    TStartChecks checks = SystemStartChecks();
    if (qEnvironmentVariableIntValue("TESSOLAN_PROBE_NO_PRINTER") == 1)
        checks.PrinterInstalled = [] { return false; };
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    return RunMainBlock(app, arguments, checks);
}
