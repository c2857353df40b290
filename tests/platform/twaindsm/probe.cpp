// A process of its own for the Source Manager: "select N" answers the source
// dialog with row N, "default" prints the default source, "bed" prints the
// default source's bed in millimetres, "list" prints every source as
// "product name|SANE name" and then the SANE_CONFIG_DIR SANE was started with.
#include "tests/platform/twaindsm/dsmtesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    dsmtesting::Dsm dsm;
    if (!dsm.loaded() || dsm.dsm(DAT_PARENT, MSG_OPENDSM, &dsm.parent) != TWRC_SUCCESS)
        return 3;
    TW_IDENTITY id{};
    TW_UINT16 rc;
    if (std::strcmp(argv[1], "select") == 0 && argc > 2) {
        const int row = std::atoi(argv[2]);
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("TwainSelectSource") && w->isVisible()) {
                    w->findChild<QListWidget*>(QStringLiteral("SourceList"))->setCurrentRow(row);
                    w->findChild<QAbstractButton*>(QStringLiteral("SelectButton"))->click();
                    timer.stop();
                }
        });
        timer.start(10);
        rc = dsm.dsm(DAT_IDENTITY, MSG_USERSELECT, &id);
    } else if (std::strcmp(argv[1], "list") == 0) {
        for (const TW_IDENTITY& s : dsm.sources())
            std::printf("%s|%s\n", s.ProductName, s.Version.Info);
        const char* dir = std::getenv("SANE_CONFIG_DIR");
        std::printf("SANE_CONFIG_DIR=%s\n", dir ? dir : "");
        return 0;
    } else if (std::strcmp(argv[1], "bed") == 0) {
        if (dsm.dsm(DAT_IDENTITY, MSG_OPENDS, &dsm.src) != TWRC_SUCCESS)
            return 4;
        std::printf("%.0f x %.0f\n", dsm.current(ICAP_PHYSICALWIDTH) * 25.4, dsm.current(ICAP_PHYSICALHEIGHT) * 25.4);
        return 0;
    } else {
        rc = dsm.dsm(DAT_IDENTITY, MSG_GETDEFAULT, &id);
    }
    std::printf("%u %s\n", unsigned(rc), id.ProductName);
    return 0;
}
