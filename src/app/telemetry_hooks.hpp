#pragma once
// The telemetry records that start-up and exit make.
#include <string>

namespace vh {

void record_app_ready();
void record_startup_failed(const std::string& stage);

}  // namespace vh
