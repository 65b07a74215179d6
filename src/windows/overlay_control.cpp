/*
 * Requests the overlay's window work on the main thread and holds the last announced state.
 * Opening, closing and toggling do not touch that state; it changes in set_overlay_state, which
 * stores it, tells the pages and then the observer.
 */
#include "windows/overlay_control.hpp"

#include <atomic>
#include <iostream>
#include <mutex>

#include "commands/page_events.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "windows/overlay_window.hpp"

namespace vh {
namespace {

std::atomic<bool> overlay_open{false};
std::mutex observer_mutex;
std::function<void(bool)> state_observer;

void create_now() {
  // Keeps an exception from escaping into the main loop that runs this.
  try {
    create_overlay_window();  // a failure is dropped: nothing was announced
  } catch (const std::exception& e) {
    std::cerr << "[desktop] overlay: " << e.what() << std::endl;
  }
}

}  // namespace

void set_overlay_state(bool open) {
  overlay_open = open;
  emit_to_all("overlay-state", open ? "true" : "false");
  std::function<void(bool)> observer;
  {
    // The observer is copied under the lock and called after its release, so it may replace itself
    // without a deadlock.
    std::lock_guard lock(observer_mutex);
    observer = state_observer;
  }
  if (observer) observer(open);
}

void open_overlay_window() { platform::run_on_main(create_now); }

void close_overlay_window() {
  platform::run_on_main([] {
    // The window's destruction closes the guides and the menu and announces it.
    if (platform::windows().exists(kOverlayLabel)) platform::windows().close(kOverlayLabel);
  });
}

void toggle_overlay_window() {
  // Existence is tested when the work runs, not when it is requested.
  platform::run_on_main([] {
    if (platform::windows().exists(kOverlayLabel))
      platform::windows().close(kOverlayLabel);
    else
      create_now();
  });
}

bool overlay_is_open() { return overlay_open; }

void set_overlay_state_observer(std::function<void(bool open)> observer) {
  std::lock_guard lock(observer_mutex);
  state_observer = std::move(observer);
}

}  // namespace vh
