#pragma once
#include <chrono>
#include <future>

namespace vh {

struct Shell;

// The interface reports that it is usable (after the caller passed the
// guard): only the first report shows and focuses the main window (unless
// launched at login), closes the splash and records "app_ready".
void startup_ready(Shell& shell);

inline constexpr std::chrono::seconds kStartupWatchdogDelay{60};

// Starts a detached thread that raises the fatal start-up error after the
// delay unless the interface has reported ready (or a quit was asked for) by
// then. The future is ready once that one look has been taken.
std::future<void> start_startup_watchdog(std::chrono::milliseconds delay = kStartupWatchdogDelay);

}  // namespace vh
