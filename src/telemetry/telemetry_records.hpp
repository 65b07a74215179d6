#pragma once
// One call per thing the other subsystems record, with the properties each carries.
#include <string>

namespace vh {

class Telemetry;

// Setup, right after the crash hook is installed: "first_launch" when this run
// created the consent record; at most once per run.
void record_first_launch(Telemetry& t);

// The interface reported ready ("app_ready"); the caller records it once per run.
void record_app_ready(Telemetry& t);

// The fatal start-up error with its stage word ("ports", "python", "backend",
// "splash", "window"): error report "startup_failed", then "app_startup_failed".
void record_startup_failed(Telemetry& t, const std::string& stage);

// The service process could not be created: error report "backend_spawn_failed".
void record_backend_spawn_failed(Telemetry& t);

// The service ended on its own: reason "clean", "error" or "signal". An error
// report unless clean, then the analytics event "backend_exited".
void record_backend_exited(Telemetry& t, const std::string& reason);

}  // namespace vh
