// Two programs writing one settings store at once (two copies of the
// program, or the program and the tray launcher): every value either of them
// wrote is there afterwards. The writers are real processes.
#include "platform/win/inifile.h"
#include "platform/win/registry.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each writer uses its own prefix, so no key is written by both, and a missing value can only be a
// lost one.
constexpr int kValuesEach = 300;

// Starts both writers, lets them go at once and waits for them.
void runSideBySide(const QString& goFile, const std::vector<QStringList>& arguments)
{
    // A QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> writers;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The writers learn from their environment which file gives the start signal. It is made only
    // once both are running, so that their writes overlap.
    env.insert(QStringLiteral("STOREWRITER_GO"), goFile);
    for (const QStringList& args : arguments) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(testsupport::BinDir() + QStringLiteral("/storewriter"), args);
        ASSERT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        writers.push_back(std::move(p));
    }
    ASSERT_TRUE(testsupport::WriteFile(goFile, "go"));
    for (auto& p : writers) {
        // Four minutes at most for each writer, in milliseconds.
        ASSERT_TRUE(p->waitForFinished(240000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
}

}  // namespace

TEST(SideBySide, SettingsWrittenByTwoProgramsAtOnceAreAllKept)
{
    testsupport::ScopedFolders folders;
    runSideBySide(folders.userFolder() + "go",
                  {{"settings", "A", QString::number(kValuesEach)}, {"settings", "B", QString::number(kValuesEach)}});
    const win::RegistryKey key(win::kProgramKey);
    // A value counts only if it is the number in its own key, so A17 must hold 17. A missing key
    // gives an empty optional, which equals no number.
    int kept = 0;
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < kValuesEach; ++i)
            kept += key.readInteger(QString::fromLatin1(prefix) + QString::number(i)) == i ? 1 : 0;
    EXPECT_EQ(kept, 2 * kValuesEach);
}

TEST(SideBySide, IniKeysWrittenByTwoProgramsAtOnceAreAllKept)
{
    testsupport::ScopedFolders folders;
    const QString file = folders.userFolder() + "PROFILE.INI";
    runSideBySide(folders.userFolder() + "go", {{"ini", file, "A", QString::number(kValuesEach)},
                                                {"ini", file, "B", QString::number(kValuesEach)}});
    // The fallback of -1 matches no i, as they start at 0; a lost key is therefore not counted.
    const win::IniFile ini(file);
    int kept = 0;
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < kValuesEach; ++i)
            kept += ini.readInteger("Side", QString::fromLatin1(prefix) + QString::number(i), -1) == i ? 1 : 0;
    EXPECT_EQ(kept, 2 * kValuesEach);
}

TEST(SideBySide, ALockLeftByAWriterThatDiedIsTakenOver)
{
    testsupport::ScopedFolders folders;
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(gone.waitForStarted(10000));
    // The pid has to be taken while the process runs; QProcess no longer gives it after the end.
    const qint64 pid = gone.processId();
    gone.kill();
    // Waiting also collects the ended child. Until then its pid would still exist as a zombie.
    ASSERT_TRUE(gone.waitForFinished(10000));
    // The lock names this very machine, because a pid can be looked up only where its process ran.
    const QByteArray lock = QByteArray::number(pid) + "\nstorewriter\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    const win::RegistryKey key(win::kProgramKey);
    const QString ini = folders.userFolder() + "PROFILE.INI";
    ASSERT_TRUE(testsupport::WriteFile(key.filePath() + ".lock", lock));
    ASSERT_TRUE(testsupport::WriteFile(ini + ".lock", lock));
    EXPECT_TRUE(key.writeInteger("x", 1));
    EXPECT_TRUE(win::IniFile(ini).writeInteger("Actual", "x", 1));
    // The locks are not only taken over but also removed after the write.
    EXPECT_FALSE(QFile::exists(key.filePath() + ".lock"));
    EXPECT_FALSE(QFile::exists(ini + ".lock"));
}
