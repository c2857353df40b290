// The launcher's main block: without a notification area the launcher has
// nowhere to show itself, so it says so and ends; otherwise it puts its icon
// there and runs until "&Exit" is chosen.
#pragma once

class QApplication;

// How long the start waits for a notification area that is not there yet: a
// desktop session starts its panel alongside the programs it starts.
inline constexpr int kNotificationAreaWaitMs = 3000;

// Runs the launcher; returns the exit code: 0 after "&Exit",
// win::kExitRefused without a notification area.
int RunStarter(QApplication& app, int waitMs = kNotificationAreaWaitMs);

// True once the desktop offers a notification area, waiting up to waitMs.
bool WaitForNotificationArea(int waitMs);

// The message shown when there is none.
extern const char* const kNoNotificationAreaText;
