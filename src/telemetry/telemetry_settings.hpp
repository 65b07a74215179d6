#pragma once
// Where analytics and error reports go: read once at start from the environment
// or the service folder's telemetry-config.json, never changed during a run.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vh {

// The analytics vendor's values. They are settings rather than literals in the
// code so that a build for another region or vendor account changes one place.
struct AnalyticsVendor {
  std::string default_host = "https://us.i.posthog.com";
  std::string key_prefix = "phc_";  // the vendor's public project keys begin with it
};

// Looks an environment variable up; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_environment(const std::string& name);

inline constexpr const char* kSentryDsnVariable = "VOCALITH_SENTRY_DSN";
inline constexpr const char* kPosthogKeyVariable = "VOCALITH_POSTHOG_KEY";
inline constexpr const char* kPosthogHostVariable = "VOCALITH_POSTHOG_HOST";
inline constexpr const char* kTelemetryConfigFile = "telemetry-config.json";
inline constexpr std::size_t kTelemetryConfigMaxBytes = 64 * 1024;

// Where error and crash reports are posted, derived from the DSN.
struct CrashReportTarget {
  std::string dsn;           // as configured
  std::string public_key;    // the DSN's user name, as written
  std::string envelope_url;  // https://host[:port]<prefix>/api/<project>/envelope/
  bool operator==(const CrashReportTarget&) const = default;
};

struct TelemetrySettings {
  std::string sentry_dsn;    // empty when none is configured or it is not usable
  std::string posthog_key;   // empty when none is configured or it fails the key rule
  std::string posthog_host;  // empty only when the settings file was unreadable
  std::optional<CrashReportTarget> crash_target;
};

// The environment variable when it is set, valid UTF-8 and not empty; else the
// object's non-empty string under the key; else none.
std::optional<std::string> config_value(const nlohmann::json& config, const EnvironmentLookup& env,
                                        const std::string& variable, const std::string& key);

// Settings from a parsed settings file (null when there is none) and the environment.
TelemetrySettings telemetry_settings_from(const nlohmann::json& config, const EnvironmentLookup& env,
                                          const AnalyticsVendor& vendor = {});

// Settings from the raw settings file: none means the file does not exist. Text
// that is not UTF-8 JSON turns every setting off, the environment included.
TelemetrySettings telemetry_settings_from_file_text(const std::optional<std::string_view>& text,
                                                    const EnvironmentLookup& env, const AnalyticsVendor& vendor = {});

// Reads <backend_dir>/telemetry-config.json and the environment.
TelemetrySettings load_telemetry_settings(const std::filesystem::path& backend_dir,
                                          const EnvironmentLookup& env = process_environment,
                                          const AnalyticsVendor& vendor = {});

// An https URL with a user name and no password.
bool is_usable_dsn(std::string_view dsn);

// The envelope address of a usable DSN whose last path segment is a project number.
std::optional<CrashReportTarget> derive_crash_target(std::string_view dsn);

// "https://host[:port]/i/v0/e/" for an https analytics host without credentials.
std::optional<std::string> analytics_capture_url(std::string_view posthog_host);

// "staging" for the staging build, else "production".
std::string telemetry_environment_name(bool staging);

}  // namespace vh
