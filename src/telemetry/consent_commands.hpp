#pragma once
// The work of the telemetry commands, after the dispatcher has read the
// arguments and the origin guard has admitted the caller.
#include <nlohmann/json.hpp>

#include "core/command_result.hpp"
#include "core/localized_text.hpp"

namespace vh {

class Telemetry;

inline constexpr LocalizedText kInvalidPreferences{"Preferencias inválidas.", "Invalid preferences."};

// Answers the current consent record.
CommandResult telemetry_get_consent(const Telemetry& t);

// `value` is the argument "value" as sent (any JSON); `language` the interface language.
CommandResult telemetry_set_consent(Telemetry& t, const nlohmann::json& value, UiLanguage language);

// The overlay page hit a script error: one error report, answer null.
CommandResult telemetry_overlay_error(Telemetry& t);

}  // namespace vh
