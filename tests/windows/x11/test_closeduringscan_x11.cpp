// The window manager's close on a real X server while a scan runs: the
// scanner's progress window is modal then, and the program still ends once
// the scan is done.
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

namespace {

using windowtesting::MainWindowTest;

// What a window manager sends when the user presses a window's close
// button or Alt+F4: WM_DELETE_WINDOW in a WM_PROTOCOLS client message.
void sendWindowManagersClose(WId window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(window);
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    xcb_disconnect(c);
}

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

class CloseDuringScan : public MainWindowTest {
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

// Sends the window manager's close to the main window as soon as the
// scanner's progress window shows. The scan runs inside a timer's call, where
// no other timer fires, so the showing itself is watched.
class CloseWhenProgressShows : public QObject {
public:
    bool sent = false;
    bool modal = false;
    bool busy = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!sent && event->type() == QEvent::Show && watched->objectName() == QStringLiteral("TwainProgress")
            && TessolanF) {
            sent = true;
            modal = static_cast<QWidget*>(watched)->isModal();
            busy = TessolanF->Busy().busy();
            sendWindowManagersClose(TessolanF->winId());
        }
        return false;
    }
};

TEST_F(CloseDuringScan, TheWindowManagersCloseDuringAPreviewEndsTheProgramWhenTheScanIsDone)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);
    CloseWhenProgressShows closer;
    qApp->installEventFilter(&closer);
    bool started = false;
    QTimer start;
    QObject::connect(&start, &QTimer::timeout, [&] {
        if (started || !TessolanF || !TessolanF->isVisible())
            return;
        started = true;
        TessolanF->VorschauscannenM->trigger();
    });
    start.start(20);
    QTimer guard;
    guard.setSingleShot(true);
    bool ended = true;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ended = false;
        QCoreApplication::exit(99);
    });
    guard.start(20000);
    const int code = RunMainBlock(*qApp, {}, TStartChecks{[] { return true; }, [] { return true; }});
    qApp->removeEventFilter(&closer);
    EXPECT_TRUE(closer.sent) << "the close was sent while the progress window showed";
    EXPECT_TRUE(closer.modal) << "the progress window was modal then";
    EXPECT_TRUE(closer.busy) << "and the preview ran";
    EXPECT_TRUE(ended) << "the program still ran 20 s after the close";
    EXPECT_EQ(code, win::kExitOk);
}

}  // namespace
