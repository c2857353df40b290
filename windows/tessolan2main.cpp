// tessolan2: the initialisations that set the process-wide values, then the
// main block.
#include "engine/jpgdll.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "twain/twainsession.h"
#include "windows/mainblock.h"
#include "windows/tipf.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    InitSharedTools();
    TwainLogEnabled = false;
    InitDeviceTables();
    InitPictureFormats();
    InitProfileStore();
    TipWindowOpen = false;

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tessolan 2000"));
    QStringList arguments = QApplication::arguments();
    // The first entry is the program path, so RunMainBlock gets just what the user passed:
    // "tessolan2 QUICKSTART" leaves one entry, "QUICKSTART". The test is needed because
    // removeFirst must not be called on an empty list.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    return RunMainBlock(app, arguments, SystemStartChecks());
}
