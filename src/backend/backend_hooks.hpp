#pragma once
// What the local-service code needs from telemetry. The application wires these
// to the telemetry subsystem; an empty hook does nothing (telemetry never fails
// towards its callers).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vh {

using EventProperties = std::vector<std::pair<std::string, std::string>>;

// The telemetry settings handed to the service in its environment.
struct ServiceTelemetrySettings {
  // The consent record file, only when the record held is backed by it.
  std::optional<std::filesystem::path> consent_file;
  std::string sentry_dsn;
  std::string posthog_key;
  std::string posthog_host;
};

struct BackendHooks {
  // Read once per start, under the consent lock on the telemetry side.
  std::function<ServiceTelemetrySettings()> telemetry_settings;
  // An error report: name and tags ("backend_spawn_failed", "backend_exited").
  std::function<void(const std::string& name, const EventProperties& tags)> report_error_event;
  // An analytics event: name and properties ("backend_exited").
  std::function<void(const std::string& name, const EventProperties& properties)> capture_event;
};

}  // namespace vh
