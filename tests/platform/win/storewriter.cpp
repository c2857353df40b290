// A second program writing the settings stores, for the side-by-side tests:
//   storewriter settings <prefix> <count>     integers <prefix>0.. in the program key
//   storewriter ini <file> <prefix> <count>   keys <prefix>0.. in the section [Side]
// It waits until the file named by STOREWRITER_GO exists, so that two
// writers start together. The folders come from the environment the test set.
#include "platform/win/inifile.h"
#include "platform/win/registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool settings = argc == 4 && std::strcmp(argv[1], "settings") == 0;
    const bool ini = argc == 5 && std::strcmp(argv[1], "ini") == 0;
    if (!settings && !ini) {
        std::fprintf(stderr, "usage: storewriter settings <prefix> <count> | ini <file> <prefix> <count>\n");
        return 2;
    }
    const QString go = qEnvironmentVariable("STOREWRITER_GO");
    for (int i = 0; i < 3000 && !go.isEmpty() && !QFile::exists(go); ++i)
        QThread::msleep(2);
    const QString prefix = QString::fromLocal8Bit(argv[settings ? 2 : 3]);
    const int count = std::atoi(argv[settings ? 3 : 4]);
    const win::RegistryKey key(win::kProgramKey);
    win::IniFile file(QString::fromLocal8Bit(argv[2]));
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QString::number(i);
        const bool ok = settings ? key.writeInteger(name, i) : file.writeInteger(QStringLiteral("Side"), name, i);
        failed += ok ? 0 : 1;
    }
    if (failed)
        std::fprintf(stderr, "storewriter: %d writes failed\n", failed);
    return failed ? 1 : 0;
}
