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
  platform::WindowSpec spec;
  spec.label = kMainLabel;
  spec.url = origin + "/";
  spec.title = "Vocalith";
  spec.width = 1400;
  spec.height = 880;
  spec.min_width = 900;
  spec.min_height = 640;
  spec.visible = false;
  spec.background = {0x12, 0x11, 0x09, 0xff};
  spec.user_agent = main_window_user_agent(shell.app_version);
  spec.init_scripts = std::move(page_scripts);
  spec.allow_navigation = allow_same_origin_only(origin);
  spec.allow_new_windows = false;
  spec.ipc = true;
  spec.on_close_requested = on_main_window_close_requested;
  return spec;
}

}  // namespace vh
