/*
 * Both consent commands answer the record in the same JSON shape: one from a snapshot, the other
 * from the record it has just stored. The overlay command only passes a fixed error event on and
 * answers null.
 */
#include "telemetry/consent_commands.hpp"

#include "core/uuid.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {
namespace {

// The commands answer a plain JSON value; the file keeps its own field order.
nlohmann::json answer_of(const TelemetryConsent& consent) {
  return nlohmann::json::parse(consent_file_text(consent));
}

}  // namespace

CommandResult telemetry_get_consent(const Telemetry& t) { return CommandResult::success(answer_of(t.snapshot_consent())); }

CommandResult telemetry_set_consent(Telemetry& t, const nlohmann::json& value, UiLanguage language) {
  // For a non-object both iterators are end(), and the test below checks is_object() first, so
  // neither is dereferenced.
  const auto usage = value.is_object() ? value.find("usage") : value.end();
  const auto errors = value.is_object() ? value.find("errors") : value.end();
  if (!value.is_object() || usage == value.end() || !usage->is_boolean() || errors == value.end() ||
      !errors->is_boolean())
    return CommandResult::failure(std::string(kInvalidPreferences.in(language)));

  const auto stored = t.snapshot_consent();
  // Only the two switches come from the caller. An empty stored id gets a new UUID here; an
  // existing id and the account are carried over.
  TelemetryConsent next{usage->get<bool>(), errors->get<bool>(),
                        stored.anonymousId.empty() ? new_uuid_v4() : stored.anonymousId, stored.account};
  if (auto ec = store_telemetry_consent(t, next)) return CommandResult::failure(io_error_text(ec));
  return CommandResult::success(answer_of(next));
}

CommandResult telemetry_overlay_error(Telemetry& t) {
  report_error_event(t, "overlay_script_error", {{"area", "overlay"}});
  return CommandResult::success(nullptr);
}

}  // namespace vh
