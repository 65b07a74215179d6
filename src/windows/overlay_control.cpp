#include "windows/overlay_control.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "commands/page_events.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "windows/main_window.hpp"
#include "windows/page_scripts.hpp"

namespace vh {
namespace {

std::atomic<bool> overlay_open{false};
std::mutex observer_mutex;
std::function<void(bool)> state_observer;

void announce(bool open) {
  overlay_open = open;
  emit_to_all("overlay-state", open ? "true" : "false");
  std::function<void(bool)> observer;
  {
    std::lock_guard lock(observer_mutex);
    observer = state_observer;
  }
  if (observer) observer(open);
}

void create_on_main() {
  auto& windows = platform::windows();
  if (windows.exists(kOverlayLabel)) return;
  const Shell& shell = require_shell_state();
  const std::string origin = "http://127.0.0.1:" + std::to_string(shell.service_port);
  platform::WindowSpec options;
  options.label = kOverlayLabel;
  options.url = origin + "/overlay.html";
  options.title = "Vocalith Overlay";
  options.width = 900;
  options.height = 326;
  options.decorations = false;
  options.background = {0, 0, 0, 0};
  if (auto scripts = registry().try_get<PageScripts>()) options.init_scripts = scripts->scripts;
  options.allow_navigation = allow_same_origin_only(origin);
  options.ipc = true;
  options.on_close_requested = [] { platform::windows().close(kOverlayLabel); announce(false); };
  if (!windows.create(options)) announce(true);
}

}  // namespace

void open_overlay_window() {
  std::thread([] { platform::run_on_main(create_on_main); }).detach();
}

void close_overlay_window() {
  platform::run_on_main([] {
    if (!platform::windows().exists(kOverlayLabel)) return;
    platform::windows().close(kOverlayLabel);
    announce(false);
  });
}

void toggle_overlay_window() {
  platform::run_on_main([] {
    if (platform::windows().exists(kOverlayLabel)) {
      close_overlay_window();
    } else {
      open_overlay_window();
    }
  });
}

bool overlay_is_open() { return overlay_open; }

void set_overlay_state_observer(std::function<void(bool open)> observer) {
  std::lock_guard lock(observer_mutex);
  state_observer = std::move(observer);
}

}  // namespace vh
