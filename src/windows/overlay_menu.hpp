#pragma once
// The overlay's options menu: a hidden window beside the overlay, drawn by the
// embedded menu page, shown by the command `overlay_menu`, reporting choices by
// navigating to /__action/<id>.
#include <string>

#include "commands/dispatcher.hpp"

namespace vh {

inline constexpr LocalizedText kMenuNotReady{"El menú no está listo.", "The menu is not ready."};

// The decision for one navigation of the menu page (main thread): true only
// for the page's own load; actions are forwarded to the overlay page.
bool on_overlay_menu_navigation(const std::string& url);

// The work of `overlay_menu` once its caller passed the guard (a task).
CommandResult open_overlay_menu(const CommandArgs& args);

}  // namespace vh
