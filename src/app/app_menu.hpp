#pragma once
// The application menu: application, Edit, Overlay and Window menus in the
// interface language, and the handler of its own items.
#include <optional>
#include <string>
#include <string_view>

#include "core/localized_text.hpp"
#include "platform/app_menu.hpp"

namespace vh {

inline constexpr const char* kOverlayToggleItem = "overlay-toggle";
inline constexpr const char* kOverlayToggleAccelerator = "CmdOrCtrl+Shift+O";

// "CmdOrCtrl+Shift+O" and the like: modifiers, then one key. Nothing for text
// that names no key, an unknown modifier or more than one key.
std::optional<platform::Accelerator> parse_accelerator(std::string_view text);

// The whole bar in one language.
platform::MenuBar app_menu_model(UiLanguage language, bool staging, const std::string& version);

// Builds the bar in the language chosen now and makes it the application's
// menu. Callable from any thread once Shell is registered; the menu is set on
// the main thread. A failure leaves the previous bar and is never reported.
void build_app_menu();

// The application-wide handler of menu items: "overlay-toggle" toggles the
// overlay; every other id is ignored.
void on_menu_event(const std::string& id);

}  // namespace vh
