// The launcher on a real X server with a notification area (trayer, an
// XEmbed system tray): the icon in the area, its menu opened and chosen with
// real mouse clicks, the real tessolan2 it starts (plainly, into the source
// selection, with a profile), the greyed menu while tessolan2 runs, and
// tessostart itself with and without a notification area.
#include "launcher/starterart.h"
#include "launcher/starterfrm.h"
#include "platform/win/inifile.h"
#include "platform/win/programend.h"
#include "platform/win/registry.h"
#include "tests/windows/windowtesting.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QMap>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <xcb/xcb.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr int kProgramStartMs = 120000;

void pump(int ms)
{
    testsupport::Pump(ms);
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        pump(50);
    }
    return true;
}

QString xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(10000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

void clickAt(const QPoint& at, int button)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QString::number(button)});
}

// Visible windows of a process whose title matches a pattern.
QList<quint32> windowsOf(qint64 pid, const QString& titlePattern)
{
    QList<quint32> ids;
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), titlePattern});
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        ids.append(line.trimmed().toUInt());
    return ids;
}

// Asks a window to close, as a window manager does when its close button is
// pressed.
void askToClose(quint32 window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has taken the request before the connection goes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// The scan light is about 16 x 3 pixels when the area draws the icon at
// 22 pixels, the usual size; this many of them show the icon is drawn.
constexpr int kLitPixels = 20;

// Pixels of the icon's scan light in a picture of the screen.
int scanLightPixels(const QImage& image)
{
    const QColor light = QColor::fromRgb(starterart::kScanLight);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - light.red()) < 40 && std::abs(c.green() - light.green()) < 40 &&
                         std::abs(c.blue() - light.blue()) < 40
                     ? 1
                     : 0;
        }
    }
    return n;
}

// trayer, an XEmbed system tray along the top of the screen, for the life of
// the object.
class NotificationArea {
public:
    bool start()
    {
        trayer_.setProgram(QStringLiteral("trayer"));
        trayer_.setArguments({QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                              QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                              QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--tint"),
                              QStringLiteral("0x303030"), QStringLiteral("--transparent"), QStringLiteral("true"),
                              QStringLiteral("--alpha"), QStringLiteral("0")});
        trayer_.setStandardOutputFile(QProcess::nullDevice());
        trayer_.setStandardErrorFile(QProcess::nullDevice());
        trayer_.start();
        if (!trayer_.waitForStarted(10000))
            return false;
        return waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
    }
    ~NotificationArea()
    {
        if (trayer_.state() == QProcess::NotRunning)
            return;
        trayer_.terminate();
        if (!trayer_.waitForFinished(5000)) {
            trayer_.kill();
            trayer_.waitForFinished(5000);
        }
        waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }

private:
    QProcess trayer_;
};

class StarterOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "trayer is not installed";
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a notification area left from before";
        // tessolan2 as the launcher finds it beside itself, with the files
        // that ship beside it, the test scanner and private settings.
        windowtesting::CopyShippedFiles(folders.programFolder());
        windowtesting::InstallSourceManager(folders.windowsFolder());
        ASSERT_TRUE(QFile::link(testsupport::BinDir() + QStringLiteral("/tessolan2"),
                                folders.programFolder() + QStringLiteral("tessolan2")));
        win::RegistryKey(win::kProgramKey).writeInteger(QStringLiteral("Tip_Off"), 1);
        savedCurrent_ = QDir::currentPath();
        QDir::setCurrent(current_.path());
        // The started programs' own leaks are not these tests' subject.
        savedAsan_ = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", "detect_leaks=0");
    }
    void TearDown() override
    {
        for (qint64 pid : ourPrograms())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (!savedCurrent_.isEmpty())
            QDir::setCurrent(savedCurrent_);
        qputenv("ASAN_OPTIONS", savedAsan_);
    }

    // tessolan2 processes started for this test (found by the per-user
    // folder in their environment: other tests may run tessolan2 beside us).
    QList<qint64> ourPrograms() const
    {
        QList<qint64> pids;
        const QString program = QFileInfo(testsupport::BinDir() + QStringLiteral("/tessolan2")).canonicalFilePath();
        const QByteArray marker = "TESSOLAN_USER_FOLDER=" + QFile::encodeName(folders.userFolder());
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            const QString proc = QStringLiteral("/proc/") + entry;
            if (QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() != program)
                continue;
            const QList<QByteArray> environment = ReadFile(proc + QStringLiteral("/environ")).split('\0');
            if (environment.contains(marker) || environment.contains(marker.chopped(1)))
                pids.append(pid);
        }
        return pids;
    }
    // The one tessolan2 of this test, once it shows a window titled so.
    std::optional<std::pair<qint64, quint32>> programWindow(const QString& titlePattern, int ms = kProgramStartMs)
    {
        std::optional<std::pair<qint64, quint32>> found;
        waitFor(
            [&] {
                for (qint64 pid : ourPrograms()) {
                    const QList<quint32> ids = windowsOf(pid, titlePattern);
                    if (!ids.isEmpty())
                        found = std::make_pair(pid, ids.front());
                }
                return found.has_value();
            },
            ms);
        return found;
    }
    bool programsEnded(int ms = 60000)
    {
        return waitFor([this] { return ourPrograms().isEmpty(); }, ms);
    }
    // Closes tessolan2's window as a window manager's close button does.
    bool closeProgram(quint32 window)
    {
        askToClose(window);
        if (programsEnded())
            return true;
        // Where the program stands, for the failure's report.
        for (qint64 pid : ourPrograms()) {
            QProcess gdb;
            gdb.setProcessChannelMode(QProcess::MergedChannels);
            gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                              QStringLiteral("-ex"), QStringLiteral("thread apply all bt 25")});
            if (gdb.waitForFinished(60000))
                ADD_FAILURE() << "tessolan2 " << pid << " did not end:\n" << gdb.readAll().toStdString();
        }
        return false;
    }

    // Where the icon is on the screen, once it is docked and drawn.
    QRect dockedIcon(TfrmStarter& form)
    {
        QRect at;
        waitFor(
            [&] {
                at = form.TrayIcon->geometry();
                if (at.width() < 8 || at.height() < 8)
                    return false;
                const QImage shot = QGuiApplication::primaryScreen()
                                        ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                                        .toImage();
                return scanLightPixels(shot) >= kLitPixels;
            },
            20000);
        return at;
    }

    // A right click on the icon with the real mouse; act gets the menu once
    // it is on the screen (and works it with the real mouse or keyboard).
    // Returns once the menu has closed.
    bool rightClickIcon(TfrmStarter& form, const std::function<void(QMenu&)>& act)
    {
        const QRect icon = dockedIcon(form);
        EXPECT_FALSE(icon.isEmpty());
        bool shown = false;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || menu != form.FPopupMenu.get() || !menu->isVisible())
                return;
            watch.stop();
            shown = true;
            act(*menu);
        });
        watch.start();
        // The pointer comes from outside the icon, as a hand's would: a press
        // without any motion after a menu closed over the icon is not always
        // seen as a click on it.
        xdotool({QStringLiteral("mousemove"), QString::number(icon.right() + 40), QString::number(icon.bottom() + 40)});
        pump(200);
        clickAt(icon.center(), 3);
        const bool closed = waitFor([&] { return shown && !form.FPopupMenu->isVisible(); }, 20000);
        return shown && closed;
    }
    static void clickEntry(QMenu& menu, const QString& text)
    {
        QAction* entry = nullptr;
        for (QAction* a : menu.actions())
            entry = !a->isSeparator() && (a->text() == text || a->data().toString() == text) ? a : entry;
        ASSERT_TRUE(entry) << text.toStdString();
        clickAt(menu.mapToGlobal(menu.actionGeometry(entry).center()), 1);
    }

    QString profileFile() const { return folders.userFolder() + QStringLiteral("PROFILE.INI"); }

    testsupport::ScopedFolders folders;
    testsupport::ScopedMessageBoxes boxes;
    QTemporaryDir current_;
    QString savedCurrent_;
    QByteArray savedAsan_;
};

TEST_F(StarterOnScreen, TheIconIsInTheNotificationAreaAndARightClickOpensTheMenu)
{
    NotificationArea area;
    ASSERT_TRUE(area.start());
    TfrmStarter form;
    const QRect icon = dockedIcon(form);
    ASSERT_FALSE(icon.isEmpty()) << "the icon with its blue scan light is on the screen";
    EXPECT_TRUE(form.TrayIcon->isVisible());

    // A left click does nothing.
    clickAt(icon.center(), 1);
    pump(800);
    EXPECT_FALSE(form.FPopupMenu) << "no menu was built";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // No profile file yet: the menu offers "&Exit" only, and says why once
    // it has closed.
    boxes.answer(win::IDOK);
    QStringList entries;
    std::size_t boxesWhileOpen = 99;
    ASSERT_TRUE(rightClickIcon(form, [&](QMenu& menu) {
        boxesWhileOpen = boxes.shown().size();
        for (const QAction* a : menu.actions())
            entries.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }));
    EXPECT_EQ(entries, QStringList{QStringLiteral("&Exit")});
    EXPECT_EQ(boxesWhileOpen, 0u);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Keine gültige Profildatei gefunden!"));

    // With profiles: the full menu, at the cursor.
    ASSERT_TRUE(WriteFile(profileFile(), "[Actual]\nProfile=Foto\n[Brief]\n[Foto]\n"));
    entries.clear();
    ASSERT_TRUE(rightClickIcon(form, [&](QMenu& menu) {
        for (const QAction* a : menu.actions())
            entries.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_LT((menu.geometry().topLeft() - icon.center()).manhattanLength(), 40) << "the menu opens at the cursor";
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }));
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Tessolan starten"), QStringLiteral("Source auswählen"),
                                    QStringLiteral("-"), QStringLiteral("Brief"), QStringLiteral("Foto"),
                                    QStringLiteral("-"), QStringLiteral("&Exit")}));
    EXPECT_EQ(boxes.shown().size(), 1u);

    // "&Exit" with the real mouse ends the launcher.
    bool closed = false;
    QObject::connect(&form, &TfrmStarter::closed, [&closed] { closed = true; });
    ASSERT_TRUE(rightClickIcon(form, [](QMenu& menu) { clickEntry(menu, QStringLiteral("&Exit")); }));
    EXPECT_TRUE(closed);
}

// Each entry of the menu, chosen with the real mouse, and what the real
// tessolan2 then shows.
struct EntryCase {
    const char* entry;
    const char* window;  // title of the window tessolan2 shows
    const char* noWindow;  // title of one it must not show
};

// Test names show the entry, not the pointers' bytes.
void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << '"' << c.entry << '"';
}

class EachEntry : public StarterOnScreen, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EachEntry, StartsTheRealProgram)
{
    if (!windowtesting::HavePrinter())
        GTEST_SKIP() << "no CUPS print queue";
    const EntryCase& c = GetParam();
    // The profile Foto asks for greyscale at low quality; tessolan2 keeps
    // both in the settings when it ends, so they tell whether Foto was
    // applied.
    ASSERT_TRUE(WriteFile(profileFile(), "[Actual]\nProfile=Brief\n"
                                         "[Brief]\nColorDepth=4\nQualitaet=1\nKopien=2\n"
                                         "[Foto]\nColorDepth=2\nQualitaet=2\nKopien=3\n"));
    const win::RegistryKey settings(win::kProgramKey);
    settings.writeInteger(QStringLiteral("ZielFarbtiefe"), 4);
    settings.writeInteger(QStringLiteral("ScannQualitaet"), 1);

    NotificationArea area;
    ASSERT_TRUE(area.start());
    TfrmStarter form;
    ASSERT_TRUE(rightClickIcon(form, [&c](QMenu& menu) { clickEntry(menu, QString::fromUtf8(c.entry)); }));

    const auto shown = programWindow(QString::fromUtf8(c.window));
    ASSERT_TRUE(shown) << "tessolan2 shows " << c.window;
    EXPECT_EQ(ourPrograms().size(), 1);
    EXPECT_TRUE(windowsOf(shown->first, QString::fromUtf8(c.noWindow)).isEmpty());
    ASSERT_TRUE(closeProgram(shown->second));

    const bool profile = std::strcmp(c.entry, "Foto") == 0;
    EXPECT_EQ(win::IniFile(profileFile()).readString(QStringLiteral("Actual"), QStringLiteral("Profile"), QString()),
              profile ? QStringLiteral("Foto") : QStringLiteral("Brief"));
    if (profile) {
        EXPECT_EQ(settings.readInteger(QStringLiteral("ZielFarbtiefe")), 2);
        EXPECT_EQ(settings.readInteger(QStringLiteral("ScannQualitaet")), 2);
    } else if (std::strcmp(c.window, "^Tessolan 2000$") == 0) {
        EXPECT_EQ(settings.readInteger(QStringLiteral("ZielFarbtiefe")), 4) << "no profile was applied";
        EXPECT_EQ(settings.readInteger(QStringLiteral("ScannQualitaet")), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Menu, EachEntry,
                         // The source choice speaks the program's language, English.
                         ::testing::Values(EntryCase{"Tessolan starten", "^Tessolan 2000$", "^Select Source"},
                                           EntryCase{"Source auswählen", "^Select Source", "^Tessolan 2000$"},
                                           EntryCase{"Foto", "^Tessolan 2000$", "^Select Source"}),
                         [](const auto& info) { return std::string("Entry") + std::to_string(info.index); });

TEST_F(StarterOnScreen, WhileTheProgramRunsASecondStartIsRefusedByGreyedEntries)
{
    if (!windowtesting::HavePrinter())
        GTEST_SKIP() << "no CUPS print queue";
    ASSERT_TRUE(WriteFile(profileFile(), "[Actual]\nProfile=Brief\n[Brief]\n"));
    NotificationArea area;
    ASSERT_TRUE(area.start());
    TfrmStarter form;
    ASSERT_TRUE(rightClickIcon(form, [](QMenu& menu) { clickEntry(menu, QStringLiteral("Tessolan starten")); }));
    const auto shown = programWindow(QStringLiteral("^Tessolan 2000$"));
    ASSERT_TRUE(shown);

    QStringList greyed;
    QStringList enabled;
    ASSERT_TRUE(rightClickIcon(form, [&](QMenu& menu) {
        for (const QAction* a : menu.actions()) {
            if (!a->isSeparator())
                (a->isEnabled() ? enabled : greyed).append(a->text());
        }
        // A click on a greyed entry does nothing; Escape then closes the menu.
        clickEntry(menu, QStringLiteral("Tessolan starten"));
        clickEntry(menu, QStringLiteral("Brief"));
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }));
    EXPECT_EQ(greyed, (QStringList{QStringLiteral("Tessolan starten"), QStringLiteral("Source auswählen"),
                                   QStringLiteral("Brief")}));
    EXPECT_EQ(enabled, QStringList{QStringLiteral("&Exit")});
    pump(2000);
    EXPECT_EQ(ourPrograms(), QList<qint64>{shown->first}) << "no second tessolan2 was started";
    EXPECT_EQ(win::IniFile(profileFile()).readString(QStringLiteral("Actual"), QStringLiteral("Profile"), QString()),
              QStringLiteral("Brief"));

    ASSERT_TRUE(closeProgram(shown->second));
    // tessolan2 has ended: the next menu offers every entry again.
    enabled.clear();
    ASSERT_TRUE(rightClickIcon(form, [&](QMenu& menu) {
        for (const QAction* a : menu.actions())
            if (!a->isSeparator() && a->isEnabled())
                enabled.append(a->text());
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }));
    EXPECT_EQ(enabled.size(), 4);
}

// tessostart in a process of its own.
class TessostartProcess : public StarterOnScreen {
protected:
    void start(QProcess& p)
    {
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(testsupport::BinDir() + QStringLiteral("/tessostart"), {});
        ASSERT_TRUE(p.waitForStarted(10000));
    }
};

TEST_F(TessostartProcess, WithoutANotificationAreaItSaysSoAndEndsWithANonZeroCode)
{
    QProcess p;
    start(p);
    quint32 box = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<quint32> ids = windowsOf(p.processId(), QStringLiteral("^Tessolan 2000 Starter"));
            box = ids.isEmpty() ? 0 : ids.front();
            return box != 0 || p.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_NE(box, 0u) << "its message is on the screen";
    // OK by its key: the box has the focus.
    pump(300);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), win::kExitRefused) << p.readAll().toStdString();
}

TEST_F(TessostartProcess, WithANotificationAreaItStaysThereUntilExitIsChosen)
{
    NotificationArea area;
    ASSERT_TRUE(area.start());
    QProcess p;
    start(p);
    // Its icon: the one window of the process on the screen.
    QRect icon;
    ASSERT_TRUE(waitFor(
        [&] {
            const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(p.processId())});
            const QStringList ids = out.split(u'\n', Qt::SkipEmptyParts);
            if (ids.size() != 1)
                return false;
            const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), ids[0]});
            QMap<QString, int> v;
            for (const QString& line : geometry.split(u'\n', Qt::SkipEmptyParts))
                v[line.section(u'=', 0, 0)] = line.section(u'=', 1).toInt();
            icon = QRect(v[QStringLiteral("X")], v[QStringLiteral("Y")], v[QStringLiteral("WIDTH")],
                         v[QStringLiteral("HEIGHT")]);
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height()).toImage();
            return !icon.isEmpty() && scanLightPixels(shot) >= kLitPixels;
        },
        60000))
        << p.readAll().toStdString();
    pump(500);
    EXPECT_EQ(p.state(), QProcess::Running);

    // Right click, then "&Exit" by its key.
    clickAt(icon.center(), 3);
    pump(1500);
    xdotool({QStringLiteral("key"), QStringLiteral("e")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), win::kExitOk) << p.readAll().toStdString();
}

}  // namespace
