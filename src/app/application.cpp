#include "app/application.hpp"

#include "app/app_menu.hpp"
#include "app/links.hpp"
#include "app/auth_wiring.hpp"
#include "app/startup_ready.hpp"
#include "app/telemetry_wiring.hpp"
#include "app/tray_wiring.hpp"
#include "backend/local_http.hpp"
#include "backend/runtime.hpp"
#include "backend/service_liveness.hpp"
#include "capture/clip_commands.hpp"
#include "capture/permission_commands.hpp"
#include "capture/report_screenshot.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "commands/ui_language_command.hpp"
#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "updates/updates_wiring.hpp"
#include "telemetry/analytics.hpp"
#include "windows/internal_url.hpp"
#include "windows/overlay_commands.hpp"
#include "windows/overlay_window.hpp"

namespace vh {

Application::Application(AppContext& context) : backend_hooks_(telemetry_backend_hooks()) {
  runtime_ = std::make_unique<CommandRuntime>();
  dispatcher_ = std::make_unique<CommandDispatcher>(*runtime_, [] {
    auto runtime = registry().try_get<Runtime>();
    return runtime && verified_service_running(*runtime);
  });
  install_handlers();
  install_capture_commands(context);
  AccessGate gate = [&context](const std::string& label, const CallerPage& page, const std::string& command) {
    return context.access.check(label, page.parsed, page.parsed && is_internal_url(*page.parsed), command);
  };
  channel_ = std::make_unique<IpcChannel>(*dispatcher_, std::move(gate), new_ipc_key());
}

Application::~Application() {
  // Running tasks refer to the dispatcher: stop them first.
  runtime_.reset();
  telemetry_pool_.join();
}

void Application::install_handlers() {
  install_ui_language_command(*dispatcher_, {build_app_menu, rebuild_tray_for_language});
  install_link_commands(*dispatcher_);
  install_telemetry_commands(*dispatcher_);
  install_auth_commands(*dispatcher_, backend_hooks_);
  install_update_commands(*dispatcher_);
  dispatcher_->set_handler("startup_ready", [](const CommandRequest&) -> HandlerOutcome {
    startup_ready(require_shell_state());
    return CommandResult::success();
  });
  install_overlay_commands(*dispatcher_);
  set_overlay_hooks({
      [](std::string_view event) { with_telemetry([event](Telemetry& t) { capture_event(t, event); }); },
      []() -> std::optional<MeetingStopAnswer> {
        auto answer = stop_current_session(require_shell_state(), registry().get<Runtime>());
        if (!answer) return std::nullopt;
        return MeetingStopAnswer{answer->status, std::move(answer->body)};
      },
  });
  dispatcher_->set_handler("local_credential", [](const CommandRequest&) -> HandlerOutcome {
    return local_credential(registry().get<Runtime>());
  });
}

void Application::install_capture_commands(AppContext& context) {
  install_clip_commands(*dispatcher_, [identifier = context.config.identifier] { return default_clips_folder(identifier); });
  install_report_screenshot_command(*dispatcher_, [] {
    auto runtime = registry().try_get<Runtime>();
    return runtime && verified_service_running(*runtime);
  });
  install_permission_commands(*dispatcher_, [](std::string_view kind, std::string_view reason) {
    with_telemetry([&](Telemetry& t) {
      capture_event(t, "permission_result", {{"stage", std::string(kind)}, {"reason", std::string(reason)}});
    });
  });
}

}  // namespace vh
