/*
 * Lets only known keys with plain word values into telemetry, and writes JSON as one line of text.
 */
#include "telemetry/event_properties.hpp"

#include <array>
#include <string_view>

#include "telemetry/text_checks.hpp"

namespace vh {
namespace {

constexpr std::array<std::string_view, 5> kAllowedKeys = {"area", "stage", "reason", "action", "outcome"};

bool allowed_key(const std::string& key) {
  for (auto allowed : kAllowedKeys)
    if (key == allowed) return true;
  return false;
}

}  // namespace

nlohmann::json filter_event_properties(const EventProperties& properties) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : properties) {
    if (!allowed_key(key) || value.empty() || !telemetry_detail::is_lower_snake(value)) continue;
    // Assignment overwrites an earlier value, but a rejected later one leaves it: "stage" as
    // "load" and then as "" keeps "load".
    out[key] = value;
  }
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  // An indent of -1 puts no line breaks in the output, which the line-based envelope relies on.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vh
