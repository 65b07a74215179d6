/*
 * Reads, writes and removes the encrypted session file and obtains the key that seals it. Reads
 * and writes pass through with_session_key, which answers on the calling thread if the outcome is
 * already known and otherwise posts load_session_key to the one-thread key lane, where the rest of
 * the command then runs. The cached key and recent outcomes are guarded by cached_key_mutex, the
 * preload's failure by a second mutex. Queued work refers to the Store and Shell by reference, so
 * both must outlive it.
 */
#include "auth/session_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>

#include <asio/post.hpp>

#include "auth/session_crypto.hpp"
#include "core/atomic_file.hpp"
#include "core/file_reader.hpp"
#include "core/ui_language.hpp"

namespace vh {
namespace {

// A valid file is never longer than the largest text plus nonce and tag.
constexpr std::size_t kMaxSessionFileBytes = kMaxSessionTextBytes + kSessionNonceBytes + kSessionTagBytes;

// Turns each kind of key-store answer into a SessionKeyLoad. It runs inside load_session_key,
// which holds cached_key_mutex, so it may write cached_key.
struct KeyFromStore {
  SessionKeyLoad& out;
  Store& store;
  bool create;

  void operator()(const platform::KeyStoreError&) { out = std::string_view("keychain_load"); }
  void operator()(const platform::NoStoredKey&) {
    if (!create) {
      out = NoSessionKey{};
      return;
    }
    auto key = new_session_key();
    // A true result from save means failure. The key is cached only after it has been saved; a
    // session sealed with an unsaved key could not be opened after a restart.
    if (!key || store.key_store->save(*key)) {
      out = std::string_view("keychain_save");
      return;
    }
    store.cached_key = *key;
    out = *key;
  }
  void operator()(const std::vector<std::uint8_t>& bytes) {
    // The copy below fills a fixed-size array, so the length must match first. A stored key of the
    // wrong size is reported and not replaced, even when create is true.
    if (bytes.size() != platform::SessionKey{}.size()) {
      out = std::string_view("invalid_key");
      return;
    }
    platform::SessionKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    store.cached_key = key;
    out = key;
  }
};

// With cached_key_mutex held: the outcome known without asking the store.
std::optional<SessionKeyLoad> known_key_load(Store& store, bool create) {
  // Tested first, so a key obtained later overrides every remembered failure and those need no
  // clearing.
  if (store.cached_key) return *store.cached_key;
  const auto now = std::chrono::steady_clock::now();
  if (store.recent_failure && now < store.recent_failure_until) return *store.recent_failure;
  if (!create && now < store.no_key_until) return NoSessionKey{};
  std::lock_guard failure_lock(store.load_failure_mutex);
  // This failure has no expiry: reads keep getting it until a key is cached, while a write goes on
  // to ask the store.
  if (!create && store.load_failure) return *store.load_failure;
  return std::nullopt;
}

// With cached_key_mutex held.
void remember_attempt(Store& store, const SessionKeyLoad& outcome) {
  // Counted from the end of the attempt, so time spent waiting at a prompt does not use up the
  // memory. With the default, a failure that ends at second 40 answers until second 70.
  const auto until = std::chrono::steady_clock::now() + store.failure_memory;
  if (auto* stage = std::get_if<std::string_view>(&outcome)) {
    store.recent_failure = *stage;
    store.recent_failure_until = until;
  } else if (std::holds_alternative<NoSessionKey>(outcome)) {
    store.no_key_until = until;
  }
}

// The promise lives in this frame, so `start` must lead to exactly one answer: none would block
// here forever, and a second would throw. Calling it on the key lane would deadlock if the answer
// needed that same thread.
template <class R, class F>
R wait_for_answer(F&& start) {
  std::promise<R> promise;
  auto answer = promise.get_future();
  start([&promise](R result) { promise.set_value(std::move(result)); });
  return answer.get();
}

CommandResult unavailable(Store& store, const Shell& shell, std::string_view stage) {
  return CommandResult::failure(report_secure_storage_unavailable(store, stage, choose_ui_language(shell)));
}

// The stage word of a key load that gave no key; "keychain_load" when the store had none.
std::optional<std::string_view> key_failure(const SessionKeyLoad& key) {
  // Covers both outcomes that carry no key, so callers may use std::get for the key once this
  // returns nullopt.
  if (auto* stage = std::get_if<std::string_view>(&key)) return *stage;
  if (std::holds_alternative<NoSessionKey>(key)) return std::string_view("keychain_load");
  return std::nullopt;
}

}  // namespace

SessionKeyLoad load_session_key(Store& store, bool create) {
  std::lock_guard key_lock(store.cached_key_mutex);
  // Looked up again under the lock: a call that queued behind another attempt finds its outcome
  // here and does not ask the store twice.
  if (auto known = known_key_load(store, create)) return *known;
  SessionKeyLoad out = NoSessionKey{};
  std::visit(KeyFromStore{out, store, create}, store.key_store->load());
  remember_attempt(store, out);
  return out;
}

void with_session_key(Store& store, bool create, std::function<void(SessionKeyLoad)> then) {
  std::optional<SessionKeyLoad> known;
  {
    // Held elsewhere: an attempt is under way, and the lane is where to wait for it.
    std::unique_lock key_lock(store.cached_key_mutex, std::try_to_lock);
    if (key_lock.owns_lock()) known = known_key_load(store, create);
  }
  // The lock is already released, so `then` can take time or load a key itself without blocking on
  // it.
  if (known) return then(std::move(*known));
  asio::post(store.key_lane, [&store, create, then = std::move(then)] { then(load_session_key(store, create)); });
}

void preload_session_key(Store& store) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(store.session_file(), ec);
  // With no session file there is nothing to decrypt, so the key store is left alone.
  if (ec) return;
  const SessionKeyLoad loaded = load_session_key(store, false);
  if (auto* stage = std::get_if<std::string_view>(&loaded)) {
    // load_session_key has released its lock by now, so the two mutexes are not taken in reverse
    // order.
    std::lock_guard lock(store.load_failure_mutex);
    store.load_failure = *stage;
  }
}

void report_session_store_failure(Store& store, std::string_view stage) {
  if (store.report_error_event) store.report_error_event("session_store_failed", {{"area", "auth"}, {"stage", std::string(stage)}});
}

// Without a stage, only the message is produced and no event is sent.
std::string report_secure_storage_unavailable(Store& store, std::optional<std::string_view> stage, UiLanguage language) {
  if (stage) report_session_store_failure(store, *stage);
  return std::string(kSecureStorageUnavailable.in(language));
}

void auth_read(Store& store, const Shell& shell, SessionAnswer answer) {
  FileRead file = read_small_file(store.session_file(), kMaxSessionFileBytes);
  // A missing file is the normal signed-out state: success without a value.
  if (file.missing()) return answer(CommandResult::success());
  if (!file.text) return answer(CommandResult::failure(report_secure_storage_unavailable(store, std::nullopt, choose_ui_language(shell))));

  // Passes create as false, since a newly made key could not open a file that was sealed earlier.
  with_session_key(store, false, [&store, &shell, bytes = std::move(*file.text), answer](const SessionKeyLoad& key) {
    if (auto stage = key_failure(key)) return answer(unavailable(store, shell, *stage));
    auto text = open_session_file(std::get<platform::SessionKey>(key), bytes);
    if (!text) return answer(unavailable(store, shell, "decrypt"));
    answer(CommandResult::success(std::move(*text)));
  });
}

void auth_write(Store& store, const nlohmann::json* value, const Shell& shell, SessionAnswer answer) {
  // The limit counts bytes, not characters, and matches the one in seal_session_text.
  if (!value || !value->is_string() || value->get_ref<const std::string&>().size() > kMaxSessionTextBytes)
    return answer(CommandResult::failure(std::string(kInvalidSession.in(choose_ui_language(shell)))));

  // The text is copied into the callback, so `value` need not live until the key lane gets to it.
  with_session_key(store, true, [&store, &shell, text = value->get<std::string>(), answer](const SessionKeyLoad& key) {
    if (auto stage = key_failure(key)) return answer(unavailable(store, shell, *stage));
    auto sealed = seal_session_text(std::get<platform::SessionKey>(key), text);
    std::error_code ec;
    if (sealed) std::filesystem::create_directories(store.folder, ec);
    // The conditions run in order: the file is written only if sealing and creating the folder
    // both worked. All three failures share the stage "write".
    if (!sealed || ec || write_file_atomically(store.session_file(), *sealed)) return answer(unavailable(store, shell, "write"));
    answer(CommandResult::success());
  });
}

CommandResult auth_read(Store& store, const Shell& shell) {
  return wait_for_answer<CommandResult>([&](SessionAnswer answer) { auth_read(store, shell, std::move(answer)); });
}

CommandResult auth_write(Store& store, const nlohmann::json* value, const Shell& shell) {
  return wait_for_answer<CommandResult>([&](SessionAnswer answer) { auth_write(store, value, shell, std::move(answer)); });
}

CommandResult auth_clear(Store& store, const Shell& shell) {
  // A file that is already gone counts as removed. The key stays in the cache and the key store,
  // and the next write uses it again.
  if (::unlink(store.session_file().c_str()) == 0 || errno == ENOENT) return CommandResult::success();
  report_session_store_failure(store, "clear");
  return CommandResult::failure(std::string(kSessionNotRemoved.in(choose_ui_language(shell))));
}

}  // namespace vh
