#pragma once
#include "commands/dispatcher.hpp"

namespace vh {

inline constexpr LocalizedText kMeetingNotEnded{"No se pudo finalizar la reunión. Inténtalo de nuevo.",
                                                "Could not end the meeting. Try again."};

// The overlay's eight commands: toggle, close, shape, pin, drag, open the
// application, finish the meeting and the options menu.
void install_overlay_commands(CommandDispatcher& dispatcher);

// 1 to 128 ASCII letters, digits, "-" or "_": safe to put in a route.
bool is_session_route_id(std::string_view id);

}  // namespace vh
