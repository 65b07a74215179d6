#pragma once
// The captions overlay window and its two helpers, the snapping guides and the
// options menu. Everything here runs on the main thread unless said otherwise.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/windows.hpp"
#include "windows/overlay_geometry.hpp"

namespace vh {

inline constexpr const char* kGuidesLabel = "overlay-guides";
inline constexpr const char* kMenuLabel = "overlay-menu";
inline constexpr const char* kOverlayGeometryFile = "overlay-window.json";

struct MeetingStopAnswer {
  int status = 0;
  nlohmann::json body;
};

// What the overlay needs from the rest of the program, installed once at start.
struct OverlayHooks {
  // Records an analytics event without properties (any thread).
  std::function<void(std::string_view event)> record_event;
  // Asks the local service to stop the current meeting; nothing when the
  // request failed. Blocks; never called on the main thread.
  std::function<std::optional<MeetingStopAnswer>()> stop_meeting;
};
void set_overlay_hooks(OverlayHooks hooks);
void record_overlay_event(std::string_view event);
std::optional<MeetingStopAnswer> stop_meeting();

// Builds the overlay at its saved place (or the default one), with its guides
// and menu windows; an error text when it cannot be built. Does nothing when
// the overlay exists.
std::optional<std::string> create_overlay_window();

// Tells the pages (`overlay-state`) and the state observer.
void set_overlay_state(bool open);

// Pinned: kept above other windows and on every workspace; not pinned: the
// normal level (it stays on every workspace). Answers the state that was set.
bool set_overlay_pinned(bool pinned);

// Moves and resizes the overlay, animated unless the user asked for less motion.
void set_overlay_frame(const Rect& target);

// The work area of the monitor the rectangle is mostly on (monitors read now).
Rect work_area_for(const Rect& rect);

// What the overlay's two helper windows share: an embedded page in a hidden,
// unfocused, transparent window without decorations, above the overlay and on
// every workspace.
platform::WindowSpec overlay_helper_window_spec(const std::string& label, const std::string& page);

// The guides window, hidden until a live resize; click-through.
std::optional<std::string> create_guides_window();
// The menu window, hidden until the overlay page asks for it.
std::optional<std::string> create_overlay_menu_window();

}  // namespace vh
