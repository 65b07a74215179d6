#pragma once
// The interface's signed-in session, kept encrypted in auth.v2.enc under a key
// that lives in the desktop's secret store. The shell never looks inside the text.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "backend/backend_hooks.hpp"
#include "core/command_result.hpp"
#include "core/localized_text.hpp"
#include "platform/key_store.hpp"

namespace vh {

struct Shell;

inline constexpr const char* kSessionFileName = "auth.v2.enc";

inline constexpr LocalizedText kInvalidSession{"Sesión inválida.", "Invalid session."};
inline constexpr LocalizedText kSecureStorageUnavailable{"El llavero no está disponible.",
                                                         "Secure storage is unavailable."};
inline constexpr LocalizedText kSessionNotRemoved{"No se pudo borrar la sesión guardada en este equipo.",
                                                  "Could not remove the saved session from this device."};

// How long a failed key-store attempt answers for the calls after it, so that
// a locked or refusing store is not asked (and its prompt not shown) again at
// every call.
inline constexpr std::chrono::seconds kKeyStoreFailureMemory{30};

struct Store {
  Store(std::filesystem::path folder_, std::unique_ptr<platform::SessionKeyStore> key_store_)
      : folder(std::move(folder_)), key_store(std::move(key_store_)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path folder;
  const std::unique_ptr<platform::SessionKeyStore> key_store;

  // Held for the whole key load, secret-store calls included, so two first
  // writes never make two keys. Lock order: cached_key, then load_failure.
  std::mutex cached_key_mutex;
  std::optional<platform::SessionKey> cached_key;
  std::mutex load_failure_mutex;
  std::optional<std::string_view> load_failure;  // a stage word; only the preload sets it

  // What the last attempts found, kept under cached_key_mutex until the time
  // beside it: the stage of a failed attempt (answered to every call), and a
  // store without a key (answered to reads; a write still makes one).
  std::chrono::steady_clock::duration failure_memory = kKeyStoreFailureMemory;
  std::optional<std::string_view> recent_failure;
  std::chrono::steady_clock::time_point recent_failure_until;
  std::chrono::steady_clock::time_point no_key_until;

  // The error report of a failed step; set once before the commands run.
  std::function<void(const std::string& name, const EventProperties& tags)> report_error_event;

  std::filesystem::path session_file() const { return folder / kSessionFileName; }

  // Key-store work runs here, one attempt at a time, so that a store that
  // hangs or prompts holds this one thread and no command pool's. Last
  // member: it is stopped before what its work refers to goes away.
  asio::thread_pool key_lane{1};
};

struct NoSessionKey {};
// The key, no key (only without `create`), or the stage word of the failure.
using SessionKeyLoad = std::variant<platform::SessionKey, NoSessionKey, std::string_view>;

// Blocking: may ask the key store (and wait on its prompt).
SessionKeyLoad load_session_key(Store& store, bool create);

// Hands the key load's outcome to `then`: at once, on this thread, when it is
// known without asking the store (a cached key, a remembered failure); else
// on the key lane, where one attempt runs at a time and the calls queued
// behind it find its outcome.
void with_session_key(Store& store, bool create, std::function<void(SessionKeyLoad)> then);

// At start, when a session file exists: caches the key, or remembers why it
// could not be loaded. Never creates a key, never reports.
void preload_session_key(Store& store);

void report_session_store_failure(Store& store, std::string_view stage);
std::string report_secure_storage_unavailable(Store& store, std::optional<std::string_view> stage, UiLanguage language);

// The three commands' work once the caller has passed the origin guard. The
// language is chosen at the moment of a failure. Reads and writes answer
// through `answer`, from the key lane when the key store had to be asked.
using SessionAnswer = std::function<void(CommandResult)>;
void auth_read(Store& store, const Shell& shell, SessionAnswer answer);
void auth_write(Store& store, const nlohmann::json* value, const Shell& shell, SessionAnswer answer);
CommandResult auth_clear(Store& store, const Shell& shell);

// The same, waiting for the answer.
CommandResult auth_read(Store& store, const Shell& shell);
CommandResult auth_write(Store& store, const nlohmann::json* value, const Shell& shell);

}  // namespace vh
