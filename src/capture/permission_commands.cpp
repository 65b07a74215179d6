/*
 * Answers three page commands about the microphone and screen permissions. A status read returns
 * the word that PermissionProbes already holds, so it need not wait for the platform; a request
 * asks the platform directly, may wait for the person, and is therefore handed on as a blocking
 * step. The word read after asking goes back into the same PermissionProbes, which both handlers
 * share, so the next status read sees it. Opening the settings pane by its own command goes
 * through the shared opener lane, whose callback gives the answer.
 */
#include "capture/permission_commands.hpp"

#include "commands/dispatcher.hpp"
#include "commands/opener_lane.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/services.hpp"

namespace vh {
namespace {

constexpr std::string_view kGranted = "granted";

CommandResult unavailable(UiLanguage language) {
  return CommandResult::failure(std::string(kPermissionUnavailable.in(language)));
}

void record_result(const PermissionResultRecorder& record, PermissionKind kind, std::string_view reason) {
  // An empty std::function throws when called, so a recorder that was left out means that nothing
  // is recorded.
  if (record) record(permission_kind_name(kind), reason);
}

UiLanguage language_now() { return choose_ui_language(require_shell_state()); }

}  // namespace

std::optional<PermissionKind> parse_permission_kind(const nlohmann::json* kind) {
  if (!kind || !kind->is_string()) return std::nullopt;
  // get_ref throws on a type mismatch, which the is_string test above rules out.
  const auto& text = kind->get_ref<const std::string&>();
  if (text == "microphone") return PermissionKind::Microphone;
  if (text == "screen") return PermissionKind::Screen;
  return std::nullopt;
}

std::string_view permission_kind_name(PermissionKind kind) {
  // Everything but Microphone counts as the screen, so a new PermissionKind needs its own case
  // here and in privacy_settings_url.
  return kind == PermissionKind::Microphone ? "microphone" : "screen";
}

std::string_view privacy_settings_url(PermissionKind kind) {
  return kind == PermissionKind::Microphone
             ? "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"
             : "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

CommandResult permission_status(PermissionProbes& probes, const nlohmann::json* kind, UiLanguage language) {
  auto parsed = parse_permission_kind(kind);
  if (!parsed) return unavailable(language);
  return CommandResult::success(probes.status_word(*parsed));
}

CommandResult request_permission(PermissionKind kind, const PermissionResultRecorder& record, PermissionProbes& probes) {
  auto& permissions = platform::permissions();
  if (permission_status_word(kind) == kGranted) {
    record_result(record, kind, "granted");
    return CommandResult::success({{"status", std::string(kGranted)}});
  }
  // Whether the settings pane is opened when access is still not granted.
  bool open_pane = true;
  if (kind == PermissionKind::Screen) {
    permissions.request_screen_capture();  // the person's answer is not awaited
  } else if (permission_status_word(kind) == "not-determined") {
    permissions.request_microphone_access();  // returns once the person decided
    // The person has just answered the prompt, so a refusal is reported as it is. A microphone
    // found already denied, restricted or unknown skips both branches, gets no prompt, and goes on
    // to the settings pane.
    open_pane = false;
  }
  // Read again, since asking may have changed it; for the screen this can still be the old answer.
  const std::string status = permission_status_word(kind);
  // Recorded before the branches below, so that permission_status gets the fresh word even when
  // the pane fails to open.
  probes.record(kind, status);
  if (status == kGranted) {
    record_result(record, kind, "granted");
    return CommandResult::success({{"status", status}});
  }
  if (!open_pane) {
    record_result(record, kind, "denied");
    return CommandResult::success({{"status", status}});
  }
  // A pane that fails to open ends in a failure and no recorded result.
  if (auto error = platform::opener().open(std::string(privacy_settings_url(kind))))
    return CommandResult::failure(*error);
  // Only the screen's answer carries "relaunch"; a microphone denied earlier gives opened true and
  // status "denied".
  if (kind == PermissionKind::Screen) {
    record_result(record, kind, "relaunch");
    return CommandResult::success({{"opened", true}, {"relaunch", true}, {"status", status}});
  }
  record_result(record, kind, "opened");
  return CommandResult::success({{"opened", true}, {"status", status}});
}

void install_permission_commands(CommandDispatcher& dispatcher, PermissionResultRecorder record) {
  // Held by the handlers: they live as long as the dispatcher.
  auto probes = std::make_shared<PermissionProbes>();
  auto lane = shared_opener_lane();
  dispatcher.set_handler("permission_status", [probes](const CommandRequest& request) -> HandlerOutcome {
    return permission_status(*probes, request.args.get("kind"), language_now());
  });
  dispatcher.set_handler("request_permission", [record, probes](const CommandRequest& request) -> HandlerOutcome {
    // The kind is checked before the blocking step is made, so a bad one is refused without taking
    // a worker.
    auto kind = parse_permission_kind(request.args.get("kind"));
    if (!kind) return unavailable(language_now());
    return HandlerOutcome::then_blocking([kind = *kind, record, probes] { return request_permission(kind, record, *probes); });
  });
  // A call made while its pane is being opened gets that opening's outcome.
  dispatcher.set_handler("open_privacy_settings", [record, lane](const CommandRequest& request) -> HandlerOutcome {
    auto kind = parse_permission_kind(request.args.get("kind"));
    if (!kind) return unavailable(language_now());
    return HandlerOutcome::answered_later([kind = *kind, record, lane](LaterAnswer answer) {
      const std::string pane(privacy_settings_url(kind));
      lane->open(pane, [kind, record, answer](const std::optional<std::string>& error) {
        if (error) return answer(CommandResult::failure(*error));
        record_result(record, kind, "opened");
        answer(CommandResult::success());
      });
    });
  });
}

}  // namespace vh
