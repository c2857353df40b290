// Ending the program from deep inside its start-up or a command without
// calling exit(): the place that finds a missing prerequisite throws
// ProgramEnd after its message; the main block catches it during start-up
// and returns the code, and the window layer's handler guard turns it into
// a normal quit of the event loop with that code.
#pragma once

#include <exception>

namespace win {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
// A missing prerequisite refused the start (no printer, already running,
// no scanner, no default picture).
inline constexpr int kExitRefused = 1;

class ProgramEnd : public std::exception {
public:
    explicit ProgramEnd(int code) : code_(code) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return "program end requested"; }

private:
    int code_;
};

}  // namespace win
