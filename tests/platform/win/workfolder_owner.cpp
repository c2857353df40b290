// A copy of the program that ends abnormally with its working folder in use:
// makes a working folder in the folder given, puts a picture in it, prints
// its path and ends at once, without any clean-up of its own, as a crash or
// a kill would.
#include "platform/win/workfolder.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    static win::WorkFolder folder;
    if (!folder.create(QFile::decodeName(argv[1]), QStringLiteral("%1-").arg(::getpid())))
        return 1;
    QFile picture(folder.path() + QStringLiteral("0.BMP"));
    if (!picture.open(QIODevice::WriteOnly) || picture.write("picture") != 7)
        return 1;
    picture.close();
    std::printf("%s\n", QFile::encodeName(folder.path().chopped(1)).constData());
    std::fflush(stdout);
    ::_exit(0);
}
