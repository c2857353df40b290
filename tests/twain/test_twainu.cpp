// The TWAIN driver update dialog: the copy with date and attributes, the
// backup and replacement of the four system files in the folders that stand
// for the Windows and program folders, and the dialog's buttons.
#include "twain/twainu.h"

#include "platform/ui/modal.h"
#include "platform/win/fileversion.h"
#include "tests/support/testsupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// 1 March 1998, 12:00 UTC: a date the copies must keep.
constexpr time_t kOldDate = 888753600;

// Each byte mixes its index times 7 with a step that grows by one every 251 bytes, so later blocks
// do not repeat the first. Byte 0 is 0, while byte 4096 is (28672 + 16) & 0xFF = 16: a block
// copied twice, dropped or swapped shows up in the comparison. Size 0 gives an empty array.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Sets access and modification time alike, with no fraction of a second, so dateOf() can compare
// whole seconds. ASSERT_EQ needs a void function and returns from this helper alone; the calling
// test carries on after a failure.
void setDate(const QString& path, time_t when)
{
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Returns -1 when the file cannot be examined, which matches none of the dates used here, so a
// missing copy fails the comparison.
time_t dateOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mtim.tv_sec;
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a regular file of mode 0640 compares equal to 0640.
    return st.st_mode & 07777;
}

// Files of the folder that are not the ones named: leftovers of a copy.
QStringList strangers(const QString& folder, const QStringList& known)
{
    // Hidden and system entries are listed too, so a temporary file with a leading dot is found.
    // Folders are left out, and a known name that is missing is not reported.
    QStringList found;
    for (const QString& name :
         QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!known.contains(name))
            found.append(name);
    return found;
}

// The focus chain is a ring that also holds labels and other widgets without tab focus; these are
// skipped. Coming back to w ends the walk, and nullptr then means that no other widget takes the
// Tab key.
QWidget* nextTabStop(QWidget* w)
{
    for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain())
        if (next->focusPolicy() & Qt::TabFocus)
            return next;
    return nullptr;
}

TEST(CopyFileKeepDate, CopiesEverySizeWithDateAndPermissions)
{
    QTemporaryDir dir;
    // Around the 4096-byte block: a block exactly full is followed by an
    // empty read that ends the loop.
    for (const qsizetype size : {0, 1, 4095, 4096, 4097, 8192, 10000}) {
        SCOPED_TRACE(size);
        const QString source = dir.filePath(QStringLiteral("source%1").arg(size));
        const QString target = dir.filePath(QStringLiteral("target%1").arg(size));
        ASSERT_TRUE(testsupport::WriteFile(source, pattern(size)));
        // With the usual umask of 022 a new file gets 0644, and temporary files commonly get 0600.
        // Finding 0640 on the target therefore shows that the mode came from the source.
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
        // The date has to be set after the content, because writing moves the modification time to
        // the present.
        setDate(source, kOldDate);
        EXPECT_EQ(CopyFileKeepDate(source, target), kCopyDone);
        EXPECT_EQ(testsupport::ReadFile(target), pattern(size));
        EXPECT_EQ(dateOf(target), kOldDate);
        EXPECT_EQ(modeOf(target), 0640u);
    }
}

TEST(CopyFileKeepDate, ReplacesAnExistingTargetWhole)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("new"));
    const QString target = dir.filePath(QStringLiteral("old"));
    ASSERT_TRUE(testsupport::WriteFile(source, "short"));
    // The old target is much longer than the new content, 9000 bytes against 5. Overwriting it in
    // place without cutting it off would leave 8995 old bytes behind.
    ASSERT_TRUE(testsupport::WriteFile(target, pattern(9000)));
    EXPECT_EQ(CopyFileKeepDate(source, target), kCopyDone);
    EXPECT_EQ(testsupport::ReadFile(target), QByteArray("short"));
    EXPECT_EQ(strangers(dir.path(), {QStringLiteral("new"), QStringLiteral("old")}), QStringList());
}

TEST(CopyFileKeepDate, FailuresLeaveTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString readOnly = dir.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(testsupport::WriteFile(source, pattern(5000)));
    ASSERT_TRUE(testsupport::WriteFile(target, "the system file"));
    ASSERT_TRUE(testsupport::WriteFile(readOnly, "protected"));
    // POSIX lets a file be replaced by renaming if its folder is writable, whatever the mode of
    // the file itself. The folder stays writable here, so the refusal must come from the target's
    // own mode.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    // Serves once as target and once as source. It need not be among the known names below, since
    // strangers() lists files and no folders.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    struct Case {
        const char* what;
        QString source;
        QString target;
        int result;
    };
    // The last row expects a read failure and not an unreadable source: POSIX allows a folder to
    // be opened for reading, and it is read() that fails.
    const Case cases[] = {
        {"missing source", dir.filePath(QStringLiteral("missing")), target, kCopySourceUnreadable},
        {"read-only target", source, readOnly, kCopyTargetNotCreated},
        {"target folder missing", source, dir.filePath(QStringLiteral("nowhere/target")), kCopyTargetNotCreated},
        {"target is a folder", source, dir.filePath(QStringLiteral("folder")), kCopyTargetNotCreated},
        {"source is a folder", dir.filePath(QStringLiteral("folder")), target, kCopyReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CopyFileKeepDate(c.source, c.target), c.result);
        // Both files are checked in every round, also when the case does not name them, so damage
        // done by one row is reported under that row's trace.
        EXPECT_EQ(testsupport::ReadFile(target), QByteArray("the system file"));
        EXPECT_EQ(testsupport::ReadFile(readOnly), QByteArray("protected"));
        EXPECT_EQ(strangers(dir.path(), {QStringLiteral("source"), QStringLiteral("target"), QStringLiteral("readonly")}),
                  QStringList());
    }
}

TEST(CopyFileKeepDate, AWriteThatStopsShortKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(testsupport::WriteFile(source, pattern(20000)));
    ASSERT_TRUE(testsupport::WriteFile(target, "the system file"));

    // A file size limit makes the disk "full" after 6000 bytes.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // write() fail with EFBIG instead, so this must happen before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // With 4096-byte blocks the limit falls inside the second one: 4096 bytes fit, then 1904 more.
    // Just the soft limit is lowered, as an ordinary process may raise that again up to the hard
    // limit.
    small.rlim_cur = 6000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the handler are restored. Both apply to
    // the whole process, so an early return or test output written to a file would otherwise run
    // under the 6000-byte limit.
    const int result = CopyFileKeepDate(source, target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, kCopyWriteShort);
    EXPECT_EQ(testsupport::ReadFile(target), QByteArray("the system file"));
    EXPECT_EQ(strangers(dir.path(), {QStringLiteral("source"), QStringLiteral("target")}), QStringList());
}

// The Windows folder with outdated system files, and the program folder with
// the two replacement sets.
class DriverUpdate : public ::testing::Test {
protected:
    // Can be run again within a test: files are rewritten, mkpath() accepts folders that exist,
    // and the version variable is cleared. It does not remove the backup folder "TWAIN ALT".
    void SetUp() override
    {
        ::unsetenv("TESSOLAN_WINDOWS_VERSION");
        for (const char* name : kTwainSystemFiles)
            ASSERT_TRUE(testsupport::WriteFile(windows(name), original(name)));
        for (const char* line : {"95", "98"}) {
            ASSERT_TRUE(QDir().mkpath(folders_.programFolder() + QStringLiteral("TWAIN DRV/") + QLatin1String(line)));
            for (const char* name : kTwainSystemFiles) {
                const QString path = drv(line, name);
                ASSERT_TRUE(testsupport::WriteFile(path, replacement(line, name)));
                setDate(path, kOldDate);
            }
        }
    }
    // The environment belongs to the process, so a version set by one test would otherwise reach
    // the tests after it.
    void TearDown() override { ::unsetenv("TESSOLAN_WINDOWS_VERSION"); }

    // The name is appended without a slash, so the folder string must already end in one. The same
    // holds for the program folder in the helpers below.
    QString windows(const char* name) const { return folders_.windowsFolder() + QLatin1String(name); }
    QString backup(const char* name) const
    {
        return folders_.programFolder() + QStringLiteral("TWAIN ALT/") + QLatin1String(name);
    }
    QString drv(const char* line, const char* name) const
    {
        return folders_.programFolder() + QStringLiteral("TWAIN DRV/") + QLatin1String(line) + u'/' + QLatin1String(name);
    }
    static QByteArray original(const char* name)
    {
        // The version macro has to expand to a string literal, since it is joined to the " "
        // before it at compile time. The name in the text tells the four files apart.
        return QByteArray("old ") + name + " " TESS_FILE_VERSION_TEXT(1, 5, 0, 0);
    }
    static QByteArray replacement(const char* line, const char* name)
    {
        // Carries the line as well as the name, for example "new 95 TWAIN.DLL", so a file taken
        // from the wrong set or stored under the wrong name is noticed.
        return QByteArray("new ") + line + " " + name + " " TESS_FILE_VERSION_TEXT(1, 6, 0, 3);
    }
    QByteArray content(const char* name) const { return testsupport::ReadFile(windows(name)); }

    testsupport::ScopedFolders folders_;
};

TEST_F(DriverUpdate, ReplacesAllFourFromTheLineOfTheSystem)
{
    struct Case {
        const char* version;  // nullptr: the system we stand in for
        const char* line;
    };
    // Of these versions 4.10 alone selects the 98 set; 4.0, the later 5.1 and the default all
    // select 95.
    for (const Case c : {Case{nullptr, "95"}, Case{"4.10", "98"}, Case{"4.0", "95"}, Case{"5.1", "95"}}) {
        SCOPED_TRACE(c.version ? c.version : "default");
        // The framework runs SetUp() once per test, not per round. This call brings back the
        // outdated files the previous round replaced, and it must come before setenv() because it
        // clears the variable.
        SetUp();
        // Without this, a backup from the previous round would satisfy the check below even if the
        // current round made none.
        QDir(folders_.programFolder() + QStringLiteral("TWAIN ALT")).removeRecursively();
        if (c.version)
            ::setenv("TESSOLAN_WINDOWS_VERSION", c.version, 1);
        EXPECT_EQ(ReplaceTwainSystemFiles(), std::optional<bool>(true));
        for (const char* name : kTwainSystemFiles) {
            EXPECT_EQ(content(name), replacement(c.line, name)) << name;
            EXPECT_EQ(dateOf(windows(name)), kOldDate) << name;
            EXPECT_EQ(testsupport::ReadFile(backup(name)), original(name)) << name;
        }
        const std::optional<win::FileVersion> v = win::ReadFileVersion(windows("TWAIN_32.DLL"));
        ASSERT_TRUE(v);
        // The upper half holds major and minor version, one 16-bit word each: 1.6 gives
        // 0x00010006, where the outdated 1.5 would give 0x00010005. The lower half holds 0 and 3,
        // hence 3.
        EXPECT_EQ(v->ms, 0x00010006u);
        EXPECT_EQ(v->ls, 3u);
    }
}

TEST_F(DriverUpdate, ASecondRunKeepsTheOriginalsInTheBackup)
{
    ASSERT_EQ(ReplaceTwainSystemFiles(), std::optional<bool>(true));
    // At this point the Windows folder already holds the replacements. A backup that overwrote the
    // first one would store "new 95 ..." and lose the originals.
    ASSERT_EQ(ReplaceTwainSystemFiles(), std::optional<bool>(true));
    for (const char* name : kTwainSystemFiles)
        EXPECT_EQ(testsupport::ReadFile(backup(name)), original(name)) << name;
}

TEST_F(DriverUpdate, MissingSystemFilesAreNotBackedUpButStillReplaced)
{
    ASSERT_TRUE(QFile::remove(windows("TWAIN.DLL")));
    ASSERT_TRUE(QFile::remove(windows("TWUNK_16.EXE")));
    // A missing system file does not count as a failure: the result is still true, and the file is
    // there afterwards.
    EXPECT_EQ(ReplaceTwainSystemFiles(), std::optional<bool>(true));
    EXPECT_FALSE(QFileInfo::exists(backup("TWAIN.DLL")));
    EXPECT_FALSE(QFileInfo::exists(backup("TWUNK_16.EXE")));
    EXPECT_EQ(testsupport::ReadFile(backup("TWAIN_32.DLL")), original("TWAIN_32.DLL"));
    EXPECT_EQ(content("TWAIN.DLL"), replacement("95", "TWAIN.DLL"));
    EXPECT_EQ(content("TWUNK_16.EXE"), replacement("95", "TWUNK_16.EXE"));
}

TEST_F(DriverUpdate, NoVersionDoesNothing)
{
    ::setenv("TESSOLAN_WINDOWS_VERSION", "unknown", 1);
    // An empty result stands apart from false: nothing was attempted, so not even the backup
    // folder is created.
    EXPECT_EQ(ReplaceTwainSystemFiles(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folders_.programFolder() + QStringLiteral("TWAIN ALT")));
    for (const char* name : kTwainSystemFiles)
        EXPECT_EQ(content(name), original(name));
}

TEST_F(DriverUpdate, AMissingDriverFolderChangesNothing)
{
    ASSERT_TRUE(QDir(folders_.programFolder() + QStringLiteral("TWAIN DRV")).removeRecursively());
    EXPECT_EQ(ReplaceTwainSystemFiles(), std::optional<bool>(false));
    for (const char* name : kTwainSystemFiles)
        EXPECT_EQ(content(name), original(name));
    // Also rules out half-made copies left beside the four files.
    EXPECT_EQ(strangers(folders_.windowsFolder(), {"TWAIN.DLL", "TWAIN_32.DLL", "TWUNK_16.EXE", "TWUNK_32.EXE"}),
              QStringList());
}

TEST_F(DriverUpdate, AReadOnlySourceManagerStopsAfterTheFirstFile)
{
    // The files are replaced in a fixed order, with TWAIN.DLL ahead of TWAIN_32.DLL. The failure
    // at the second ends the run without undoing the first, which is why the folder holds one new
    // and three old files below.
    ASSERT_EQ(::chmod(QFile::encodeName(windows("TWAIN_32.DLL")).constData(), 0444), 0);
    EXPECT_EQ(ReplaceTwainSystemFiles(), std::optional<bool>(false));
    EXPECT_EQ(content("TWAIN.DLL"), replacement("95", "TWAIN.DLL"));
    EXPECT_EQ(content("TWAIN_32.DLL"), original("TWAIN_32.DLL"));
    EXPECT_EQ(content("TWUNK_32.EXE"), original("TWUNK_32.EXE"));
    EXPECT_EQ(content("TWUNK_16.EXE"), original("TWUNK_16.EXE"));
}

TEST_F(DriverUpdate, TheShippedDistributionPassesTheVersionCheck)
{
    // What the build lays out beside the program.
    const QString bin = testsupport::BinDir() + u'/';
    // These paths lie in the build's output and not in the fixture's private folders, so the
    // versions read are those of the built files and not of the texts SetUp() writes.
    for (const QString& path :
         {bin + QStringLiteral("system/TWAIN.DLL"), bin + QStringLiteral("system/TWAIN_32.DLL"),
          bin + QStringLiteral("TWAIN DRV/95/TWAIN.DLL"), bin + QStringLiteral("TWAIN DRV/95/TWAIN_32.DLL"),
          bin + QStringLiteral("TWAIN DRV/98/TWAIN.DLL"), bin + QStringLiteral("TWAIN DRV/98/TWAIN_32.DLL"),
          bin + QStringLiteral("TWAIN DRV/95/TWUNK_16.EXE"), bin + QStringLiteral("TWAIN DRV/98/TWUNK_32.EXE")}) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<win::FileVersion> v = win::ReadFileVersion(path);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->ms, 0x00010006u);
        EXPECT_EQ(v->ls, 3u);
    }
}

TEST_F(DriverUpdate, DialogLayoutAndTexts)
{
    TTwainF dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("TwainF"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("TWAIN - Versionhinweis"));
    // Lower bounds, so a form that comes out larger still passes.
    EXPECT_GE(dialog.width(), 451);
    EXPECT_GE(dialog.height(), 342);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.Info2->text(),
              QStringLiteral("Wir empfehlen unbedingt die Treiber durch die neuste Version zu ersetzen! Bei Tessolan "
                             "2000 werden neuere Treiber mitgeliefert. Drücken Sie den Schalter \"Treiber "
                             "aktualisieren\" um die neuste Version der Treiber in Ihr Windows-Verzeichnis zu "
                             "kopieren."));
    EXPECT_TRUE(dialog.Info1->text().contains(QStringLiteral("entwickelt und  getestet")));
    EXPECT_EQ(dialog.TreiberUpdateB->parentWidget(), dialog.BeachtenG);
    EXPECT_EQ(dialog.OKB->parentWidget(), &dialog);
    // The three checks close the ring: update button, OK, check box and back. An additional tab
    // stop anywhere in it would break one of them.
    EXPECT_EQ(nextTabStop(dialog.TreiberUpdateB), dialog.OKB);
    EXPECT_EQ(nextTabStop(dialog.OKB), dialog.KeineMeldungC);
    EXPECT_EQ(nextTabStop(dialog.KeineMeldungC), dialog.TreiberUpdateB);
    EXPECT_FALSE(dialog.KeineMeldungC->isChecked());
    EXPECT_FALSE(dialog.DontShowAgain);
}

TEST_F(DriverUpdate, DialogTranslatesItselfWhenCreated)
{
    int calls = 0;
    // The callback must run during construction and after the buttons exist, because it sets the
    // text of OKB. One call is expected by the time the constructor returns.
    TTwainF dialog(nullptr, [&](QWidget* form) {
        ++calls;
        EXPECT_EQ(form->objectName(), QStringLiteral("TwainF"));
        static_cast<TTwainF*>(form)->OKB->setText(QStringLiteral("&OK (en)"));
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dialog.OKB->text(), QStringLiteral("&OK (en)"));
}

TEST_F(DriverUpdate, OkTakesTheCheckBox)
{
    for (const bool checked : {false, true}) {
        TTwainF dialog;
        // The handler acts as the user while ShowModal() runs, so it has to be installed first.
        ui::ScopedDialogHandler seam([&](QDialog&) {
            dialog.KeineMeldungC->setChecked(checked);
            // Escape normally rejects a QDialog. This one must stay open, so that it is left
            // through its buttons and the check box is taken over.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            EXPECT_TRUE(dialog.isVisible());
            dialog.OKB->click();
        });
        EXPECT_EQ(ui::ShowModal(dialog), QDialog::Accepted);
        EXPECT_EQ(dialog.DontShowAgain, checked);
    }
}

TEST_F(DriverUpdate, UpdateButtonReportsAndCloses)
{
    struct Case {
        const char* what;
        bool removeDrivers;
        QString text;
    };
    // The order matters: the second row deletes the driver folder and nothing restores it between
    // rounds, so the successful case has to come first.
    const Case cases[] = {
        {"replaced", false, QStringLiteral("Die Treiber wurden erfolgreich ersetzt!")},
        {"no drivers", true,
         QStringLiteral("Die TWAIN-Dateien konnten nicht automatisch ersetzt werden! Bitte kopieren Sie die vier "
                        "Dateien aus dem Verzeichnis \"") +
             folders_.programFolder() +
             QStringLiteral("TWAIN DRV\" manuell in das Windowsverzeichnis. Falls Sie die Einstellung "
                            "\"Systemdateien ausblenden\" aktiviert haben, werden Ihnen nur 2 Dateien angezeigt. "
                            "Aktivieren Sie dann im Explorer über \"Ansicht - Ordneroptionen - Ansicht - Versteckte "
                            "Dateien\" die Option \"Alle Dateien anzeigen\".")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.removeDrivers)
            QDir(folders_.programFolder() + QStringLiteral("TWAIN DRV")).removeRecursively();
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        TTwainF dialog;
        ui::ScopedDialogHandler seam([&](QDialog&) {
            // The box is ticked on purpose: closing through the update button must leave
            // DontShowAgain false, unlike closing through OK.
            dialog.KeineMeldungC->setChecked(true);
            dialog.TreiberUpdateB->click();
        });
        ui::ShowModal(dialog);
        EXPECT_FALSE(ui::LastDialogLeftOpen());
        EXPECT_FALSE(dialog.DontShowAgain);
        // Must be an ASSERT, as the lines below index the first box and would read past the end of
        // an empty list.
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, c.text);
        EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Tessolan 2000"));
        EXPECT_EQ(boxes.shown()[0].flags, win::MB_ICONEXCLAMATION | win::MB_OK);
    }
}

TEST_F(DriverUpdate, UpdateButtonWithoutVersionKeepsTheDialogOpen)
{
    ::setenv("TESSOLAN_WINDOWS_VERSION", "unknown", 1);
    testsupport::ScopedMessageBoxes boxes;
    TTwainF dialog;
    ui::ScopedDialogHandler seam([&](QDialog&) {
        dialog.TreiberUpdateB->click();
        EXPECT_TRUE(dialog.isVisible());
        // The update button has not closed the dialog here, so OK is needed to end it.
        dialog.OKB->click();
    });
    ui::ShowModal(dialog);
    EXPECT_TRUE(boxes.shown().empty());
    for (const char* name : kTwainSystemFiles)
        EXPECT_EQ(content(name), original(name));
}

}  // namespace
