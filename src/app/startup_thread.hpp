#pragma once

namespace vh {

struct BackendHooks;

// Starts the sequence from the splash to a usable interface on a detached
// thread: ports, the Python runtime, the service, the main window, the watchdog.
void start_startup_thread(const BackendHooks& hooks);

// The sequence itself; ends after its last step or its first failure.
void start_backend_and_main_window(const BackendHooks& hooks);

}  // namespace vh
