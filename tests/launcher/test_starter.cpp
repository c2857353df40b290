// The tray launcher's menu and commands on the offscreen platform, the menu
// answered through the popup seam. tessolan2 is stood in for by a small
// script in the program folder that writes down the arguments it was given,
// so each start is a real process started the way the launcher starts it;
// the real tessolan2 is started in the X11 tests.
#include "launcher/starterblock.h"
#include "launcher/starterfrm.h"
#include "platform/ui/popup.h"
#include "platform/win/inifile.h"
#include "platform/win/programend.h"
#include "platform/win/runninglock.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Calls a TfrmStarter's handlers, WMTrayIcon and WMCommand, directly in the test process and
// checks what follows: the menu's entries, the arguments a script received, the message boxes and
// the profile stored in PROFILE.INI. The StarterTest fixture supplies the folders, the script and
// the box recorder. A test writes the profile file, then right-clicks, and the menu follows the
// file as it is at that click. choose() triggers an entry, and startedWith() then waits for the
// script's argument file and removes it, so that the next start is seen apart. Where a box is
// expected, its answer is queued before the click.
void pump(int ms)
{
    testsupport::Pump(ms);
}

// Holds the running-program lock as tessolan2 does, for as long as it lives.
class HeldRunningLock {
public:
    HeldRunningLock()
    {
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile: a flock belongs to the
        // open file, so a child that inherited it would keep the lock after this object is gone.
        fd_ = ::open(QFile::encodeName(win::RunningLockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0);
        // LOCK_NB makes a lock already held elsewhere a failed check at once instead of a test
        // that hangs.
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor of the open file releases the lock; the lock file itself stays.
    ~HeldRunningLock() { ::close(fd_); }

private:
    int fd_ = -1;
};

// One entry of a menu as the user sees it: "-" for a separator.
struct Entry {
    QString text;
    bool enabled = true;
    // Compares text and enabled state, so that whole menus can be compared as vectors, order
    // included.
    bool operator==(const Entry&) const = default;
};

// GoogleTest prints entries through this operator, so a failed menu comparison shows readable
// texts.
std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << '"' << e.text.toStdString() << '"' << (e.enabled ? "" : " (greyed)");
}

// Copies the entries, so the result can still be checked after the menu has closed. A separator
// counts as enabled whatever its action says.
std::vector<Entry> entriesOf(const QMenu& menu)
{
    std::vector<Entry> entries;
    for (const QAction* a : menu.actions())
        entries.push_back(a->isSeparator() ? Entry{QStringLiteral("-"), true} : Entry{a->text(), a->isEnabled()});
    return entries;
}

// Gives the first match in menu order, or null. The data is compared too because a profile's item
// may show something else than its name: "Brief & Co" is shown as "Brief && Co" and is found by
// its data.
QAction* actionNamed(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (!a->isSeparator() && (a->text() == text || a->data().toString() == text))
            return a;
    }
    return nullptr;
}

class StarterTest : public ::testing::Test {
protected:
    // The script fills a .part file and renames it last, so tessolan2.args appears only when
    // complete. Without arguments it still appears, empty, which tells a plain start from no
    // start.
    void SetUp() override
    {
        // The stand-in for tessolan2: its arguments, one a line, land in
        // tessolan2.args once it has run.
        ASSERT_TRUE(WriteFile(program(), "#!/bin/sh\n"
                                         "out=\"$0.args\"\n"
                                         ": > \"$out.part\"\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
                                         "mv \"$out.part\" \"$out\"\n"));
        // A script can only be executed directly with its execute bit set; without it no start
        // would succeed.
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString program() const { return folders.programFolder() + QStringLiteral("tessolan2"); }
    QString profileFile() const { return folders.userFolder() + QStringLiteral("PROFILE.INI"); }
    // A failed ASSERT_TRUE leaves only this helper: the test is marked as failed but runs on.
    void writeProfiles(const QByteArray& text) { ASSERT_TRUE(WriteFile(profileFile(), text)); }

    // The arguments the stand-in was started with; nothing when it was not
    // started within ms.
    std::optional<QStringList> startedWith(int ms = 10000)
    {
        const QString file = program() + QStringLiteral(".args");
        QElapsedTimer t;
        t.start();
        // The time is checked only while the file is missing, so a file that is there is accepted
        // however late the look comes.
        while (!QFile::exists(file)) {
            if (t.elapsed() > ms)
                return std::nullopt;
            pump(20);
        }
        const QString text = QString::fromUtf8(ReadFile(file));
        // Left in place, the file would answer the next call at once with the arguments of this
        // start.
        QFile::remove(file);
        // The last newline leaves an empty part, which is skipped: "quickstart\n" gives one
        // argument, and an empty file gives an empty list, not nullopt.
        return text.split(u'\n', Qt::SkipEmptyParts);
    }
    // Takes the whole 700 ms whenever it succeeds. If something did start in that time, its
    // argument file is used up here.
    bool notStarted() { return !startedWith(700).has_value(); }

    // A right click on the icon; answer sees the open menu.
    void rightClick(TfrmStarter& form, const std::function<void(QMenu&)>& answer)
    {
        ui::ScopedPopupHandler popups(answer);
        form.WMTrayIcon(QSystemTrayIcon::Context);
        // Exactly one popup must have been shown during the call; none or a second one fails.
        ASSERT_EQ(popups.shown(), QStringList{QStringLiteral("PopupMenu")});
    }
    // A right click that chooses the entry with that text (or profile name).
    void choose(TfrmStarter& form, const QString& entry)
    {
        // The text must be given as the action holds it, ampersand included, as in "&Exit".
        rightClick(form, [&entry](QMenu& menu) {
            QAction* a = actionNamed(menu, entry);
            ASSERT_TRUE(a) << entry.toStdString();
            a->trigger();
        });
    }
    // Opens the file anew on each call, so it tells what is on disk and not what the form
    // remembers. A missing entry reads as an empty string.
    QString storedProfile() const
    {
        return win::IniFile(profileFile()).readString(QStringLiteral("Actual"), QStringLiteral("Profile"), QString());
    }

    // Fixture members outlive the locals of a test body, so a form is destroyed before these
    // folders and the box recorder.
    testsupport::ScopedFolders folders;
    testsupport::ScopedMessageBoxes boxes;
};

TEST_F(StarterTest, TheMenuFollowsTheProfileFileAndTheRunningProgram)
{
    const auto sep = Entry{QStringLiteral("-")};
    const auto start = [](bool on) { return Entry{QStringLiteral("Tessolan starten"), on}; };
    const auto source = [](bool on) { return Entry{QStringLiteral("Source auswählen"), on}; };
    const auto item = [](const char* name, bool on) { return Entry{QString::fromUtf8(name), on}; };
    const auto exitItem = Entry{QStringLiteral("&Exit")};
    struct Case {
        const char* what;
        // nullopt means that there is no file at all, which gives another menu than a file without
        // profiles.
        std::optional<QByteArray> file;
        bool running;
        std::vector<Entry> menu;
        int profiles;
    };
    // The section Actual is never counted as a profile: the first case has three sections and two
    // profiles. Without profiles both separators stay, side by side.
    const Case cases[] = {
        {"profiles in file order", QByteArray("[Actual]\nProfile=Foto\n[Brief]\nKopien=2\n[Foto]\nKopien=1\n"), false,
         {start(true), source(true), sep, item("Brief", true), item("Foto", true), sep, exitItem}, 2},
        {"the current-profile section anywhere and in any case",
         QByteArray("[Zeitung]\n[ACTUAL]\nProfile=Zeitung\n[Brief]\n"), false,
         {start(true), source(true), sep, item("Zeitung", true), item("Brief", true), sep, exitItem}, 2},
        {"a file without profiles", QByteArray("[Actual]\nProfile=\n"), false,
         {start(true), source(true), sep, sep, exitItem}, 0},
        {"no profile file", std::nullopt, false, {exitItem}, 0},
        {"while tessolan2 runs", QByteArray("[Brief]\n"), true,
         {start(false), source(false), sep, item("Brief", false), sep, exitItem}, 1},
        {"while tessolan2 runs, no profile file", std::nullopt, true, {exitItem}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the case before wrote. A case without a file brings up a message box, hence
        // the answer queued for it below.
        QFile::remove(profileFile());
        if (c.file)
            writeProfiles(*c.file);
        else
            boxes.answer(win::IDOK);
        // Declared ahead of the form, so the lock is held for the form's whole life and released
        // before the next case.
        std::optional<HeldRunningLock> lock;
        if (c.running)
            lock.emplace();
        TfrmStarter form;
        std::vector<Entry> seen;
        rightClick(form, [&seen](QMenu& menu) { seen = entriesOf(menu); });
        EXPECT_EQ(seen, c.menu);
        EXPECT_EQ(form.FProfileCount, c.profiles);
    }
}

TEST_F(StarterTest, EachEntryStartsTheProgramWithItsArguments)
{
    writeProfiles("[Actual]\nProfile=Brief\n[Brief]\n[Foto]\n");
    TfrmStarter form;
    choose(form, QStringLiteral("Tessolan starten"));
    // An empty list means started without arguments; a start that never came would be nullopt and
    // fail here.
    EXPECT_EQ(startedWith(), QStringList());
    choose(form, QStringLiteral("Source auswählen"));
    EXPECT_EQ(startedWith(), QStringList{QStringLiteral("SELECTSOURCE")});
    choose(form, QStringLiteral("Foto"));
    // The argument does not name the profile. The name goes through the profile file, which is why
    // the stored one is checked next.
    EXPECT_EQ(startedWith(), QStringList{QStringLiteral("quickstart")});
    EXPECT_EQ(storedProfile(), QStringLiteral("Foto"));
    // The rest of the file is as it was.
    const win::IniFile ini(profileFile());
    EXPECT_EQ(ini.readSections(), (QStringList{QStringLiteral("Actual"), QStringLiteral("Brief"), QStringLiteral("Foto")}));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(StarterTest, AProfileIsStoredByItsWholeNameWhateverItsItemShows)
{
    // 23 + 280 + 5 = 308 characters, far over the limit of 100 checked below.
    const QString longName = QStringLiteral("Sehr langer Profilname ") + QString(280, u'x') + QStringLiteral(" Ende");
    const struct {
        QString name;
        QString shown;  // the item's text, "" when shortened
    } cases[] = {
        {QStringLiteral("Brief & Co"), QStringLiteral("Brief && Co")},
        {QStringLiteral("&Foto"), QStringLiteral("&&Foto")},
        {QStringLiteral("A&&B"), QStringLiteral("A&&&&B")},
        {QStringLiteral("Größe ändern"), QStringLiteral("Größe ändern")},
        {QStringLiteral("Kopie=Original"), QStringLiteral("Kopie=Original")},
        {longName, QString()},
    };
    QByteArray file = "[Actual]\nProfile=\n";
    // The names go into the file as Latin-1, one byte for each umlaut, and must come back whole
    // from there.
    for (const auto& c : cases)
        file += "[" + c.name.toLatin1() + "]\nKopien=1\n";
    writeProfiles(file);
    TfrmStarter form;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString shown;
        rightClick(form, [&](QMenu& menu) {
            QAction* a = actionNamed(menu, c.name);
            ASSERT_TRUE(a);
            shown = a->text();
            a->trigger();
        });
        // An empty expected text marks the long name: its item must keep the beginning and the
        // end, while the stored name below must be complete.
        if (c.shown.isEmpty()) {
            EXPECT_LT(shown.size(), 100) << "a name too long for a menu is shortened";
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Sehr langer"))) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(QStringLiteral(" Ende"))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, c.shown);
        }
        EXPECT_EQ(startedWith(), QStringList{QStringLiteral("quickstart")});
        EXPECT_EQ(storedProfile(), c.name);
    }
}

TEST_F(StarterTest, ProfileIdsNeverRunPastTheLastProfileOfTheMenuLastBuilt)
{
    writeProfiles("[Actual]\nProfile=Brief\n[Brief]\n[Foto]\n");
    TfrmStarter form;
    rightClick(form, [](QMenu&) {});
    ASSERT_EQ(form.FProfileCount, 2);
    // Ids count from kFirstProfileId + 0, so two profiles use + 0 and + 1, and + 2 is the first
    // one past the end.
    form.WMCommand(TfrmStarter::kFirstProfileId + 2);
    EXPECT_TRUE(notStarted());
    EXPECT_EQ(storedProfile(), QStringLiteral("Brief"));
    form.WMCommand(TfrmStarter::kFirstProfileId + 1);
    EXPECT_EQ(startedWith(), QStringList{QStringLiteral("quickstart")});
    EXPECT_EQ(storedProfile(), QStringLiteral("Foto"));

    // Foto is gone from the file: the next menu has one profile, and the id
    // Foto had names nothing.
    writeProfiles("[Actual]\nProfile=Foto\n[Brief]\n");
    // The count changes only with a newly built menu, so the click has to come before the id is
    // tried.
    rightClick(form, [](QMenu&) {});
    ASSERT_EQ(form.FProfileCount, 1);
    form.WMCommand(TfrmStarter::kFirstProfileId + 1);
    EXPECT_TRUE(notStarted());
    EXPECT_EQ(storedProfile(), QStringLiteral("Foto"));

    // Without the file, no profile id names anything.
    QFile::remove(profileFile());
    boxes.answer(win::IDOK);
    rightClick(form, [](QMenu&) {});
    EXPECT_EQ(form.FProfileCount, 0);
    // Even the first id, valid while there was one profile, must do nothing at a count of 0.
    form.WMCommand(TfrmStarter::kFirstProfileId);
    EXPECT_TRUE(notStarted());
    EXPECT_FALSE(QFile::exists(profileFile())) << "nothing wrote a new profile file";
}

TEST_F(StarterTest, TheMissingProfileFileIsToldAfterTheMenuHasClosed)
{
    TfrmStarter form;
    boxes.answer(win::IDOK);
    // A value the check below cannot accept, so a handler that never ran would not pass as "no
    // box".
    std::size_t boxesWhileOpen = 99;
    rightClick(form, [&](QMenu& menu) {
        boxesWhileOpen = boxes.shown().size();
        EXPECT_TRUE(menu.isVisible());
    });
    EXPECT_EQ(boxesWhileOpen, 0u) << "no box while the menu is open";
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Keine gültige Profildatei gefunden!"));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Fehler"));
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_OK | win::MB_ICONERROR);

    // Told at every right click; not when the user just chose to end.
    boxes.answer(win::IDOK);
    rightClick(form, [](QMenu&) {});
    EXPECT_EQ(boxes.shown().size(), 2u);
    bool closed = false;
    QObject::connect(&form, &TfrmStarter::closed, [&closed] { closed = true; });
    // No answer is queued here, as no further box may come although the file is still missing.
    choose(form, QStringLiteral("&Exit"));
    EXPECT_TRUE(closed);
    EXPECT_EQ(boxes.shown().size(), 2u);
}

TEST_F(StarterTest, OnlyARightClickOpensTheMenuAndOneMenuLivesAtATime)
{
    writeProfiles("[Brief]\n");
    TfrmStarter form;
    {
        ui::ScopedPopupHandler popups([](QMenu&) { ADD_FAILURE() << "a menu opened"; });
        for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick,
                            QSystemTrayIcon::Unknown})
            form.WMTrayIcon(reason);
        EXPECT_TRUE(popups.shown().isEmpty());
    }
    // The menu was not even built, which the popup handler alone could not show.
    EXPECT_FALSE(form.FPopupMenu);

    // A QPointer turns null when its object is deleted, so it shows that the first menu is really
    // gone and not just hidden.
    QPointer<QMenu> first;
    rightClick(form, [&first](QMenu& menu) { first = &menu; });
    QPointer<QMenu> second;
    rightClick(form, [&second](QMenu& menu) { second = &menu; });
    EXPECT_TRUE(first.isNull()) << "each build drops the menu before";
    EXPECT_EQ(second.data(), form.FPopupMenu.get());
    EXPECT_TRUE(notStarted());
}

TEST_F(StarterTest, ExitClosesTheFormAndRemovesTheIcon)
{
    writeProfiles("[Brief]\n");
    TfrmStarter form;
    EXPECT_EQ(form.TrayIcon->toolTip(), QStringLiteral("Tessolan 2000 Starter"));
    EXPECT_FALSE(form.TrayIcon->icon().isNull());
    EXPECT_EQ(form.imgTaskbarIcon->size(), QSize(32, 32));
    EXPECT_FALSE(form.imgTaskbarIcon->accessibleName().isEmpty());
    bool closed = false;
    // Connected before the choice, because the signal comes while the entry is being handled.
    QObject::connect(&form, &TfrmStarter::closed, [&closed] { closed = true; });
    choose(form, QStringLiteral("&Exit"));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(notStarted());
}

TEST_F(StarterTest, AProfileThatCannotBeStoredIsToldAndNothingStarts)
{
    writeProfiles("[Actual]\nProfile=Brief\n[Brief]\n[Foto]\n");
    // Even root cannot replace an immutable file.
    const int fd = ::open(QFile::encodeName(profileFile()).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The flags found here are kept, so that exactly these can be put back afterwards.
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system keeps no file flags";
    }
    const int immutable = flags | FS_IMMUTABLE_FL;
    // Setting this flag takes a privilege that ordinary users lack, so the test is skipped there.
    if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
        ::close(fd);
        GTEST_SKIP() << "files cannot be made immutable here";
    }
    TfrmStarter form;
    boxes.answer(win::IDOK);
    // The flags are put back right after this, ahead of any ASSERT that could leave the test
    // early: an immutable file could not be deleted with its folder.
    choose(form, QStringLiteral("Foto"));
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text,
              QStringLiteral("Die Profildatei %1 kann nicht geschrieben werden.").arg(profileFile()));
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_OK | win::MB_ICONERROR);
    EXPECT_TRUE(notStarted());
    // Storing comes before starting: when it fails, the old profile stays and no program runs with
    // the wrong one.
    EXPECT_EQ(storedProfile(), QStringLiteral("Brief"));
}

TEST_F(StarterTest, AMissingProgramIsTold)
{
    writeProfiles("[Brief]\n");
    QFile::remove(program());
    TfrmStarter form;
    for (const char* entry : {"Tessolan starten", "Source auswählen", "Brief"}) {
        SCOPED_TRACE(entry);
        boxes.answer(win::IDOK);
        choose(form, QString::fromUtf8(entry));
        // Has to stop the test here, since back() on an empty list is undefined.
        ASSERT_FALSE(boxes.shown().empty());
        EXPECT_EQ(boxes.shown().back().text,
                  QStringLiteral("Das Programm %1 kann nicht gestartet werden.").arg(program()));
    }
    // One box for each of the three entries, so no failure is told twice.
    EXPECT_EQ(boxes.shown().size(), 3u);
}

TEST_F(StarterTest, WithoutANotificationAreaTheStartIsRefusedWithItsMessage)
{
    // The offscreen platform has no notification area.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    boxes.answer(win::IDOK);
    // The exit code tells the caller and the box tells the user, so both are checked.
    EXPECT_EQ(RunStarter(*qApp, 0), win::kExitRefused);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, QString::fromUtf8(kNoNotificationAreaText));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Tessolan 2000 Starter"));
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_OK | win::MB_ICONERROR);
}

}  // namespace
