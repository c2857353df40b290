// The program's main block: the initialisations that set the process-wide
// values, then the application.
#include "engine/jpgdll.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    InitSharedTools();
    InitDeviceTables();
    InitPictureFormats();

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tessolan 2000"));

    const QString notYet = QStringLiteral(
        "Tessolan 2000: the shared tools, paper formats and colour presets are set up "
        "(%1 paper formats, unit: %2). The windows of the program are not there yet.")
                               .arg(PaperFormats.size())
                               .arg(MeasurementUnit == 1 ? QStringLiteral("inches") : QStringLiteral("centimetres"));
    std::fprintf(stderr, "%s\n", qPrintable(notYet));
    win::MessageBox(nullptr, notYet, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONINFORMATION);
    return 0;
}
