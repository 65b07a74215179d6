/*
 * Runs a browser sign-in from the opened link to the result the page picks up. Opening registers
 * an attempt, binds the loopback port, starts a listener thread and only then opens the browser.
 * The listener, a cancel or a failed start ends the attempt through `finish_oauth_attempt`, where
 * the caller that takes `active` out under its mutex wins. Generations keep a late listener from
 * ending a newer attempt, and the result stays in `last_result` until it is acknowledged or
 * another attempt begins.
 */
#include "auth/oauth.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "auth/callback_listener.hpp"
#include "auth/oauth_link.hpp"
#include "core/uuid.hpp"

namespace vh {
namespace {

UiLanguage language_of(const OAuth& oauth) { return oauth.host.language ? oauth.host.language() : UiLanguage::English; }

CommandResult fail(const OAuth& oauth, const LocalizedText& text) {
  return CommandResult::failure(std::string(text.in(language_of(oauth))));
}

}  // namespace

// Shuts the socket down but keeps the descriptor open, since the listener thread may still be
// polling it; closing here would let the number be reused under that thread.
void ListeningSocket::stop_listening() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void ListeningSocket::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as closed, so the destructor's second close() does nothing.
  fd_ = -1;
}

OAuth::~OAuth() {
  std::list<Listener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    // Moved out so that the joins happen without the lock. The local list dies before the members
    // do, which matters because the threads hold a raw pointer to this object.
    listeners.swap(listeners_);
  }
  // jthread's destructor asks each listener to stop and joins it.
}

void OAuth::adopt_listener(std::jthread listener, std::shared_ptr<std::atomic<bool>> finished) {
  // Declared outside the locked block, so its threads are joined after the mutex is released.
  std::list<Listener> done;
  {
    std::lock_guard lock(listeners_mutex_);
    // Listeners that have ended are joined as new ones arrive, outside the lock.
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      // Taken before the splice, which moves the node into `done`; stepping on from `it`
      // afterwards would walk the wrong list.
      auto next = std::next(it);
      if (it->finished->load(std::memory_order_acquire)) done.splice(done.end(), listeners_, it);
      it = next;
    }
    listeners_.push_back(Listener{std::move(listener), std::move(finished)});
  }
}

nlohmann::ordered_json format_oauth_callback(const OAuthCallback& callback) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  if (auto* code = std::get_if<OAuthCode>(&callback.result)) {
    result["code"] = code->code;
  } else {
    result["error"] = std::get<OAuthError>(callback.result).reason;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = callback.id;
  out["result"] = std::move(result);
  return out;
}

void report_oauth_step(OAuth& oauth, const std::string& reason) {
  if (oauth.host.capture_event) oauth.host.capture_event("oauth_step", {{"reason", reason}});
  if (reason != "success" && oauth.host.report_error_event)
    oauth.host.report_error_event("oauth_failed", {{"area", "auth"}, {"reason", reason}});
}

bool finish_oauth_attempt(OAuth& oauth, bool match_generation, std::uint64_t generation, const OAuthOutcome& outcome,
                          bool had_bad_callback) {
  std::optional<OAuthAttempt> attempt;
  {
    std::lock_guard lock(oauth.active_mutex);
    // A listener of generation 3 that times out while 4 is active gets false and changes nothing.
    if (!oauth.active || (match_generation && oauth.active->generation != generation)) return false;
    attempt.swap(oauth.active);
    // Set under the same lock as the swap: `oauth_open` either stored its socket in time to be
    // stopped below, or finds the attempt gone and then sees this flag.
    attempt->cancel->store(true, std::memory_order_release);
  }
  // The port is free for the next attempt from here on, whatever the listener is doing.
  if (attempt->socket) attempt->socket->stop_listening();

  // Ends quietly: no event and no stored result; callers with a reason report it themselves.
  if (std::holds_alternative<OAuthNone>(outcome)) return true;
  std::variant<OAuthCode, OAuthError> result;
  if (auto* code = std::get_if<OAuthCode>(&outcome)) {
    report_oauth_step(oauth, "success");
    result = *code;
  } else {
    const std::string& reason = std::get<OAuthError>(outcome).reason;
    // Telemetry names the bad callback seen earlier, while the page still receives "timeout".
    if (reason == "timeout") report_oauth_step(oauth, had_bad_callback ? "bad_callback" : "timeout");
    if (reason == "listener_failed") report_oauth_step(oauth, "listener_failed");
    result = std::get<OAuthError>(outcome);
  }

  // Without a main window the attempt still counts as ended, but its result is neither kept nor
  // sent.
  if (!oauth.host.main_window_exists || !oauth.host.main_window_exists()) return true;
  OAuthCallback callback{new_uuid_v4(), std::move(result)};
  const std::string payload = format_oauth_callback(callback).dump();
  {
    std::lock_guard lock(oauth.last_result_mutex);
    // Stored before the event goes out, so a page that misses the event can still fetch the result
    // through `oauth_pending`.
    oauth.last_result = std::move(callback);
  }
  if (oauth.host.emit_callback) oauth.host.emit_callback(payload);
  return true;
}

CommandResult oauth_redirect_url(const OAuth& oauth) {
  return CommandResult::success(oauth_callback_address(oauth.callback_port));
}

CommandResult oauth_open(OAuth& oauth, const nlohmann::json* url) {
  const std::optional<std::string> base = oauth.host.provider_base ? oauth.host.provider_base() : std::nullopt;
  if (!base || !url || !url->is_string()) return fail(oauth, kInvalidSignInLink);
  auto link = check_authorize_link(url->get_ref<const std::string&>(), *base, oauth.callback_port);
  if (!link) return fail(oauth, kInvalidSignInLink);

  const std::uint64_t generation = oauth.next_generation.fetch_add(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(oauth.active_mutex);
    if (oauth.active) return fail(oauth, kSignInInProgress);
    {
      std::lock_guard result_lock(oauth.last_result_mutex);
      oauth.last_result.reset();
    }
    // Registered before binding, with no socket yet, so a second call during the bind is refused
    // as in progress.
    oauth.active = OAuthAttempt{cancel, generation, nullptr};
  }

  auto fd = bind_callback_listener(oauth.callback_port);
  if (!fd) {
    // Matched by generation, because a cancel during the bind may already have let a newer attempt
    // in.
    finish_oauth_attempt(oauth, true, generation, OAuthNone{}, false);
    report_oauth_step(oauth, "bind_failed");
    return fail(oauth, kCallbackNotStarted);
  }
  auto socket = std::make_shared<ListeningSocket>(*fd);
  {
    std::lock_guard lock(oauth.active_mutex);
    if (oauth.active && oauth.active->generation == generation) oauth.active->socket = socket;
  }
  // Ended while binding (cancelled, or the window went away): nothing listens.
  if (cancel->load(std::memory_order_acquire)) socket->stop_listening();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  oauth.adopt_listener(std::jthread([job = ListenerJob{socket, link->nonce, cancel, generation, &oauth},
                                     finished](std::stop_token stop) mutable {
                         run_callback_listener(std::move(stop), std::move(job));
                         // Set as the thread's last step, so joining a listener marked finished
                         // hardly waits.
                         finished->store(true, std::memory_order_release);
                       }),
                       finished);

  // The listener is bound by now, so even an immediate redirect finds the port open. A returned
  // text means failure, an empty optional success.
  const auto opened = oauth.host.open_in_browser ? oauth.host.open_in_browser(link->link)
                                                 : std::optional<std::string>("no system opener");
  if (opened) {
    finish_oauth_attempt(oauth, true, generation, OAuthNone{}, false);
    report_oauth_step(oauth, "browser_failed");
    return fail(oauth, kBrowserNotOpened);
  }
  return CommandResult::success();
}

CommandResult oauth_cancel(OAuth& oauth) {
  // Without matching, the 0 is ignored and whichever attempt is active ends.
  finish_oauth_attempt(oauth, false, 0, OAuthNone{}, false);
  return CommandResult::success();
}

CommandResult oauth_pending(OAuth& oauth) {
  std::lock_guard lock(oauth.last_result_mutex);
  if (!oauth.last_result) return CommandResult::success();
  // Going through text turns the ordered JSON into the plain JSON type.
  return CommandResult::success(nlohmann::json::parse(format_oauth_callback(*oauth.last_result).dump()));
}

CommandResult oauth_consumed(OAuth& oauth, const nlohmann::json* id) {
  if (!id || !id->is_string()) return CommandResult::success();
  std::lock_guard lock(oauth.last_result_mutex);
  // Comparing ids keeps a late acknowledgement of an older result from dropping a newer one.
  if (oauth.last_result && oauth.last_result->id == id->get_ref<const std::string&>()) oauth.last_result.reset();
  return CommandResult::success();
}

}  // namespace vh
