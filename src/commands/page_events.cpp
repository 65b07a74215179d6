#include "commands/page_events.hpp"

#include <nlohmann/json.hpp>

#include "commands/message_limits.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"

namespace vh {
namespace {

// A JSON string is a JavaScript string literal too.
std::string to_js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

// One JSON text as the page's JSON.parse reads it. The parser here skips a
// leading byte-order mark, which JSON.parse refuses, and stops at a NUL byte,
// which JSON.parse reads on as text that is no JSON.
bool is_page_json(std::string_view text) {
  return !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
}

}  // namespace

bool is_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> event_delivery_script(std::string_view event, std::string_view payload_json) {
  if (!is_event_name(event)) return std::nullopt;
  // The same size and nesting limits as the messages pages send.
  if (payload_json.size() > kMaxPageMessageBytes || !within_json_depth(payload_json)) return std::nullopt;
  if (!is_page_json(payload_json)) return std::nullopt;
  return "void(window.__vhIpc&&window.__vhIpc.deliver(" + to_js_string(event) + ",JSON.parse(" +
         to_js_string(payload_json) + ")))";
}

bool emit_to_page(const std::string& label, std::string_view event, std::string_view payload_json) {
  auto script = event_delivery_script(event, payload_json);
  if (!script) return false;
  platform::run_on_main_now_or_queued([label, s = std::move(*script)] {
    auto& windows = platform::windows();
    if (windows.exists(label)) windows.evaluate_script(label, s);
  });
  return true;
}

bool emit_to_all(std::string_view event, std::string_view payload_json) {
  auto script = event_delivery_script(event, payload_json);
  if (!script) return false;
  platform::run_on_main_now_or_queued([s = std::move(*script)] {
    auto& windows = platform::windows();
    for (auto label : kIpcWindowLabels) {
      std::string l(label);
      if (windows.exists(l)) windows.evaluate_script(l, s);
    }
  });
  return true;
}

}  // namespace vh
