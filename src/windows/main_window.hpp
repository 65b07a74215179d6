#pragma once
#include <functional>
#include <string>

namespace vh {

inline constexpr const char* kMainLabel = "main";

// Brings the main window forward from any thread: the regular activation
// policy first (even before the window exists), then show and focus.
void show_main_window();

// The main window's close request: hide it and take the accessory policy;
// the program keeps running.
void on_main_window_close_requested();

// The main window is gone: a running browser sign-in ends without a result.
void on_main_window_destroyed();

// A navigation guard that admits only targets whose serialised origin equals
// `origin` byte for byte.
std::function<bool(const std::string& url)> allow_same_origin_only(std::string origin);

}  // namespace vh
