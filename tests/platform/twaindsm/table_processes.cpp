// What holds from one run of the program to the next, each run a process of
// its own (twaindsm_probe) with a SANE set-up of the table backend: the
// names of the sources, and where SANE reads its set-up from.
#include "tests/platform/twaindsm/tabletesting.h"

#include "tests/support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dsmtesting;

namespace {

// Runs the probe's "list": "product name|SANE name" lines, then
// "SANE_CONFIG_DIR=...". saneConfigDir null: unset.
QStringList ListSources(const char* saneConfigDir, const QString& workingFolder = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (saneConfigDir) {
        env.insert(QStringLiteral("SANE_CONFIG_DIR"), QString::fromUtf8(saneConfigDir));
    } else {
        env.remove(QStringLiteral("SANE_CONFIG_DIR"));
        // The system's set-up loads every backend of the machine, and some
        // keep memory to the end: not ours to check.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    }
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    p.start(testsupport::BinDir() + QStringLiteral("/twaindsm_probe"), {QStringLiteral("list")});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

// One scanner seen twice (over USB and over the network), then once, then
// under a new USB address: each keeps the name it had, whatever the order of
// SANE's list, so no one takes the other's settings.
TEST(SourceNames, HoldForEachDeviceAcrossRunsWhateverTheListOrder)
{
    testsupport::ScopedFolders folders;  // the settings store the names are kept in
    UseTableBackend();
    QTemporaryDir dir;
    const QByteArray conf = QFile::encodeName(dir.path());
    const QString trace = dir.path() + QStringLiteral("/trace.txt");
    const QString name = QStringLiteral("Lumora Scan 100");
    auto run = [&](const std::vector<TableDevice>& devices) {
        WriteTableSetUp(dir.path(), devices, trace);
        QStringList lines = ListSources(conf.constData());
        lines.removeLast();  // SANE_CONFIG_DIR
        lines.sort();
        return lines;
    };
    auto line = [&](const QString& product, const char* device) {
        return product + QStringLiteral("|tesstable:") + QLatin1String(device);
    };
    const QString second = name + QStringLiteral(" #2"), third = name + QStringLiteral(" #3");

    EXPECT_EQ(run({{"usb-5", "lineart"}, {"net-host", "lineart"}}),
              QStringList({second + "|tesstable:usb-5", line(name, "net-host")}));
    // The network scanner listed first: nothing changes.
    EXPECT_EQ(run({{"net-host", "lineart"}, {"usb-5", "lineart"}}),
              QStringList({second + "|tesstable:usb-5", line(name, "net-host")}));
    // The USB cable pulled: the network scanner stays what it was.
    EXPECT_EQ(run({{"net-host", "lineart"}}), QStringList({line(name, "net-host")}));
    EXPECT_EQ(run({{"usb-5", "lineart"}}), QStringList({second + "|tesstable:usb-5"}));
    // Plugged in elsewhere, the USB scanner gets a new SANE name, and the
    // free name of the old one; the network scanner keeps its own.
    EXPECT_EQ(run({{"usb-9", "lineart"}, {"net-host", "lineart"}}),
              QStringList({second + "|tesstable:usb-9", line(name, "net-host")}));
    EXPECT_EQ(run({{"usb-9", "lineart"}, {"usb-5", "lineart"}, {"net-host", "lineart"}}),
              QStringList({second + "|tesstable:usb-9", third + "|tesstable:usb-5", line(name, "net-host")}));
}

// A folder holding SANE files (dll.conf, a backend's .conf) must not choose
// the scanners of a program started in it: with SANE_CONFIG_DIR unset the
// Source Manager points SANE at the system's folder. A set SANE_CONFIG_DIR
// (as ./run sets it for the built-in test scanner) is kept.
TEST(SaneSetUp, AFolderTheProgramStartsInChoosesNoScanner)
{
    testsupport::ScopedFolders folders;
    UseTableBackend();
    QTemporaryDir planted;
    WriteTableSetUp(planted.path(), {{"planted", "lineart"}}, planted.path() + QStringLiteral("/trace.txt"));

    const QStringList fromHere = ListSources(nullptr, planted.path());
    ASSERT_FALSE(fromHere.isEmpty());
    EXPECT_EQ(fromHere.last(), QStringLiteral("SANE_CONFIG_DIR=/etc/sane.d"));
    EXPECT_TRUE(fromHere.filter(QStringLiteral("planted")).isEmpty()) << fromHere.join(u'\n').toStdString();

    const QByteArray chosen = QFile::encodeName(planted.path());
    const QStringList asChosen = ListSources(chosen.constData(), QDir::tempPath());
    EXPECT_EQ(asChosen.filter(QStringLiteral("planted")), QStringList({QStringLiteral("Lumora Scan 100|tesstable:planted")}));
    EXPECT_EQ(asChosen.last(), QStringLiteral("SANE_CONFIG_DIR=") + planted.path());
}

// Backends that read on a thread of their own cancel it asynchronously the
// moment its last byte is read. The C library loads its unwinder under the
// dynamic loader's lock the first time a thread ends through pthread_exit or
// is cancelled; a cancel landing then kills the thread with the lock held and
// hangs the program at its next library load or at its exit. The Source
// Manager has the unwinder loaded before SANE loads any backend, so no backend
// thread is ever the first to load it. The loader's own account of the
// process (LD_DEBUG) shows the order.
TEST(SaneSetUp, TheUnwinderIsLoadedBeforeAnyBackendIs)
{
    testsupport::ScopedFolders folders;
    UseTableBackend();
    QTemporaryDir setUp;
    WriteTableSetUp(setUp.path(), {{"first", "lineart"}}, setUp.path() + QStringLiteral("/trace.txt"));
    QTemporaryDir account;

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), setUp.path());
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("symbols"));
    env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), account.filePath(QStringLiteral("loader")));
    p.setProcessEnvironment(env);
    p.start(testsupport::BinDir() + QStringLiteral("/twaindsm_probe"), {QStringLiteral("list")});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    ASSERT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("tesstable:first")));

    // One file per process: the probe's (its pid is the suffix).
    const QStringList files = QDir(account.path()).entryList({QStringLiteral("loader.*")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    QFile file(account.filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qint64 line = 0;
    qint64 unwinderAt = -1;
    qint64 backendAt = -1;
    while (!file.atEnd() && (unwinderAt < 0 || backendAt < 0)) {
        const QByteArray text = file.readLine();
        ++line;
        if (unwinderAt < 0 && text.contains("symbol=_Unwind_ForcedUnwind;") && text.contains("libgcc_s"))
            unwinderAt = line;
        if (backendAt < 0 && text.contains("/libsane-tesstable.so"))
            backendAt = line;
    }
    ASSERT_GT(backendAt, 0) << "the backend was never loaded";
    ASSERT_GT(unwinderAt, 0) << "the unwinder was never loaded";
    EXPECT_LT(unwinderAt, backendAt);
}
