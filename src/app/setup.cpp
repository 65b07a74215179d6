/*
 * Sets up the program's shared state and places it in the registry, where hooks, commands and
 * threads later find it by type. One Shell is filled first from the resolved folders and the
 * configuration, and later steps draw on it, so the order of the steps matters. The window work
 * ends with the splash, after which the start-up thread takes over. An error returned by setup_app
 * goes to run_setup, which reports it and asks for exit code 1.
 */
#include "app/setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/app_menu.hpp"
#include "app/links.hpp"
#include "app/auth_wiring.hpp"
#include "app/exit.hpp"
#include "app/splash_window.hpp"
#include "app/startup_failure.hpp"
#include "app/tray_wiring.hpp"
#include "config/app_config.hpp"
#include "core/failure_report.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "core/uuid.hpp"
#include "platform/activation_policy.hpp"
#include "platform/autostart.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/telemetry_records.hpp"
#include "windows/overlay_control.hpp"
#include "updates/updates_wiring.hpp"

namespace vh {

bool has_autostart_argument(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--autostart") != args.end();
}

std::optional<std::string> setup_app(AppContext& context, const SetupInputs& inputs) {
  if (!inputs.resource_dir) return "the resource folder could not be resolved";
  const bool staging = is_staging_identifier(context.config.identifier);
  if (!inputs.user_data_dir) return "the user's data folder could not be resolved";

  auto shell = std::make_shared<Shell>();
  // Staging keeps its data apart: with a user data folder of /data it uses "/data/Vocalith
  // Staging", the normal build "/data/Vocalith".
  shell->data_dir = *inputs.user_data_dir / (staging ? "Vocalith Staging" : "Vocalith");
  shell->python = *inputs.resource_dir / "python/bin/python3.12";
  shell->backend_dir = *inputs.resource_dir / "backend";
  shell->root_data_dir = shell->data_dir;
  shell->staging = staging;

  // The legacy session file is never read; any failure to remove it is ignored.
  ::unlink((shell->data_dir / "auth.enc").c_str());

  shell->app_version = context.package.version.to_string();
  shell->launched_at_login = has_autostart_argument(inputs.args);

  // Copies the paths and version from the Shell, so those fields must be filled before this point.
  TelemetrySetup telemetry_setup;
  telemetry_setup.backend_dir = shell->backend_dir;
  telemetry_setup.data_dir = shell->data_dir;
  telemetry_setup.staging = staging;
  telemetry_setup.app_version = shell->app_version;
  telemetry_setup.executor = inputs.telemetry_executor;
  telemetry_setup.http = inputs.telemetry_http;
  // Placed in this order: updates, session store, telemetry, then the shell and the tray.
  registry().manage(create_updates(context, *shell));
  place_session_store(*shell);
  auto telemetry = create_telemetry(telemetry_setup);
  // The missing-folder errors return before this hook is installed; of the errors returned here,
  // only the capability one comes after it.
  install_crash_report_hook(telemetry);
  record_first_launch(*telemetry);
  registry().manage(telemetry);
  registry().manage(std::make_shared<LinkSettings>(load_link_settings(*inputs.resource_dir)));

  if (auto error = context.access.add_capability(backend_origin_capability(shell->service_port))) return error;

  shell->ui_language = load_ui_language(shell->data_dir);
  shell->instance_id = new_uuid_v4();
  // From here registry().try_get<Shell>() succeeds, which the tray's hooks, fail_startup and the
  // start-up thread count on.
  registry().manage(shell);
  build_app_menu();

  auto tray = std::make_shared<Tray>(app_tray_hooks(inputs.autostart));
  registry().manage(tray);
  // The observer holds its own reference to the tray, so the tray lives at least as long as the
  // observer does.
  set_overlay_state_observer([tray](bool open) { on_tray_overlay_state(tray, open); });
  // Without a tray the program runs on, and nothing polls for it.
  if (auto error = build_app_tray(tray)) {
    std::fprintf(stderr, "[desktop] tray: %s\n", error->c_str());
  } else if (inputs.start_tray_status_thread) {
    inputs.start_tray_status_thread(tray);
  }

  // Registering again keeps the entry pointing at this copy of the program.
  if (inputs.autostart && inputs.autostart->is_enabled()) (void)inputs.autostart->enable();

  // A launch at login opens no splash, so no SplashLoad is registered and the start-up thread has
  // none to wait for.
  if (shell->launched_at_login) {
    platform::set_activation_policy(platform::ActivationPolicy::Accessory);
  } else if (auto error = open_splash_window(*shell)) {
    // Answers no error although the splash failed: the dialog queued here ends the program once
    // dismissed, while a returned error would make run_setup ask for the exit at once.
    fail_startup(*error, "splash");
    return std::nullopt;
  }
  // Comes last because that thread looks up the Shell and the SplashLoad; started earlier, it
  // could miss the splash and load the main page beside it.
  if (inputs.start_startup_thread) inputs.start_startup_thread();
  return std::nullopt;
}

void run_setup(AppContext& context, const SetupInputs& inputs) {
  if (auto error = setup_app(context, inputs)) {
    std::fprintf(stderr, "error while running application: setup failed: %s\n", error->c_str());
    // What would have ended the program as a panic is reported as one.
    report_failure("setup failed: " + *error);
    request_exit(1);
  }
}

}  // namespace vh
