#include "app/exit.hpp"

#include <atomic>

#include "app/auth_wiring.hpp"
#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"
#include "capture/clip_commands.hpp"
#include "core/registry.hpp"
#include "platform/main_loop.hpp"
#include "tray/tray.hpp"
#include "updates/update_install.hpp"

namespace vh {
namespace {
std::atomic<bool> g_exit_requested{false};
std::atomic<bool> g_exit_path_ran{false};
}  // namespace

void request_exit(int code) {
  g_exit_requested.store(true, std::memory_order_release);
  platform::main_loop().quit(code);
}

bool exit_requested() { return g_exit_requested.load(std::memory_order_acquire); }

void run_exit_path() {
  g_exit_requested.store(true, std::memory_order_release);
  // Once: the display can go away while the loop's own exit path runs.
  if (g_exit_path_ran.exchange(true, std::memory_order_acq_rel)) return;
  if (auto tray = registry().try_get<Tray>()) stop_tray_poll(*tray);
  cancel_sign_in_at_exit();
  if (auto clip = registry().try_get<Clip>()) drop_clip_at_exit(*clip);
  if (auto runtime = registry().try_get<Runtime>()) stop_local_service(*runtime);
  // A verified update waiting to be installed goes in now, once the service is gone.
  if (auto updates = registry().try_get<Updates>()) install_update_at_exit(*updates);
}

}  // namespace vh
