// Entry of every test program: a Qt application on the offscreen platform
// (unless the environment chose another) in the C locale, then GoogleTest.
#include "platform/win/msgbox.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

// LeakSanitizer asks for these when it checks at exit: the allocations that
// system libraries keep on purpose, listed in tools/lsan.supp.
extern "C" const char* __lsan_default_suppressions()
{
    static const std::string list = [] {
        std::ifstream in(TESS_DEFAULT_SOURCE_DIR "/tools/lsan.supp");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    return list.c_str();
}

namespace {

// A test that hangs is ended by ctest without a word of where. Shortly before
// ctest's limit, the watchdog prints every thread's stack (through gdb, where
// it is installed) and aborts, so the log says where the test stood.
void StartWatchdog()
{
    const char* limit = std::getenv("TESS_TEST_WATCHDOG_S");
    const long seconds = limit ? std::atol(limit) : 540;
    if (seconds <= 0)
        return;
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "watchdog: the test still runs after %ld s; the stacks:\n", seconds);
        const std::string pid = std::to_string(getpid());
        const char* argv[] = {"gdb", "-p", pid.c_str(), "-batch", "-ex", "thread apply all bt 40", nullptr};
        pid_t child = 0;
        if (posix_spawnp(&child, "gdb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            int status = 0;
            waitpid(child, &status, 0);
        } else {
            std::fprintf(stderr, "watchdog: gdb is not installed\n");
        }
        std::abort();
    }).detach();
}

}  // namespace

int main(int argc, char** argv)
{
    StartWatchdog();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Dates, month names and number formats the tests expect.
    setenv("LC_ALL", "C.UTF-8", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // A message box no test expected fails that test instead of waiting for
    // a click nobody gives.
    win::SetMessageBoxHandler([](const win::MessageBoxCall& call) {
        ADD_FAILURE() << "unexpected message box: " << call.text.toStdString();
        return win::DefaultButtonOf(call.flags);
    });
    return RUN_ALL_TESTS();
}
