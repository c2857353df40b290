// The window manager's close on a real X server while a scan runs: the
// scanner's progress window is modal then, and the program still ends once
// the scan is done, whenever during the scan the close comes.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "platform/win/programend.h"
#include "windows/mainblock.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using windowtesting::MainWindowTest;

// The window manager, as an X client of its own. Like a real one it stays
// connected: an X server may drop the requests of a client that hangs up
// straight after sending them, before it has read them.
class WindowManager {
public:
    WindowManager()
        : c_(xcb_connect(nullptr, nullptr))
    {
    }
    ~WindowManager() { xcb_disconnect(c_); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool connected() const { return xcb_connection_has_error(c_) == 0; }

    // What it sends when the user presses a window's close button or
    // Alt+F4: WM_DELETE_WINDOW in a WM_PROTOCOLS client message. True once
    // the X server has taken it.
    bool sendClose(WId window)
    {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = static_cast<xcb_window_t>(window);
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_send_event_checked(c_, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e)));
        const bool taken = error == nullptr && connected();
        std::free(error);
        return taken;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    xcb_connection_t* c_;
};

// SANE's test scanner hands out its lines slowly (it keeps the setting for
// the life of the process), or at full speed again.
void slowScanner(bool slow)
{
    for (const char* source : {"Noname frontend-tester", "Noname frontend-tester #2"}) {
        dsmtesting::Dsm d;
        ASSERT_TRUE(d.openSource(source)) << source;
        ASSERT_TRUE(d.enable(true));
        QDialog* ui = dsmtesting::FindDialog("TwainSourceUI");
        ASSERT_TRUE(ui);
        // Short reads, each after a pause: about a second for a preview.
        dsmtesting::SetControl(*ui, "opt_read-limit", slow);
        dsmtesting::SetControl(*ui, "opt_read-delay", slow);
        if (slow) {
            dsmtesting::SetControl(*ui, "opt_read-limit-size", 16384.0);
            dsmtesting::SetControl(*ui, "opt_read-delay-duration", 100000.0);
        }
    }
}

// When during the preview the user closes the main window.
enum class Moment {
    CommandBegins,  // the preview holds the window, its progress window not up yet
    ProgressShows,  // the scanner's modal progress window has just come up
    ProgressHides,  // the page is in, the rest of the preview still runs
};

struct CloseCase {
    Moment moment;
    const char* name;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseDuringScan : public MainWindowTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        slowScanner(true);
    }
    void TearDown() override
    {
        slowScanner(false);
        MainWindowTest::TearDown();
    }
};

// Sends the window manager's close to the main window at the moment asked
// for, watching the events themselves: the scan runs inside a timer's call,
// where no other timer fires. Notes how things stood then and when the main
// window went away.
class Closer : public QObject {
public:
    Closer(WindowManager& manager, Moment moment, const bool& previewStarted)
        : manager_(manager)
        , moment_(moment)
        , previewStarted_(previewStarted)
    {
    }

    bool sent = false;
    bool taken = false;
    bool busyAtSend = false;
    bool modalAtSend = false;
    bool hidden = false;
    bool busyAtHide = false;
    bool progressAtHide = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!TessolanF)
            return false;
        const bool progress = watched->objectName() == QStringLiteral("TwainProgress");
        if (!sent && due(progress, event->type())) {
            sent = true;
            busyAtSend = TessolanF->Busy().busy();
            modalAtSend = progress && static_cast<QWidget*>(watched)->isModal();
            taken = manager_.sendClose(TessolanF->winId());
        }
        if (!hidden && watched == TessolanF && event->type() == QEvent::Hide) {
            hidden = true;
            busyAtHide = TessolanF->Busy().busy();
            for (QWidget* w : QApplication::topLevelWidgets())
                progressAtHide = progressAtHide || (w->objectName() == QStringLiteral("TwainProgress") && w->isVisible());
        }
        return false;
    }

private:
    bool due(bool progress, QEvent::Type type) const
    {
        switch (moment_) {
        case Moment::CommandBegins:
            // Not a render of the start: the preview's own hold.
            return previewStarted_ && TessolanF->Busy().busy();
        case Moment::ProgressShows:
            return progress && type == QEvent::Show;
        case Moment::ProgressHides:
            return progress && type == QEvent::Hide;
        }
        return false;
    }

    WindowManager& manager_;
    Moment moment_;
    const bool& previewStarted_;
};

TEST_P(CloseDuringScan, TheWindowManagersCloseEndsTheProgramOnceThePreviewIsDone)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    WindowManager manager;
    ASSERT_TRUE(manager.connected());
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    bool started = false;
    Closer closer(manager, GetParam().moment, started);
    qApp->installEventFilter(&closer);
    QTimer start;
    QObject::connect(&start, &QTimer::timeout, [&] {
        if (started || !TessolanF || !TessolanF->isVisible())
            return;
        started = true;
        TessolanF->VorschauscannenM->trigger();
    });
    start.start(20);
    // Only a bound for a program that never ends; a passing run ends in a
    // few seconds.
    QTimer guard;
    guard.setSingleShot(true);
    bool ended = true;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ended = false;
        QCoreApplication::exit(99);
    });
    guard.start(60000);
    const int code = RunMainBlock(*qApp, {}, TStartChecks{[] { return true; }, [] { return true; }});
    qApp->removeEventFilter(&closer);
    ASSERT_TRUE(closer.sent) << "the moment came";
    EXPECT_TRUE(closer.taken) << "the X server took the close";
    EXPECT_TRUE(closer.busyAtSend) << "the preview ran then";
    if (GetParam().moment == Moment::ProgressShows) {
        EXPECT_TRUE(closer.modalAtSend) << "the progress window was modal then";
    }
    EXPECT_TRUE(ended) << "the program still ran 60 s after the close";
    EXPECT_EQ(code, win::kExitOk);
    EXPECT_TRUE(closer.hidden);
    EXPECT_FALSE(closer.busyAtHide) << "the close waited for the preview";
    EXPECT_FALSE(closer.progressAtHide);
}

INSTANTIATE_TEST_SUITE_P(Moments, CloseDuringScan,
                         ::testing::Values(CloseCase{Moment::CommandBegins, "CommandBegins"},
                                           CloseCase{Moment::ProgressShows, "ProgressShows"},
                                           CloseCase{Moment::ProgressHides, "ProgressHides"}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
