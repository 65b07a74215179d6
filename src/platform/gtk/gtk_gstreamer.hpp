#pragma once
#include <optional>
#include <string>

namespace vh::platform::gtk {

// Initialises GStreamer once for the whole run, on first use (the plugin scan
// can take a while, so not at start-up). Answers the failure text, if any.
std::optional<std::string> ensure_gstreamer();

}  // namespace vh::platform::gtk
