// The program's main block: the initialisations that set the process-wide
// values, then the application.
#include "engine/jobfile.h"
#include "engine/jpgdll.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    InitSharedTools();
    InitDeviceTables();
    InitPictureFormats();
    InitProfileStore();
    // This copy's scratch folder; making it clears those of copies that ended
    // without removing theirs.
    JobScratchFolder();

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tessolan 2000"));

    const QString notYet =
        QStringLiteral("Tessolan 2000: settings, paper formats, picture formats and %1 stored profiles are set up "
                       "(unit: %2). The copy engine, the scanner layer and the TIFF library are built, "
                       "but the program's windows are not there yet.")
            .arg(ProfileNames.size())
            .arg(MeasurementUnit == 1 ? QStringLiteral("inches") : QStringLiteral("centimetres"));
    std::fprintf(stderr, "%s\n", qPrintable(notYet));
    win::MessageBox(nullptr, notYet, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONINFORMATION);
    return 0;
}
