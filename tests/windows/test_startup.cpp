// The main block: the two refusals and their order, the running-program
// lock across processes (also after the first was killed), exit codes.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "platform/ui/busygate.h"
#include "platform/win/programend.h"
#include "platform/win/registry.h"
#include "platform/win/regularfile.h"
#include "platform/win/runninglock.h"
#include "platform/win/workfolder.h"
#include "windows/mainblock.h"
#include "windows/lupefrm.h"
#include "windows/tipf.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QToolTip>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using windowtesting::MainWindowTest;

class StartupTest : public MainWindowTest {
protected:
    // A start of the program in its own process, with the test's folders
    // and SANE set-up (inherited through the environment).
    std::unique_ptr<QProcess> start(int quitMs, bool noPrinter = false, bool listLibraries = false)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSOLAN_PROBE_LIBRARIES"),
                   listLibraries ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("TESSOLAN_PROBE_QUIT_MS"), QString::number(quitMs));
        env.insert(QStringLiteral("TESSOLAN_PROBE_NO_PRINTER"), noPrinter ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The probe's own leaks are not this test's subject.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(testsupport::BinDir() + QStringLiteral("/tess_startprobe"), {});
        return p;
    }
    static bool waitForLine(QProcess& p, const QByteArray& line, int ms, QByteArray* output = nullptr)
    {
        QElapsedTimer t;
        t.start();
        QByteArray ownSeen;
        QByteArray& seen = output ? *output : ownSeen;
        while (t.elapsed() < ms) {
            p.waitForReadyRead(100);
            seen += p.readAll();
            if (seen.contains(line))
                return true;
            if (p.state() == QProcess::NotRunning)
                break;
        }
        return false;
    }
    TStartChecks checks(bool printer, bool single)
    {
        return TStartChecks{[printer] { return printer; }, [single] { return single; }};
    }
};

// The job archive's and the Secret Service's libraries (and what they pull
// in) are loaded when a job file or a secret is first used, not for the
// start: a start that has its window up holds neither.
TEST_F(StartupTest, TheWindowComesUpWithoutTheArchiveAndSecretLibraries)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    auto p = start(0, false, true);
    QByteArray output;
    ASSERT_TRUE(waitForLine(*p, "WINDOW UP", 60000, &output)) << output.constData();
    p->kill();
    p->waitForFinished(10000);
    ASSERT_TRUE(output.contains("LIBRARY: ")) << "the probe lists what it holds";
    EXPECT_TRUE(output.contains("libQt6Widgets.so")) << output.constData();
    for (const char* later : {"/libzip.so", "/libsecret-1.so"})
        EXPECT_FALSE(output.contains(later)) << later;
}

TEST_F(StartupTest, WithoutAPrinterTheStartIsRefusedFirst)
{
    boxes->answer(win::IDOK);
    // Refused for the printer even when another copy runs.
    EXPECT_EQ(RunMainBlock(*qApp, {}, checks(false, false)), win::kExitRefused);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, QString::fromUtf8(kNoPrinterText));
    EXPECT_EQ(boxes->shown()[0].caption, QStringLiteral("Tessolan 2000"));
    EXPECT_EQ(boxes->shown()[0].flags, win::MB_OK | win::MB_ICONEXCLAMATION);
    EXPECT_EQ(TessolanF, nullptr) << "no window was made";
}

TEST_F(StartupTest, BesideARunningCopyTheStartIsRefused)
{
    boxes->answer(win::IDOK);
    EXPECT_EQ(RunMainBlock(*qApp, {}, checks(true, false)), win::kExitRefused);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, QString::fromUtf8(kAlreadyRunningText));
}

TEST_F(StartupTest, AStartRunsUntilTheMainWindowClosesAndEndsWithZero)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    // The window's set-up runs the event loop while it talks to the
    // scanner, so look until both windows are there.
    QTimer poll;
    bool sawBoth = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (TessolanF && frmLupe && TessolanF->isVisible()) {
            sawBoth = true;
            EXPECT_FALSE(frmLupe->isVisible()) << "the magnifier waits hidden";
            TessolanF->close();
        }
    });
    poll.start(50);
    EXPECT_EQ(RunMainBlock(*qApp, {}, checks(true, true)), win::kExitOk);
    EXPECT_TRUE(sawBoth);
    EXPECT_EQ(TessolanF, nullptr);
    EXPECT_EQ(frmLupe, nullptr);
}

// The window manager's close button pressed while a command runs (a render
// at start on a loaded machine): the program ends once the command is done.
TEST_F(StartupTest, ACloseDuringACommandEndsTheProgramAfterIt)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    QTimer poll;
    bool asked = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (asked || !TessolanF || !TessolanF->isVisible())
            return;
        asked = true;
        {
            ui::BusyGate::Hold hold = TessolanF->Busy().hold();
            EXPECT_FALSE(TessolanF->close());
            EXPECT_TRUE(TessolanF->isVisible()) << "held back while the command runs";
        }
    });
    poll.start(50);
    QTimer guard;
    guard.setSingleShot(true);
    bool ended = true;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ended = false;
        QCoreApplication::exit(99);
    });
    guard.start(10000);
    RunMainBlock(*qApp, {}, checks(true, true));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(ended) << "the program still ran after the command";
}

// The close button pressed while a hint shows under the mouse.
TEST_F(StartupTest, ACloseWhileAHintShowsEndsTheProgram)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    QTimer poll;
    bool asked = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (asked || !TessolanF || !TessolanF->isVisible())
            return;
        asked = true;
        QToolTip::showText(TessolanF->mapToGlobal(QPoint(60, 60)), QStringLiteral("Kopieren"), TessolanF);
        QTimer::singleShot(200, TessolanF, [] { TessolanF->close(); });
    });
    poll.start(50);
    QTimer guard;
    guard.setSingleShot(true);
    bool ended = true;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ended = false;
        QCoreApplication::exit(99);
    });
    guard.start(10000);
    RunMainBlock(*qApp, {}, checks(true, true));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(ended) << "the program still ran after its window closed";
}

TEST_F(StartupTest, ATipsWindowOpenAtTheEndKeepsItsSwitch)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 0);
    QTimer poll;
    bool ticked = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!TessolanF || !TessolanF->isVisible())
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* tips = qobject_cast<TTipF*>(w);
            if (tips && tips->isVisible() && !ticked) {
                ticked = true;
                tips->KeineAnzeige->setChecked(true);
                tips->move(40, 30);
                // The user quits with the tips still open.
                TessolanF->close();
            }
        }
    });
    poll.start(50);
    EXPECT_EQ(RunMainBlock(*qApp, {}, checks(true, true)), win::kExitOk);
    ASSERT_TRUE(ticked) << "the tips were shown at start";
    EXPECT_EQ(ReadRegInteger(QStringLiteral("Tip_Off")), 1) << "not shown at the next start";
    EXPECT_EQ(ReadRegInteger(QStringLiteral("Tip_Left")), 40);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TTipF*>(w), nullptr) << "no tips window outlives the program";
}

TEST_F(StartupTest, ARefusedStartInsideTheWindowEndsWithItsCode)
{
    for (const char* name : {"TWAIN_32.DLL", "TWAIN.DLL"})
        QFile::remove(folders.windowsFolder() + QLatin1String(name));
    WriteRegInteger(QStringLiteral("NoTreiberDialog"), 0);
    boxes->answer(win::IDOK);
    EXPECT_EQ(RunMainBlock(*qApp, {}, checks(true, true)), win::kExitRefused);
    EXPECT_EQ(TessolanF, nullptr);
}

TEST_F(StartupTest, ASecondProcessIsRefusedUntilTheFirstEndsEvenByKill)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    const auto first = start(0);
    ASSERT_TRUE(waitForLine(*first, "WINDOW UP", 60000)) << first->readAll().toStdString();
    EXPECT_TRUE(win::IsProgramRunning());

    const auto second = start(0);
    ASSERT_TRUE(second->waitForFinished(60000));
    const QByteArray said = second->readAll();
    EXPECT_EQ(second->exitCode(), win::kExitRefused);
    EXPECT_TRUE(said.contains("BOX: Tessolan 2000 | Tessolan 2000 wird bereits ausgeführt!")) << said.toStdString();
    EXPECT_FALSE(said.contains("WINDOW UP"));

    // Killed: the kernel drops the lock with the process.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_FALSE(win::IsProgramRunning());
    const auto third = start(500);
    ASSERT_TRUE(third->waitForFinished(60000));
    const QByteArray thirdSaid = third->readAll();
    EXPECT_TRUE(thirdSaid.contains("WINDOW UP")) << thirdSaid.toStdString();
    EXPECT_EQ(third->exitCode(), win::kExitOk) << thirdSaid.toStdString();
}

// The clean-up of what copies that ended abnormally left behind (scratch
// folders, attachment folders) runs only in the copy that holds the running
// lock, and takes only what no living copy holds: a copy refused beside a
// running one touches nothing, and a folder held by a copy the pid cannot
// see (another PID namespace, another machine on the same home folder)
// stays.
TEST_F(StartupTest, OnlyTheRunningCopyCleansUpAndOnlyWhatNobodyHolds)
{
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    const QString user = folders.userFolder();
    const QString scratch = user + "VX2TEMP/";
    ASSERT_TRUE(QDir().mkpath(scratch + "1-abcdef"));
    ASSERT_TRUE(testsupport::WriteFile(scratch + "1-abcdef/0.BMP", "abandoned"));
    ASSERT_TRUE(QDir().mkpath(user + "mail-abcdef"));
    ASSERT_TRUE(testsupport::WriteFile(user + "mail-abcdef/1.JPG", "abandoned"));
    win::WorkFolder heldScratch, heldMail;
    ASSERT_TRUE(heldScratch.create(scratch, "999999999-"));
    ASSERT_TRUE(heldMail.create(user, "mail-"));
    const QStringList all = {scratch + "1-abcdef", user + "mail-abcdef", heldScratch.path(), heldMail.path()};

    {
        // Another copy runs: this process holds the running lock for it.
        const QByteArray lockPath = QFile::encodeName(win::RunningLockPath());
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const auto refused = start(0);
        ASSERT_TRUE(refused->waitForFinished(60000));
        EXPECT_EQ(refused->exitCode(), win::kExitRefused) << refused->readAll().toStdString();
        ::close(fd);
        for (const QString& f : all)
            EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString() << ": a refused copy cleaned up";
    }

    const auto running = start(500);
    ASSERT_TRUE(running->waitForFinished(60000));
    const QByteArray said = running->readAll();
    EXPECT_EQ(running->exitCode(), win::kExitOk) << said.toStdString();
    EXPECT_TRUE(said.contains("WINDOW UP")) << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(scratch + "1-abcdef"));
    EXPECT_FALSE(QFileInfo::exists(user + "mail-abcdef"));
    EXPECT_TRUE(QFileInfo::exists(heldScratch.path() + "/" + win::WorkFolder::OwnerFileName()));
    EXPECT_TRUE(QFileInfo::exists(heldMail.path() + "/" + win::WorkFolder::OwnerFileName()));
}

// Settings and profile files that are there but no regular file (a FIFO)
// or far too large: the start neither hangs nor fills its memory; the
// program comes up with the defaults and says which file it did not read.
TEST_F(StartupTest, SettingsFilesThatCannotBeReadAreToldAndTheProgramComesUp)
{
    const QString profiles = folders.userFolder() + "PROFILE.INI";
    testsupport::FifoGuard fifo(profiles);
    ASSERT_TRUE(fifo.made());
    const QString settings = win::RegistryKey(win::kProgramKey).filePath();
    QFile::remove(settings);
    QDir().mkpath(QFileInfo(settings).path());
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(win::kMaxSettingsFileBytes + 1));
    }
    const auto p = start(500);
    ASSERT_TRUE(p->waitForFinished(60000));
    const QByteArray said = p->readAll();
    EXPECT_EQ(p->exitCode(), win::kExitOk) << said.toStdString();
    EXPECT_TRUE(said.contains("WINDOW UP")) << said.toStdString();
    EXPECT_FALSE(fifo.releasedAReader()) << "the start waited for a writer";
    for (const auto& [file, why] : {std::pair{profiles, win::ReadRefusal::NotAFile},
                                    std::pair{settings, win::ReadRefusal::TooLarge}}) {
        const QByteArray box = "BOX: Tessolan 2000 | " + win::UnreadFileText(file, why, true).toUtf8();
        EXPECT_EQ(said.count(box), 1) << box.toStdString() << "\n" << said.toStdString();
    }
    EXPECT_EQ(QFileInfo(settings).size(), win::kMaxSettingsFileBytes + 1) << "never written over";
}

TEST_F(StartupTest, AProcessWithoutPrinterEndsWithItsMessageAndANonZeroCode)
{
    const auto p = start(0, true);
    ASSERT_TRUE(p->waitForFinished(60000));
    const QByteArray said = p->readAll();
    EXPECT_EQ(p->exitCode(), win::kExitRefused);
    EXPECT_TRUE(said.contains("Sie haben keinen Druckertreiber installiert!")) << said.toStdString();
    EXPECT_FALSE(win::IsProgramRunning()) << "no lock was taken";
}

}  // namespace
