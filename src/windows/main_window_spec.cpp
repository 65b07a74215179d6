/*
 * Fills in the description of the main window and ties its events to the main window's handlers;
 * no window is created here. The window is described as hidden, so it has to be shown later.
 */
#include "windows/main_window_spec.hpp"

#include "core/shell_state.hpp"
#include "windows/main_window.hpp"

namespace vh {

std::string main_window_user_agent(const std::string& app_version) {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Vocalith/" +
         app_version;
}

platform::WindowSpec main_window_spec(const Shell& shell, const std::string& origin,
                                      std::vector<std::string> page_scripts) {
  platform::WindowSpec options;
  options.label = kMainLabel;
  // `origin` comes without a trailing slash: it gets one here, and the navigation guard below
  // compares the same text with whole origins.
  options.url = origin + "/";
  options.title = "Vocalith";
  options.width = 1400;
  options.height = 880;
  options.min_width = 900;
  options.min_height = 640;
  options.visible = false;
  options.background = {0x12, 0x11, 0x09, 0xff};
  options.user_agent = main_window_user_agent(shell.app_version);
  options.init_scripts = std::move(page_scripts);
  options.allow_navigation = allow_same_origin_only(origin);
  options.allow_new_windows = false;
  options.ipc = true;
  options.on_close_requested = on_main_window_close_requested;
  options.on_window_event = [](platform::WindowEvent event) {
    // Closing by the user only hides the window, so the sign-in is ended on destruction alone.
    if (event == platform::WindowEvent::Destroyed) on_main_window_destroyed();
  };
  return options;
}

}  // namespace vh
