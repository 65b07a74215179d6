/*
 * Connects telemetry with the local service and the page commands. Hooks and handlers keep no
 * Telemetry of their own but look it up in the registry at each call, so they can be built before
 * setup has placed it. The hooks pass through with_telemetry and do nothing when it is absent; the
 * command handlers fetch it directly.
 */
#include "app/telemetry_wiring.hpp"

#include "commands/dispatcher.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "telemetry/analytics.hpp"
#include "telemetry/consent_commands.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {

void with_telemetry(const std::function<void(Telemetry&)>& work) {
  // The work finishes before this returns, which is why callers can capture their locals by
  // reference.
  if (auto telemetry = registry().try_get<Telemetry>()) work(*telemetry);
}

BackendHooks telemetry_backend_hooks() {
  BackendHooks hooks;
  hooks.telemetry_settings = [] {
    ServiceTelemetrySettings settings;
    with_telemetry([&](Telemetry& t) {
      // Consent is asked about at each call of the hook. Without it the consent file stays unset,
      // while the other settings are still filled in.
      if (t.consent_on_disk()) settings.consent_file = t.consent_path;
      settings.sentry_dsn = t.sentry_dsn;
      settings.posthog_key = t.posthog_key;
      settings.posthog_host = t.posthog_host;
    });
    return settings;
  };
  hooks.report_error_event = [](const std::string& name, const EventProperties& tags) {
    with_telemetry([&](Telemetry& t) { report_error_event(t, name, tags); });
  };
  hooks.capture_event = [](const std::string& name, const EventProperties& properties) {
    with_telemetry([&](Telemetry& t) { capture_event(t, name, properties); });
  };
  return hooks;
}

void install_telemetry_commands(CommandDispatcher& dispatcher) {
  dispatcher.set_handler("telemetry_get_consent", [](const CommandRequest&) -> HandlerOutcome {
    return telemetry_get_consent(registry().get<Telemetry>());
  });
  dispatcher.set_handler("telemetry_set_consent", [](const CommandRequest& request) -> HandlerOutcome {
    const nlohmann::json* value = request.args.get("value");
    // A missing "value" argument is passed on as JSON null, leaving telemetry_set_consent to judge
    // it.
    return telemetry_set_consent(registry().get<Telemetry>(), value ? *value : nlohmann::json(),
                                 choose_ui_language(require_shell_state()));
  });
  dispatcher.set_handler("telemetry_overlay_error", [](const CommandRequest&) -> HandlerOutcome {
    return telemetry_overlay_error(registry().get<Telemetry>());
  });
}

}  // namespace vh
