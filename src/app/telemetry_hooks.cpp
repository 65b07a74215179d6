#include "app/telemetry_hooks.hpp"

namespace vh {

// Telemetry joins these records when its subsystem is in place.
void record_app_ready() {}
void record_startup_failed(const std::string&) {}

}  // namespace vh
