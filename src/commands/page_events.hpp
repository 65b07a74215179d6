#pragma once
// Events from the shell to the pages: a call into the IPC runtime's listener
// table, evaluated in the window's top frame.
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// The windows whose pages carry the IPC runtime.
inline constexpr std::string_view kIpcWindowLabels[] = {"main", "overlay"};

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool is_event_name(std::string_view event);

// The script that hands the event to the page's listeners; nothing when the
// name is not an event name or the payload is not one JSON text within the page
// message limits (size and nesting). The page reads the payload's own text with
// JSON.parse, so it gets the value as written (key order and all), and the text
// travels as an ASCII-only string literal, so no byte of it can end the expression.
std::optional<std::string> event_delivery_script(std::string_view event, std::string_view payload_json);

// Delivers the event to the listeners of the page in that window (on the main
// thread: at once when called there, else posted). False when nothing was sent.
bool emit_to_page(const std::string& label, std::string_view event, std::string_view payload_json);

// Delivers the event to every window that carries the IPC runtime.
bool emit_to_all(std::string_view event, std::string_view payload_json);

}  // namespace vh
