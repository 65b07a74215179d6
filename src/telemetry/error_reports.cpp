/*
 * Turns a named failure into a Sentry event, wraps it in an envelope and posts it in the
 * background. report_error_event runs the whole path: it reads the errors consent, builds event
 * and envelope on the calling thread, then queues a task on the executor that sends them. Consent
 * is read again just before sending, so a change made while the task waits still counts. The
 * envelope owns the Telemetry and the HTTP client, which keeps both alive until a queued task is
 * done.
 */
#include "telemetry/error_reports.hpp"

#include <asio/post.hpp>

#include <chrono>

#include "core/uuid.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/text_checks.hpp"

namespace vh {
namespace {

// The suffix of this program's own source files; only such names are sent.
constexpr std::string_view kSourceSuffix = ".cpp";

bool is_plain_file_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

std::string new_event_id() {
  std::string id = new_uuid_v4();
  // Sentry event ids are 32 hex digits, so the four dashes of the 36-character UUID go.
  std::erase(id, '-');
  return id;
}

double unix_time_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 rather than a negative time. Otherwise 1.5 s after the epoch
  // becomes 1 + 500000000 / 1e9 = 1.5.
  if (since.count() < 0) return 0.0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

std::string crash_frame_file_name(std::string_view path) {
  // Either separator ends a folder, whatever the platform: both "src/a.cpp" and "src\a.cpp" give
  // "a.cpp".
  const auto cut = path.find_last_of("/\\");
  const std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // The name must be longer than the suffix, so ".cpp" alone gives "unknown".
  if (base.size() <= kSourceSuffix.size() || !base.ends_with(kSourceSuffix)) return "unknown";
  for (char c : base)
    if (!is_plain_file_char(c)) return "unknown";
  return std::string(base);
}

std::string error_report_message(std::string_view name) {
  if (!telemetry_detail::is_lower_snake(name)) return "vh_main_exception";
  return "vh_" + std::string(name);
}

nlohmann::json build_error_report_event(const Telemetry& t, std::string_view name, const EventProperties& properties,
                                        const std::optional<PanicLocation>& location) {
  nlohmann::json event = nlohmann::json::object();
  event["environment"] = t.environment;
  event["event_id"] = new_event_id();
  if (location) {
    nlohmann::json frame = nlohmann::json::object();
    frame["colno"] = location->column;
    frame["filename"] = crash_frame_file_name(location->file);
    frame["function"] = "unknown";
    frame["lineno"] = location->line;
    nlohmann::json value = nlohmann::json::object();
    // The doubled braces make a JSON object with one key, as nlohmann reads a list of string-led
    // pairs as an object.
    value["stacktrace"] = {{"frames", nlohmann::json::array({frame})}};
    value["type"] = "Error";
    value["value"] = "Unhandled desktop panic";
    event["exception"] = {{"values", nlohmann::json::array({value})}};
  }
  event["level"] = "error";
  event["message"] = error_report_message(name);
  event["platform"] = "native";
  event["release"] = t.app_version;
  event["tags"] = filter_event_properties(properties);
  event["timestamp"] = unix_time_now();
  return event;
}

std::optional<SentryEnvelope> build_sentry_envelope(Telemetry& t, const nlohmann::json& event) {
  // The target is checked before the client is asked for, so without a target no client gets
  // built.
  if (!t.crash_target) return std::nullopt;
  auto client = t.http_client();
  if (!client) return std::nullopt;
  const auto& target = *t.crash_target;

  // Serialised once, because the length in the item header must count the bytes of this exact
  // text; the line break after it is not counted.
  const std::string item = compact_json(event);
  nlohmann::json envelope_header = {{"dsn", target.dsn}, {"event_id", event.value("event_id", "")}};
  nlohmann::json item_header = {{"length", item.size()}, {"type", "event"}};

  SentryEnvelope envelope;
  envelope.url = target.envelope_url;
  envelope.auth_header =
      "Sentry sentry_version=7, sentry_key=" + target.public_key + ", sentry_client=vocalith-desktop/" + t.app_version;
  envelope.body = compact_json(envelope_header) + "\n" + compact_json(item_header) + "\n" + item + "\n";
  // Needs a Telemetry already owned by a shared_ptr, as create_telemetry makes it; otherwise this
  // throws std::bad_weak_ptr.
  envelope.telemetry = t.shared_from_this();
  envelope.client = std::move(client);
  return envelope;
}

void deliver_crash_report(const SentryEnvelope& envelope, const std::atomic<bool>* cancel, bool check_consent) {
  // With check_consent false the consent lock is not touched, so the call cannot block on it.
  if (check_consent && !envelope.telemetry->snapshot_consent().errors) return;
  // Whatever happens to the request, nothing follows it.
  (void)envelope.client->post(envelope.url,
                              {"Content-Type: application/x-sentry-envelope", "X-Sentry-Auth: " + envelope.auth_header},
                              envelope.body, cancel);
}

void report_error_event(Telemetry& t, std::string_view name, const EventProperties& properties) {
  try {
    if (!t.snapshot_consent().errors) return;
    auto envelope = build_sentry_envelope(t, build_error_report_event(t, name, properties));
    if (!envelope) return;
    auto task = std::make_shared<DeliveryTask>();
    asio::post(t.executor(), [task, envelope = std::move(*envelope)] {
      try {
        if (!task->cancel_requested()) deliver_crash_report(envelope, task->cancel_flag());
      } catch (...) {
        // Nothing to tell anyone: a failed report never causes another report.
      }
      // Outside the try, so a failed or cancelled delivery counts as finished too and
      // flush_telemetry does not wait for it until its deadline.
      task->mark_finished();
    });
    track_delivery_task(t, std::move(task));
  } catch (...) {
    // Telemetry never fails towards its callers.
  }
}

}  // namespace vh
