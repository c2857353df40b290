// The settings store and the INI stores at sizes far beyond what a user
// makes: reading must cost time linear in the file's size (a read of twice
// the values takes about twice the time), and saving a profile writes the
// file once. Each benchmark builds its file once, outside the timing.
#include "engine/copyoptions.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/rectlist.h"
#include "engine/sharedtools.h"
#include "platform/win/inifile.h"
#include "platform/win/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

// Private folders for the settings file and the per-user files; the bench
// writes to disk, as the program does, so the syncs are counted in.
class Folders {
public:
    Folders()
    {
        if (!root_.isValid())
            throw std::runtime_error("no temporary folder");
        QDir().mkpath(root_.path() + "/config");
        QDir().mkpath(root_.path() + "/user");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root_.path() + "/config"));
        qputenv("TESSOLAN_USER_FOLDER", QFile::encodeName(root_.path() + "/user"));
    }

private:
    QTemporaryDir root_{QDir::currentPath() + "/bench-stores-XXXXXX"};
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the fixture");
}

// One settings key holding n integer values; the value read is the last one.
void BM_SettingsRead(benchmark::State& state)
{
    Folders folders;
    const auto n = static_cast<int>(state.range(0));
    const win::RegistryKey key(win::kProgramKey);
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += "i:Value" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    writeFile(key.filePath(), text);
    const QString last = QStringLiteral("Value%1").arg(n - 1);
    for (auto _ : state) {
        if (key.readInteger(last) != n - 1)
            state.SkipWithError("value not found");
    }
    state.counters["values"] = n;
}
BENCHMARK(BM_SettingsRead)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// A stamp file of n sections, listed as the stamp menu lists them.
void BM_IniSectionList(benchmark::State& state)
{
    Folders folders;
    const auto n = static_cast<int>(state.range(0));
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += "[Stamp " + QByteArray::number(i) + "]\r\nText=x|\r\nFontSize=12\r\n";
    writeFile(StampFilePath(), text);
    for (auto _ : state) {
        const win::IniFile ini(StampFilePath());
        if (ini.readSections().size() != n)
            state.SkipWithError("sections missing");
    }
    state.counters["sections"] = n;
}
BENCHMARK(BM_IniSectionList)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Loading a profile of n original tiles (four keys each, read one by one).
void BM_ProfileLoad(benchmark::State& state)
{
    Folders folders;
    InitSharedTools();
    InitDeviceTables();
    const auto n = static_cast<int>(state.range(0));
    QByteArray text = "[Big]\r\nORECT=" + QByteArray::number(n) + "\r\nOW=100\r\nOH=100\r\n";
    for (int i = 0; i < n; ++i)
        text += "OL" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\nOT" + QByteArray::number(i) + "=" +
                QByteArray::number(i) + "\r\n";
    writeFile(ProfileFilePath(), text);
    for (auto _ : state) {
        TCopyOptions options;
        TRectList original(nullptr), copy(nullptr);
        LoadProfile(QStringLiteral("Big"), options, original, copy);
        if (original.TileCount() != n)
            state.SkipWithError("tiles missing");
    }
    state.counters["tiles"] = n;
}
BENCHMARK(BM_ProfileLoad)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// Saving a profile of n tiles on each side into a file that already holds
// ten such profiles.
void BM_ProfileSave(benchmark::State& state)
{
    Folders folders;
    InitSharedTools();
    InitDeviceTables();
    const auto n = static_cast<int>(state.range(0));
    TRectList original(nullptr), copy(nullptr);
    for (int i = 0; i < n; ++i) {
        original.Tiles.push_back({i * 10, i * 10, i * 10 + 500, i * 10 + 500});
        copy.Tiles.push_back({i * 20, i * 20, i * 20 + 700, i * 20 + 700});
    }
    for (int p = 0; p < 10; ++p)
        if (!SaveProfile(TCopyOptions{}, QStringLiteral("Other %1").arg(p), original, copy))
            throw std::runtime_error("cannot save the fixture");
    for (auto _ : state) {
        if (!SaveProfile(TCopyOptions{}, QStringLiteral("Bench"), original, copy))
            state.SkipWithError("save failed");
    }
    state.counters["tiles"] = 2 * n;
}
BENCHMARK(BM_ProfileSave)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
