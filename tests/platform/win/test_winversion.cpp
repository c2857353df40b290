// The Windows version we answer for, and the test override.
#include "platform/win/winversion.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(WindowsVersion, AnswersTheSystemWeStandInForOrTheChosenOne)
{
    // The numbers and windows98 are looked at only where available is true.
    struct Case {
        const char* chosen;  // nullptr: unset
        bool available;
        std::uint32_t major;
        std::uint32_t minor;
        bool windows98;
    };
    // An empty value counts as unset. The parts are whole numbers, so "4.10" means minor 10, and
    // 4.0 is not taken for Windows 98. Text that is not exactly two numbers gives no version.
    const Case cases[] = {
        {nullptr, true, 5, 0, false}, {"", true, 5, 0, false},      {"4.10", true, 4, 10, true},
        {"4.0", true, 4, 0, false},   {"5.1", true, 5, 1, false},   {"4.10.2222", false, 0, 0, false},
        {"98", false, 0, 0, false},   {"none", false, 0, 0, false}, {"4.x", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen ? c.chosen : "unset");
        if (c.chosen)
            ::setenv("TESSOLAN_WINDOWS_VERSION", c.chosen, 1);
        else
            ::unsetenv("TESSOLAN_WINDOWS_VERSION");
        // The variable has to be read on each call; an answer kept from the first row would fail
        // the later ones.
        const std::optional<win::OsVersionInfo> v = win::GetVersionEx();
        ASSERT_EQ(v.has_value(), c.available);
        if (v) {
            EXPECT_EQ(v->majorVersion, c.major);
            EXPECT_EQ(v->minorVersion, c.minor);
            EXPECT_EQ(win::IsWindows98(*v), c.windows98);
        }
    }
    ::unsetenv("TESSOLAN_WINDOWS_VERSION");
}

}  // namespace
