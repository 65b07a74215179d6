#pragma once
// Properties of analytics events and tags of error reports: short ordered
// (key, value) texts, of which only five keys with plain word values ever leave.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vh {

using EventProperties = std::vector<std::pair<std::string, std::string>>;

// Keeps "area", "stage", "reason", "action", "outcome" with non-empty values of
// "a" to "z" and "_"; the later of two equal keys wins. Keys come out in byte order.
nlohmann::json filter_event_properties(const EventProperties& properties);

// Telemetry JSON is compact with keys in byte order (nlohmann's default object
// keeps them sorted); text that is not UTF-8 is replaced rather than failing.
std::string compact_json(const nlohmann::json& value);

}  // namespace vh
