/*
 * Supplies the tray with callbacks into the rest of the program: the local service, the windows,
 * telemetry, launch at login and quitting. Setup builds the Tray from these hooks, registers it,
 * and then has its icon built. Shell, Runtime and Telemetry are looked up when a hook runs, not
 * when it is made.
 */
#include "app/tray_wiring.hpp"

#include <chrono>
#include <thread>

#include "app/exit.hpp"
#include "app/telemetry_wiring.hpp"
#include "backend/runtime.hpp"
#include "commands/page_events.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/autostart.hpp"
#include "platform/services.hpp"
#include "telemetry/analytics.hpp"
#include "windows/main_window.hpp"
#include "windows/overlay_control.hpp"

namespace vh {

// The hooks keep the bare autostart pointer, so the object must outlive them; null is allowed.
TrayHooks app_tray_hooks(const platform::Autostart* autostart) {
  TrayHooks hooks;
  hooks.request = [](std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
                     std::chrono::seconds limit) -> std::optional<ServiceResponse> {
    auto shell = registry().try_get<Shell>();
    auto runtime = registry().try_get<Runtime>();
    // Until both are registered a request answers nothing, so the tray can exist before the
    // service does.
    if (!shell || !runtime) return std::nullopt;
    return request_local_service(*shell, *runtime, method, path, body, limit);
  };
  hooks.open_overlay = open_overlay_window;
  hooks.close_overlay = close_overlay_window;
  hooks.toggle_overlay = toggle_overlay_window;
  hooks.show_main_window = show_main_window;
  hooks.emit_to_main = [](std::string_view event, std::string_view payload) {
    (void)emit_to_page(kMainLabel, event, payload);
  };
  hooks.record_event = [](std::string_view name, const EventProperties& properties) {
    with_telemetry([&](Telemetry& telemetry) { capture_event(telemetry, name, properties); });
  };
  hooks.launch_at_login = [autostart] { return autostart && autostart->is_enabled(); };
  hooks.set_launch_at_login = [autostart](bool on) -> std::optional<std::string> {
    // Without autostart the state reads as off and a change answers this text; otherwise an empty
    // answer means the change worked.
    if (!autostart) return "launch at login is not available";
    return on ? autostart->enable() : autostart->disable();
  };
  hooks.english = [] { return choose_ui_language(require_shell_state()) == UiLanguage::English; };
  hooks.now_seconds = []() -> std::optional<std::uint64_t> {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count; cast to unsigned, -1 would become
    // 18446744073709551615.
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
  };
  hooks.quit = [] { request_exit(0); };
  // Nothing joins the detached thread, so the work must own or share whatever it uses.
  hooks.start_thread = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  return hooks;
}

std::optional<std::string> build_app_tray(const std::shared_ptr<Tray>& tray) {
  platform::Tray* icon = platform::tray();
  if (!icon) return "no tray facility in this run";
  return build_tray_icon(tray, *icon);
}

void rebuild_tray_for_language() {
  // Before setup has registered a tray, a language change has nothing to rebuild.
  if (auto tray = registry().try_get<Tray>()) start_tray_rebuild(tray);
}

}  // namespace vh
