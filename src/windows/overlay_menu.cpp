/*
 * Opens, fills and hides the overlay's options menu, and reads the choices made in it. An open
 * request takes the overlay page's state, adds the anchor, passes it to renderMenu and shows the
 * window in a later main-loop step. Choices arrive as refused navigations, which become events for
 * the overlay page and usually close the menu. The window is built hidden, and requests fail until
 * its page has loaded. Losing the focus hides the menu and leaves a time that the next open
 * request consumes.
 */
#include "windows/overlay_menu.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "commands/page_events.hpp"
#include "core/url.hpp"
#include "platform/main_loop.hpp"
#include "platform/page_scheme.hpp"
#include "platform/services.hpp"
#include "windows/overlay_control.hpp"
#include "windows/overlay_window.hpp"

namespace vh {
namespace {

using Clock = std::chrono::steady_clock;
// Strictly less than: a request 299 ms after the focus loss is swallowed, one at 300 ms opens the
// menu.
constexpr auto kReopenDebounce = std::chrono::milliseconds(300);
constexpr std::string_view kActionPrefix = "/__action/";

// Set only by a load that succeeded: a failed load leaves no renderMenu to call.
std::atomic<bool> menu_ready{false};
// The focus handler writes the time on the main thread, while open_overlay_menu reads it in its
// task.
std::mutex close_time_mutex;
std::optional<Clock::time_point> last_close_time;

void hide_overlay_menu() {
  auto& windows = platform::windows();
  windows.evaluate_script(kMenuLabel, "window.hideMenu && window.hideMenu()");
  windows.hide(kMenuLabel);
}

// Runs as a posted step, so either window may be gone by then; each is checked on its own.
void close_overlay_menu_and_refocus() {
  auto& windows = platform::windows();
  if (windows.exists(kMenuLabel)) hide_overlay_menu();
  if (windows.exists(kOverlayLabel)) windows.focus(kOverlayLabel);
}

void on_menu_window_event(platform::WindowEvent event) {
  if (event == platform::WindowEvent::Destroyed) {
    menu_ready = false;
  } else if (event == platform::WindowEvent::FocusLost) {
    // A menu that is already hidden leaves no close time, so hiding it after a choice does not
    // swallow the next open request.
    if (!platform::windows().is_visible(kMenuLabel)) return;
    {
      std::lock_guard lock(close_time_mutex);
      last_close_time = Clock::now();
    }
    hide_overlay_menu();
  }
}

// Accepts 1 to 32 ASCII letters, digits or hyphens. "text-bigger" passes; "__close" fails on its
// underscores, so the caller has to match it first.
bool is_action_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool keeps_menu_open(std::string_view action) {
  return action == "text-bigger" || action == "text-smaller" || action == "theme";
}

}  // namespace

std::optional<std::string> create_overlay_menu_window() {
  auto& windows = platform::windows();
  if (windows.exists(kMenuLabel)) return std::nullopt;
  // Cleared before the build, so only a load of the new page can set it.
  menu_ready = false;
  platform::WindowSpec options = overlay_helper_window_spec(kMenuLabel, "/menu.html");
  options.width = kMenuWidth;
  options.height = kMenuHeight;
  options.allow_navigation = on_overlay_menu_navigation;
  options.on_load_finished = [](bool ok) {
    if (ok) menu_ready = true;
  };
  options.on_window_event = on_menu_window_event;
  return windows.create(options);
}

// Actions answer false like foreign addresses do: the path is read as a message and the menu page
// stays loaded. "/__action/theme" yields "theme", which is sent as a JSON string and leaves the
// menu open.
bool on_overlay_menu_navigation(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != platform::kPageScheme || parsed->host != "localhost") return false;
  const std::string& path = parsed->path;
  if (path == "/menu.html") return true;
  if (path.rfind(kActionPrefix, 0) != 0) return false;
  const std::string action = path.substr(kActionPrefix.size());
  if (action == "__close") {
    // Posted, so this navigation callback returns before the window is hidden.
    platform::run_on_main(close_overlay_menu_and_refocus);
    return false;
  }
  if (!is_action_name(action)) return false;
  emit_to_page(kOverlayLabel, "overlay-menu", nlohmann::json(action).dump());
  if (!keeps_menu_open(action)) platform::run_on_main(close_overlay_menu_and_refocus);
  return false;
}

CommandResult open_overlay_menu(const CommandArgs& args) {
  const auto not_ready = CommandResult::failure(localized_now(kMenuNotReady));
  {
    std::lock_guard lock(close_time_mutex);
    // Taking the time out means one focus loss swallows at most one request; a second click within
    // the 300 ms opens the menu.
    auto closed = std::exchange(last_close_time, std::nullopt);
    // The click on the overlay's menu button that took the focus from the menu
    // must not open it again at once.
    if (closed && Clock::now() - *closed < kReopenDebounce) return CommandResult::success();
  }
  nlohmann::json state = args.get("state") ? *args.get("state") : nlohmann::json(nullptr);
  const double x = args.number("x").value_or(0);
  const double y = args.number("y").value_or(0);
  const double top = args.number("top").value_or(y);

  auto answer = platform::run_on_main_sync([&]() -> CommandResult {
    auto& windows = platform::windows();
    // The build serves a later request; this one fails because the new page still has to load.
    if (!windows.exists(kOverlayLabel) || !windows.exists(kMenuLabel)) {
      create_overlay_menu_window();
      return not_ready;
    }
    if (!menu_ready) return not_ready;
    auto overlay = windows.frame(kOverlayLabel);
    if (!state.is_object() || !overlay) return not_ready;
    const auto placement = place_overlay_menu(*overlay, x, y, top, work_area_for(*overlay));
    state["anchor"] = placement.anchor;
    windows.set_frame(kMenuLabel, {placement.x, placement.y, kMenuWidth, kMenuHeight});
    // ASCII-only output with replacement: invalid UTF-8 in the state becomes a replacement
    // character where dump would otherwise throw.
    windows.evaluate_script(kMenuLabel, "window.renderMenu(" + state.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")");
    const bool posted = platform::run_on_main([] {
      auto& w = platform::windows();
      if (!w.exists(kMenuLabel)) return;
      w.set_level(kMenuLabel, platform::WindowLevel::AboveOverlay);
      w.set_sticky(kMenuLabel, true);
      w.show(kMenuLabel);
      w.focus(kMenuLabel);
    });
    // Success means the showing was posted, not that the menu is already visible.
    return posted ? CommandResult::success() : not_ready;
  });
  return answer ? *answer : not_ready;
}

}  // namespace vh
