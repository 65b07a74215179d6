#pragma once
// The microphone and screen-recording permissions: `permission_status`,
// `request_permission` and `open_privacy_settings`.
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/permission_probes.hpp"
#include "core/command_result.hpp"
#include "core/localized_text.hpp"

namespace vh {

class CommandDispatcher;

inline constexpr LocalizedText kPermissionUnavailable{"Permiso no disponible en este sistema.",
                                                      "Permission not available on this system."};

// The two valid values of `kind` are the JSON strings "microphone" and
// "screen", exactly; anything else (absent, null, other types, other case)
// is no permission this system offers.
std::optional<PermissionKind> parse_permission_kind(const nlohmann::json* kind);
std::string_view permission_kind_name(PermissionKind kind);
std::string_view privacy_settings_url(PermissionKind kind);

// Records `permission_result` with the kind as `stage` and the reason.
using PermissionResultRecorder = std::function<void(std::string_view kind, std::string_view reason)>;

// The commands' work for an admitted caller; `kind` as the page sent it.
CommandResult permission_status(PermissionProbes& probes, const nlohmann::json* kind, UiLanguage language);
// Reads the status and asks when it is not granted (and may wait for the
// person): run on a blocking worker. The status read last is recorded.
CommandResult request_permission(PermissionKind kind, const PermissionResultRecorder& record, PermissionProbes& probes);

void install_permission_commands(CommandDispatcher& dispatcher, PermissionResultRecorder record);

}  // namespace vh
