/*
 * Handles a start-up that cannot go on, from whichever thread noticed it. The calling thread
 * writes the standard error line and the telemetry record, then queues the dialog on the main
 * thread and returns. The program ends only when the user dismisses that dialog.
 */
#include "app/startup_failure.hpp"

#include <cstdio>

#include "app/exit.hpp"
#include "app/telemetry_wiring.hpp"
#include "core/localized_text.hpp"
#include "core/shell_state.hpp"
#include "core/registry.hpp"
#include "core/ui_language.hpp"
#include "platform/activation_policy.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "telemetry/telemetry_records.hpp"

namespace vh {
namespace {
constexpr LocalizedText kProductTitle{"Vocalith no puede iniciar", "Vocalith cannot start"};
}

void fail_startup(const std::string& message, const std::string& stage) {
  auto shell = registry().try_get<Shell>();
  // With no Shell registered there is no stored choice to consult, so the system's preferred
  // languages decide.
  auto language = shell ? choose_ui_language(*shell) : choose_ui_language_from("system", system_preferred_languages());
  show_startup_failure(std::string(kProductTitle.in(language)), message, stage);
}

void show_startup_failure(const std::string& title, const std::string& message, const std::string& stage) {
  std::fprintf(stderr, "[desktop] %s: %s: %s\n", stage.c_str(), title.c_str(), message.c_str());
  std::fflush(stderr);
  with_telemetry([&](Telemetry& t) { record_startup_failed(t, stage); });
  // Title and message are captured by copy because the caller may have returned before the main
  // thread runs this.
  platform::run_on_main([title, message] {
    if (platform::windows().exists("splash")) platform::windows().hide("splash");
    // A launch at login set the Accessory policy, so Regular is put back before the dialog
    // appears.
    platform::set_activation_policy(platform::ActivationPolicy::Regular);
    platform::dialogs().show_message(title, message, [] { request_exit(1); });
  });
}

}  // namespace vh
