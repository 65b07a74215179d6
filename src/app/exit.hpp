#pragma once

namespace vh {

// Ends the event loop with this code; the exit path then runs once on the
// main thread before the process ends. Callable from any thread.
void request_exit(int code);

// True from the moment an exit was asked for: a start-up still under way then
// creates no window and raises no start-up failure.
bool exit_requested();

// The clean-up that runs once when the event loop has ended (or the display has
// gone). Later calls do nothing.
void run_exit_path();

}  // namespace vh
