#pragma once
// Usage analytics: one call records an event; the delivery runs in the background.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "telemetry/event_properties.hpp"

namespace vh {

class Telemetry;

// Records the event when the usage consent is on. Never blocks on the network
// and never fails towards the caller.
void capture_event(Telemetry& t, std::string_view name, const EventProperties& properties = {});

// The capture body for the given identity (compact, keys in byte order at every level).
nlohmann::json build_capture_body(const Telemetry& t, const std::string& distinct_id, std::string_view name,
                                  const EventProperties& properties);

// The billing page was opened (outcome "opened") or could not be ("failed", "rejected").
void report_billing_open(Telemetry& t, const std::string& outcome);

}  // namespace vh
