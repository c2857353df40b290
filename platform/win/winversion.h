// The Windows version the program asks the system for.
//
// Linux has no such number. We answer for the system we stand in for,
// Windows 2000 (5.0, build 2195), so that every check made
// "on any other system than Windows 98" runs. Tests choose another answer
// through the environment variable TESSOLAN_WINDOWS_VERSION: "major.minor"
// (for instance "4.10", Windows 98) or any other non-empty text for a
// system that gives no version at all.
#pragma once

#include <cstdint>
#include <optional>

namespace win {

struct OsVersionInfo {
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
};

// Empty when the version cannot be had.
std::optional<OsVersionInfo> GetVersionEx();

// Windows 98: major version 4, minor version 10.
bool IsWindows98(const OsVersionInfo& v);

}  // namespace win
