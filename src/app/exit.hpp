#pragma once

namespace vh {

// Ends the event loop with this code; the exit path then runs once on the
// main thread before the process ends. Callable from any thread.
void request_exit(int code);

// The clean-up that runs once when the event loop has ended.
void run_exit_path();

}  // namespace vh
