#include "app/startup_ready.hpp"

#include <thread>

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
  bool show_main = !shell.launched_at_login;
  platform::run_on_main([show_main] {
    auto& windows = platform::windows();
    if (show_main && windows.exists(kMainLabel)) {
      windows.show(kMainLabel);
      windows.focus(kMainLabel);
    }
    if (windows.exists("splash")) windows.close("splash");
  });
  with_telemetry([](Telemetry& t) { record_app_ready(t); });
}

void start_startup_watchdog(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    auto shell = registry().try_get<Shell>();
    if (!shell || shell->ui_ready.load(std::memory_order_acquire)) return;
    fail_startup(std::string(localized(*shell, kInterfaceDidNotStart)), "window");
  }).detach();
}

}  // namespace vh
