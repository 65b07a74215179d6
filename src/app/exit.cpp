#include "app/exit.hpp"

#include "app/auth_wiring.hpp"
#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"
#include "capture/clip_commands.hpp"
#include "core/registry.hpp"
#include "platform/main_loop.hpp"
#include "tray/tray.hpp"
#include "updates/update_install.hpp"

namespace vh {

void request_exit(int code) { platform::main_loop().quit(code); }

void run_exit_path() {
  if (auto tray = registry().try_get<Tray>()) stop_tray_poll(*tray);
  cancel_sign_in_at_exit();
  if (auto clip = registry().try_get<Clip>()) drop_clip_at_exit(*clip);
  if (auto runtime = registry().try_get<Runtime>()) stop_local_service(*runtime);
  // A verified update waiting to be installed goes in now, once the service is gone.
  if (auto updates = registry().try_get<Updates>()) install_update_at_exit(*updates);
}

}  // namespace vh
