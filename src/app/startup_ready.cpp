#include "app/startup_ready.hpp"

#include <thread>

#include "app/exit.hpp"
#include "app/startup_failure.hpp"
#include "app/telemetry_wiring.hpp"
#include "core/localized_text.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "telemetry/telemetry_records.hpp"
#include "windows/main_window.hpp"

namespace vh {
namespace {
constexpr LocalizedText kInterfaceDidNotStart{"La interfaz no terminó de iniciar.", "The interface did not finish starting."};
}

void startup_ready(Shell& shell) {
  if (shell.ui_ready.exchange(true, std::memory_order_acq_rel)) return;
  const bool show_main = !shell.launched_at_login;
  auto reveal = [show_main] {
    auto& windows = platform::windows();
    if (show_main && windows.exists(kMainLabel)) {
      windows.show(kMainLabel);
      windows.focus(kMainLabel);
    }
    if (windows.exists("splash")) windows.close("splash");
  };
  // The command runs on the main thread and answers when this returns: the
  // page hears back only once its window is up and the splash gone.
  platform::run_on_main_now_or_queued(std::move(reveal));
  with_telemetry([](Telemetry& t) { record_app_ready(t); });
}

std::future<void> start_startup_watchdog(std::chrono::milliseconds delay) {
  std::promise<void> checked;
  auto future = checked.get_future();
  std::thread([delay, checked = std::move(checked)]() mutable {
    std::this_thread::sleep_for(delay);
    auto shell = registry().try_get<Shell>();
    // A quit while the interface loads is no failure to start.
    if (shell && !shell->ui_ready.load(std::memory_order_acquire) && !exit_requested())
      fail_startup(std::string(localized(*shell, kInterfaceDidNotStart)), "window");
    checked.set_value();
  }).detach();
  return future;
}

}  // namespace vh
