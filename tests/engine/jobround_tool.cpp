// Helper of the side-by-side test: saves a job file and loads it back, round
// after round, as a second copy of the program would, and prints how many
// rounds failed. Arguments: the rounds, and a tag that makes the job file,
// its text and its picture this copy's own.
#include "engine/jobfile.h"
#include "engine/sharedtools.h"
#include "platform/win/dib.h"
#include "platform/win/folders.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <rounds> <tag>\n", argv[0]);
        return 2;
    }
    InitSharedTools();
    InitDeviceTables();
    const int rounds = std::atoi(argv[1]);
    const QString tag = QString::fromLatin1(argv[2]);
    const auto shade = static_cast<std::uint8_t>(argv[2][0]);

    TJobToSave job;
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    TOverlayObject text;
    text.Kind = okText;
    text.Rect = {0, 0, 500, 500};
    text.Lines = {tag};
    job.Objects = {text};
    const TDibHandle picture = dib::Allocate(40, 30, 24, 11811, 11811);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(picture));
    std::memset(p + 40, shade, 120 * 30);
    GlobalUnlock(picture);
    job.Pictures = {{picture, TDIBSettings{}}};

    const QString file = win::UserFolderPath() + tag + QStringLiteral(".VXZ");
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
        TLoadedJob loaded;
        if (!SaveJobFile(file, pfBmp, job).ok || !LoadJobFile(file, 0, loaded).ok || loaded.Objects.size() != 1 ||
            loaded.Objects[0].Lines != QStringList{tag} || loaded.Pictures.size() != 1 ||
            !loaded.Pictures[0]->SourceDib) {
            ++failed;
            continue;
        }
        const auto* back = static_cast<const std::uint8_t*>(GlobalLock(loaded.Pictures[0]->SourceDib));
        if (back[40] != shade || back[40 + 120 * 30 - 1] != shade)
            ++failed;
        GlobalUnlock(loaded.Pictures[0]->SourceDib);
    }
    GlobalFree(picture);
    std::printf("%d of %d rounds failed\n", failed, rounds);
    return 0;
}
