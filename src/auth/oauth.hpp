#pragma once
// Browser sign-in: one attempt at a time, a loopback listener per attempt, and
// the result kept for the page until it acknowledges it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/callback_request.hpp"
#include "backend/backend_hooks.hpp"
#include "core/command_result.hpp"
#include "core/localized_text.hpp"

namespace vh {

struct Shell;

inline constexpr LocalizedText kInvalidSignInLink{"Enlace de acceso inválido.", "Invalid sign-in link."};
inline constexpr LocalizedText kSignInInProgress{"Ya hay un acceso en curso.", "A sign-in is already in progress."};
inline constexpr LocalizedText kCallbackNotStarted{
    "No se pudo iniciar el retorno del acceso. Comprueba el puerto local.",
    "Could not start the sign-in callback. Check the local port."};
inline constexpr LocalizedText kBrowserNotOpened{"No se pudo abrir el acceso en el navegador.",
                                                 "Could not open sign-in in the browser."};

inline constexpr std::chrono::seconds kSignInLimit{300};

// The listening socket of one attempt. The listener thread owns and closes it;
// ending the attempt stops it listening at once, so that the port is free for
// the next attempt before the thread has noticed.
class ListeningSocket {
 public:
  explicit ListeningSocket(int fd) : fd_(fd) {}
  ~ListeningSocket() { close(); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  int fd() const { return fd_; }
  void stop_listening();
  void close();
  // Connections the listener has taken from the backlog: from then on they are
  // its own to answer, even when the attempt ends before their request has come.
  std::size_t accepted() const { return accepted_.load(std::memory_order_acquire); }
  void count_accepted() { accepted_.fetch_add(1, std::memory_order_release); }

 private:
  std::mutex mutex_;
  int fd_;
  std::atomic<std::size_t> accepted_{0};
};

struct OAuthAttempt {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t generation = 0;
  std::shared_ptr<ListeningSocket> socket;  // empty until the listener is bound
};

// The result kept and sent to the page.
struct OAuthCallback {
  std::string id;
  std::variant<OAuthCode, OAuthError> result;
};

// An attempt ends with a code, an error reason, or nothing.
struct OAuthNone {};
using OAuthOutcome = std::variant<OAuthCode, OAuthError, OAuthNone>;

// What the sign-in needs from the rest of the program; the application wires
// it to the main window, telemetry and the language choice, tests to fakes.
struct OAuthHost {
  std::function<bool()> main_window_exists;
  std::function<void(const std::string& payload_json)> emit_callback;
  std::function<UiLanguage()> language;
  std::function<void(const std::string& name, const EventProperties& properties)> capture_event;
  std::function<void(const std::string& name, const EventProperties& tags)> report_error_event;
  // The provider's base address from the cloud settings; nothing when they cannot be read.
  std::function<std::optional<std::string>()> provider_base;
  std::function<std::optional<std::string>(const std::string& url)> open_in_browser;
};

struct OAuth {
  OAuth() = default;
  OAuth(const OAuth&) = delete;
  OAuth& operator=(const OAuth&) = delete;
  ~OAuth();

  // Lock order: active, then last_result.
  std::mutex active_mutex;
  std::optional<OAuthAttempt> active;
  std::mutex last_result_mutex;
  std::optional<OAuthCallback> last_result;
  std::atomic<std::uint64_t> next_generation{0};

  OAuthHost host;
  std::uint16_t callback_port = 0;  // set with the Shell's at setup
  std::chrono::milliseconds time_limit = kSignInLimit;

  // Listener threads of this run; ended and joined when the record goes away.
  void adopt_listener(std::jthread listener, std::shared_ptr<std::atomic<bool>> finished);

 private:
  struct Listener {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex listeners_mutex_;
  std::list<Listener> listeners_;
};

// The JSON form: {"id":…,"result":{"code":…}} or {"result":{"error":…}}.
nlohmann::ordered_json format_oauth_callback(const OAuthCallback& callback);

// Ends the attempt (the active one, or only generation `generation` when
// `match_generation`). True when this call ended it and the outcome was handed
// over; false when there was no such attempt.
bool finish_oauth_attempt(OAuth& oauth, bool match_generation, std::uint64_t generation, const OAuthOutcome& outcome,
                          bool had_bad_callback);

void report_oauth_step(OAuth& oauth, const std::string& reason);

// The commands' work once the caller has passed the origin guard.
CommandResult oauth_redirect_url(const OAuth& oauth);
CommandResult oauth_open(OAuth& oauth, const nlohmann::json* url);
CommandResult oauth_cancel(OAuth& oauth);
CommandResult oauth_pending(OAuth& oauth);
CommandResult oauth_consumed(OAuth& oauth, const nlohmann::json* id);

}  // namespace vh
