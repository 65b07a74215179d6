/*
 * An event meets the consent twice: capture_event checks it on the caller's thread, where the URL
 * and the finished body are also built, and deliver_analytics_event checks it again on the
 * executor just before the post. The DeliveryTask is shared between the posted closure and
 * track_delivery_task, so a delivery can be cancelled while it waits or runs. A delivery that
 * fails, or cannot be set up, goes to report_error_event with the reason "config", "http" or
 * "network".
 */
#include "telemetry/analytics.hpp"

#include <asio/post.hpp>

#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {
namespace {

void report_delivery_failure(Telemetry& t, const char* reason) {
  report_error_event(t, "analytics_delivery_failed", {{"area", "desktop"}, {"reason", reason}});
}

// Runs on the delivery executor.
void deliver_analytics_event(Telemetry& t, const DeliveryTask& task, const std::string& url,
                             const std::shared_ptr<TelemetryHttpClient>& client, const std::string& distinct_id,
                             const std::string& body) {
  // The consent may have changed between the capture and this moment; a change
  // that turned usage off or renewed the identity stops the delivery here too.
  const auto consent = t.snapshot_consent();
  // The body already carries distinct_id, so an event captured under an old identity is dropped
  // rather than sent under the new one.
  if (task.cancel_requested() || !consent.usage || consent.anonymousId != distinct_id) return;
  const auto result = client->post(url, {"Content-Type: application/json"}, body, task.cancel_flag());
  switch (result.kind) {
    case HttpPostResult::Kind::Cancelled:
      return;
    case HttpPostResult::Kind::Response:
      if (result.status >= 200 && result.status <= 299) return;
      // A status of 204 has returned above, while 503 is reported as "http"; once the task is
      // cancelled, neither outcome is reported.
      if (!task.cancel_requested()) report_delivery_failure(t, "http");
      return;
    case HttpPostResult::Kind::TransportError:
    case HttpPostResult::Kind::InvalidRequest:
      if (!task.cancel_requested()) report_delivery_failure(t, "network");
      return;
  }
}

}  // namespace

nlohmann::json build_capture_body(const Telemetry& t, const std::string& distinct_id, std::string_view name,
                                  const EventProperties& properties) {
  nlohmann::json props = nlohmann::json::object();
  props["$process_person_profile"] = false;
  props["app_version"] = t.app_version;
  props["platform"] = "darwin";
  props["area"] = "desktop";
  const auto admitted = filter_event_properties(properties);
  // Admitted properties are written after the first four, so an admitted "area" would replace
  // "desktop"; the two keys set below the loop overwrite whatever the caller passed.
  for (const auto& [key, value] : admitted.items()) props[key] = value;
  props["environment"] = t.environment;
  props["$geoip_disable"] = true;

  nlohmann::json body = nlohmann::json::object();
  body["api_key"] = t.posthog_key;
  body["distinct_id"] = distinct_id;
  body["event"] = std::string(name);
  body["properties"] = std::move(props);
  return body;
}

void capture_event(Telemetry& t, std::string_view name, const EventProperties& properties) {
  try {
    const auto consent = t.snapshot_consent();
    if (!consent.usage || consent.anonymousId.empty() || t.posthog_key.empty()) return;
    auto url = analytics_capture_url(t.posthog_host);
    auto client = t.http_client();
    if (!url || !client) {
      report_delivery_failure(t, "config");
      return;
    }
    auto body = compact_json(build_capture_body(t, consent.anonymousId, name, properties));
    auto task = std::make_shared<DeliveryTask>();
    // The closure owns all it uses, and shared_from_this keeps the Telemetry alive until the
    // delivery ends. This needs a Telemetry held by a shared_ptr; otherwise it throws and the
    // event is dropped.
    asio::post(t.executor(), [self = t.shared_from_this(), task, url = std::move(*url), client = std::move(client),
                              id = consent.anonymousId, body = std::move(body)] {
      try {
        deliver_analytics_event(*self, *task, url, client, id, body);
      } catch (...) {
        // A delivery never fails towards anyone; there is nobody to tell.
      }
      // Stands after the inner try, so a delivery that threw is marked finished too.
      task->mark_finished();
    });
    track_delivery_task(t, std::move(task));
  } catch (...) {
    // Telemetry never fails towards its callers: an event that cannot be recorded is dropped.
  }
}

void report_billing_open(Telemetry& t, const std::string& outcome) {
  capture_event(t, "billing_opened", {{"reason", outcome}});
  if (outcome != "opened") report_error_event(t, "billing_open_failed", {{"area", "billing"}, {"reason", outcome}});
}

}  // namespace vh
