// tessostart: the tray launcher of Tessolan 2000.
#include "launcher/starterblock.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tessostart"));
    return RunStarter(app);
}
