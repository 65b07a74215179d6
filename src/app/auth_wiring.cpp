#include "app/auth_wiring.hpp"

#include "app/telemetry_wiring.hpp"
#include "auth/account_switch.hpp"
#include "auth/oauth.hpp"
#include "auth/session_store.hpp"
#include "backend/runtime.hpp"
#include "backend/service_environment.hpp"
#include "commands/dispatcher.hpp"
#include "commands/opener_lane.hpp"
#include "commands/page_events.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "telemetry/analytics.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"
#include "windows/main_window.hpp"
#include "windows/overlay_control.hpp"

namespace vh {

void wire_oauth_host(OAuth& oauth) {
  OAuthHost& host = oauth.host;
  host.main_window_exists = [] {
    return platform::run_on_main_sync([] { return platform::windows().exists(kMainLabel); }).value_or(false);
  };
  host.emit_callback = [](const std::string& payload) { emit_to_page(kMainLabel, "oauth-callback", payload); };
  host.language = [] { return choose_ui_language(require_shell_state()); };
  host.capture_event = [](const std::string& name, const EventProperties& properties) {
    with_telemetry([&](Telemetry& t) { capture_event(t, name, properties); });
  };
  host.report_error_event = [](const std::string& name, const EventProperties& tags) {
    with_telemetry([&](Telemetry& t) { report_error_event(t, name, tags); });
  };
  host.provider_base = []() -> std::optional<std::string> {
    auto cloud = load_cloud_config(require_shell_state().backend_dir, environment_snapshot());
    if (auto* config = std::get_if<CloudConfig>(&cloud)) return config->url;
    return std::nullopt;
  };
  host.open_in_browser = [](const std::string& url) { return platform::opener().open(url); };
}

void place_session_store(const Shell& shell) {
  auto key_store =
      std::make_unique<platform::SecretServiceKeyStore>(shell.staging ? "Vocalith Staging" : "Vocalith");
  auto store = std::make_shared<Store>(shell.data_dir, std::move(key_store));
  store->report_error_event = [](const std::string& name, const EventProperties& tags) {
    with_telemetry([&](Telemetry& t) { report_error_event(t, name, tags); });
  };
  registry().manage(store);
  if (auto oauth = registry().try_get<OAuth>()) oauth->callback_port = shell.callback_port;
}

void install_auth_commands(CommandDispatcher& dispatcher, const BackendHooks& hooks) {
  // Both may wait on the key store: they answer from its lane, holding no task thread meanwhile.
  dispatcher.set_handler("auth_read", [](const CommandRequest&) -> HandlerOutcome {
    return HandlerOutcome::answered_later(
        [](LaterAnswer answer) { auth_read(registry().get<Store>(), require_shell_state(), std::move(answer)); });
  });
  dispatcher.set_handler("auth_write", [](const CommandRequest& request) -> HandlerOutcome {
    const nlohmann::json* value = request.args.get("value");
    return HandlerOutcome::answered_later([value](LaterAnswer answer) {
      auth_write(registry().get<Store>(), value, require_shell_state(), std::move(answer));
    });
  });
  dispatcher.set_handler("auth_clear", [](const CommandRequest&) -> HandlerOutcome {
    return auth_clear(registry().get<Store>(), require_shell_state());
  });
  dispatcher.set_handler("auth_bind", [hooks](const CommandRequest& request) -> HandlerOutcome {
    const Shell& shell = require_shell_state();
    const UiLanguage language = choose_ui_language(shell);
    auto account = read_requested_account(request.args.get("userId"));
    if (!account) return CommandResult::failure(std::string(kInvalidAccount.in(language)));
    return HandlerOutcome::then_blocking([hooks, language, account = *account]() -> CommandResult {
      AccountSwitch work{require_shell_state(), registry().get<Runtime>(), hooks, nullptr, close_overlay_window, {}};
      work.move_identity = [](const std::optional<std::string>& id) -> std::optional<std::string> {
        std::error_code error;
        with_telemetry([&](Telemetry& t) { error = bind_telemetry_account(t, id); });
        if (error) return io_error_text(error);
        return std::nullopt;
      };
      if (auto failure = switch_account_blocking(work, language, account)) return CommandResult::failure(*failure);
      return CommandResult::success();
    }, StepFailureAnswer::own_description());
  });
  dispatcher.set_handler("oauth_redirect_url", [](const CommandRequest&) -> HandlerOutcome {
    return oauth_redirect_url(registry().get<OAuth>());
  });
  // It ends by handing the link to the browser, which may wait on the system opener.
  dispatcher.set_handler("oauth_open", [lane = shared_opener_lane()](const CommandRequest& request) -> HandlerOutcome {
    return lane->answer_on_lane(request.command,
                                [args = request.args] { return oauth_open(registry().get<OAuth>(), args.get("url")); });
  });
  dispatcher.set_handler("oauth_cancel", [](const CommandRequest&) -> HandlerOutcome {
    return oauth_cancel(registry().get<OAuth>());
  });
  dispatcher.set_handler("oauth_pending", [](const CommandRequest&) -> HandlerOutcome {
    return oauth_pending(registry().get<OAuth>());
  });
  dispatcher.set_handler("oauth_consumed", [](const CommandRequest& request) -> HandlerOutcome {
    return oauth_consumed(registry().get<OAuth>(), request.args.get("id"));
  });
}

void cancel_sign_in_at_exit() {
  if (auto oauth = registry().try_get<OAuth>()) finish_oauth_attempt(*oauth, false, 0, OAuthNone{}, false);
}

}  // namespace vh
