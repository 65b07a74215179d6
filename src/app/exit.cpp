#include "app/exit.hpp"

#include <atomic>

#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"
#include "core/registry.hpp"
#include "platform/main_loop.hpp"
#include "tray/tray.hpp"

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
  if (auto runtime = registry().try_get<Runtime>()) stop_local_service(*runtime);
}

}  // namespace vh
