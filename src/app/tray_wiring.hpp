#pragma once
// Where the tray meets the rest of the program: the service, the windows,
// telemetry, launch at login and the exit path.
#include <memory>
#include <optional>
#include <string>

#include "tray/tray.hpp"

namespace vh {

namespace platform {
class Autostart;
}

// The tray's callbacks for this program; `autostart` may be absent.
TrayHooks app_tray_hooks(const platform::Autostart* autostart);

// Builds the icon through the platform's tray facility; answers the error text.
std::optional<std::string> build_app_tray(const std::shared_ptr<Tray>& tray);

// A rebuild in the language chosen now (after `ui_language_changed`).
void rebuild_tray_for_language();

}  // namespace vh
