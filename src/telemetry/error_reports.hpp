#pragma once
// Error and crash reports: an event wrapped in an envelope and posted to the
// address derived from the DSN.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "telemetry/event_properties.hpp"

namespace vh {

class Telemetry;
class TelemetryHttpClient;

// Where a crash happened.
struct PanicLocation {
  std::string file;  // the source path as the compiler saw it
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The file name a crash frame may carry: the base name when it is a plain source
// file name, else "unknown". No folder or user name ever leaves the program.
std::string crash_frame_file_name(std::string_view path);

// "vh_" + name for names of "a" to "z" and "_", else "vh_main_exception".
std::string error_report_message(std::string_view name);

// The event object; with a location it is a crash report carrying the exception.
nlohmann::json build_error_report_event(const Telemetry& t, std::string_view name, const EventProperties& properties,
                                        const std::optional<PanicLocation>& location = std::nullopt);

// An envelope ready to send.
struct SentryEnvelope {
  std::string url;
  std::string auth_header;  // the X-Sentry-Auth value
  std::string body;         // three lines, each ended by "\n"
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<TelemetryHttpClient> client;
};

// None when there is no crash-report target or no HTTP client.
std::optional<SentryEnvelope> build_sentry_envelope(Telemetry& t, const nlohmann::json& event);

// Sends the envelope once, unless the errors consent is off by now (checked when
// asked to) or the cancel flag is raised. Reads no answer, retries nothing, reports nothing.
void deliver_crash_report(const SentryEnvelope& envelope, const std::atomic<bool>* cancel = nullptr,
                          bool check_consent = true);

// Records an error report when the errors consent is on; callable from any thread.
void report_error_event(Telemetry& t, std::string_view name, const EventProperties& properties = {});

}  // namespace vh
