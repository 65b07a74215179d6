/*
 * Moves the local service to another account by stopping its child process and spawning it again.
 * The same-account, concurrency and meeting checks run first, so a refusal there leaves identity,
 * overlay and service as they were. `runtime.account` changes only after the spawn succeeded.
 * `runtime.restarting` admits one switch at a time, and each failure comes back as a text.
 */
#include "auth/account_switch.hpp"

#include "backend/local_http.hpp"
#include "core/shell_state.hpp"
#include "core/uuid.hpp"

namespace vh {
namespace {

// Every way out of a switch that got the flag lowers it again.
struct RestartingFlag {
  std::atomic<bool>& flag;
  ~RestartingFlag() { flag.store(false, std::memory_order_release); }
};

}  // namespace

// The outer optional says whether the request was valid, the inner one names the account: JSON
// null gives an engaged outer with an empty inner, while 42 or "abc" gives nullopt.
std::optional<std::optional<std::string>> read_requested_account(const nlohmann::json* user_id) {
  if (!user_id || user_id->is_null()) return std::optional<std::string>();
  if (user_id->is_string() && is_uuid_text(user_id->get_ref<const std::string&>()))
    return std::optional<std::string>(user_id->get<std::string>());
  return std::nullopt;
}

std::optional<std::string> switch_account_blocking(const AccountSwitch& work, UiLanguage language,
                                                   const std::optional<std::string>& account) {
  Runtime& runtime = work.runtime;
  const auto text = [language](const LocalizedText& t) { return std::string(t.in(language)); };

  std::optional<std::string> current;
  {
    std::lock_guard lock(runtime.account_mutex);
    current = runtime.account;
  }
  // The same account counts as done only if its service answers the probe; otherwise the switch
  // goes on and restarts it.
  if (current == account &&
      probe_local_service(work.shell.service_port, get_local_token(runtime), work.shell.instance_id))
    return std::nullopt;

  if (runtime.restarting.exchange(true, std::memory_order_acq_rel)) return text(kAccountSwitchRunning);
  // Built only after the exchange returned false, so a refused call never lowers the flag of the
  // switch still running.
  RestartingFlag lower{runtime.restarting};

  auto status = send_local_request(work.shell.service_port, get_local_token(runtime), "GET", "/api/status",
                                   std::nullopt, std::chrono::seconds(5));
  // Without a 2xx answer a running meeting cannot be ruled out, so the switch is refused.
  if (!status || status->status < 200 || status->status > 299) return text(kCaptureStatusUnknown);
  if (status->body.is_object()) {
    auto active = status->body.find("active");
    if (active != status->body.end() && active->is_boolean() && active->get<bool>()) return text(kMeetingActive);
  }

  if (work.move_identity) {
    if (auto error = work.move_identity(account)) return *error;
  }

  if (work.close_overlay) work.close_overlay();

  {
    // Held through the whole wait: the exit path and the output reader wait meanwhile.
    std::lock_guard lock(runtime.service_child_mutex);
    if (runtime.service_child) {
      if (!interrupt_and_wait(*runtime.service_child, work.grace)) return text(kServiceDidNotStop);
      runtime.replace_service_child_locked(std::nullopt);
    }
  }

  // The program is ending: a service started now would have no one to stop it.
  if (runtime.quitting.load(std::memory_order_acquire)) return std::string(kServiceDidNotStart.in(language));
  if (auto error = spawn_local_service(work.shell, runtime, work.hooks, account, work.spawn_options)) return *error;

  std::lock_guard lock(runtime.account_mutex);
  runtime.account = account;
  return std::nullopt;
}

}  // namespace vh
