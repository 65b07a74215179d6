#pragma once
// Opening, closing and toggling the captions overlay, for the commands, the
// application menu, the tray and the account switch. Every call returns at
// once and may come from any thread; the window work runs on the main thread.
#include <functional>

namespace vh {

inline constexpr const char* kOverlayLabel = "overlay";

// Closes the overlay when it exists, else starts its creation.
void toggle_overlay_window();
// Starts the overlay's creation unless it exists or is being created.
void open_overlay_window();
// Closes the overlay when it exists.
void close_overlay_window();
// The last announced state: true from a finished creation until the window is gone.
bool overlay_is_open();
// Told each announced state (the tray follows it); one observer, replaced by the next.
void set_overlay_state_observer(std::function<void(bool open)> observer);

}  // namespace vh
