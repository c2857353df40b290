// Entry of every test program: a Qt application on the offscreen platform
// (unless the environment chose another) in the C locale, then GoogleTest.
#include "platform/win/msgbox.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

int main(int argc, char** argv)
{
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
