#include "app/exit.hpp"

#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"
#include "core/registry.hpp"
#include "platform/main_loop.hpp"
#include "tray/tray.hpp"

namespace vh {

void request_exit(int code) { platform::main_loop().quit(code); }

void run_exit_path() {
  if (auto tray = registry().try_get<Tray>()) stop_tray_poll(*tray);
  if (auto runtime = registry().try_get<Runtime>()) stop_local_service(*runtime);
}

}  // namespace vh
