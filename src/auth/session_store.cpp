#include "auth/session_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "auth/session_crypto.hpp"
#include "core/atomic_file.hpp"
#include "core/file_reader.hpp"
#include "core/ui_language.hpp"

namespace vh {
namespace {

// A valid file is never longer than the largest text plus nonce and tag.
constexpr std::size_t kMaxSessionFileBytes = kMaxSessionTextBytes + kSessionNonceBytes + kSessionTagBytes;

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
    if (!key || store.key_store->save(*key)) {
      out = std::string_view("keychain_save");
      return;
    }
    store.cached_key = *key;
    out = *key;
  }
  void operator()(const std::vector<std::uint8_t>& bytes) {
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

}  // namespace

SessionKeyLoad load_session_key(Store& store, bool create) {
  std::lock_guard key_lock(store.cached_key_mutex);
  if (store.cached_key) return *store.cached_key;
  {
    std::lock_guard failure_lock(store.load_failure_mutex);
    if (!create && store.load_failure) return *store.load_failure;
  }
  SessionKeyLoad out = NoSessionKey{};
  std::visit(KeyFromStore{out, store, create}, store.key_store->load());
  return out;
}

void preload_session_key(Store& store) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(store.session_file(), ec);
  if (ec) return;
  const SessionKeyLoad loaded = load_session_key(store, false);
  if (auto* stage = std::get_if<std::string_view>(&loaded)) {
    std::lock_guard lock(store.load_failure_mutex);
    store.load_failure = *stage;
  }
}

void report_session_store_failure(Store& store, std::string_view stage) {
  if (store.report_error_event) store.report_error_event("session_store_failed", {{"area", "auth"}, {"stage", std::string(stage)}});
}

std::string report_secure_storage_unavailable(Store& store, std::optional<std::string_view> stage, UiLanguage language) {
  if (stage) report_session_store_failure(store, *stage);
  return std::string(kSecureStorageUnavailable.in(language));
}

CommandResult auth_read(Store& store, const Shell& shell) {
  const FileRead file = read_small_file(store.session_file(), kMaxSessionFileBytes);
  if (file.missing()) return CommandResult::success();
  if (!file.text) return CommandResult::failure(report_secure_storage_unavailable(store, std::nullopt, choose_ui_language(shell)));

  const SessionKeyLoad key = load_session_key(store, false);
  if (auto* stage = std::get_if<std::string_view>(&key))
    return CommandResult::failure(report_secure_storage_unavailable(store, *stage, choose_ui_language(shell)));
  if (std::holds_alternative<NoSessionKey>(key))
    return CommandResult::failure(report_secure_storage_unavailable(store, "keychain_load", choose_ui_language(shell)));

  auto text = open_session_file(std::get<platform::SessionKey>(key), *file.text);
  if (!text) return CommandResult::failure(report_secure_storage_unavailable(store, "decrypt", choose_ui_language(shell)));
  return CommandResult::success(std::move(*text));
}

CommandResult auth_write(Store& store, const nlohmann::json* value, const Shell& shell) {
  if (!value || !value->is_string() || value->get_ref<const std::string&>().size() > kMaxSessionTextBytes)
    return CommandResult::failure(std::string(kInvalidSession.in(choose_ui_language(shell))));
  const std::string& text = value->get_ref<const std::string&>();

  const SessionKeyLoad key = load_session_key(store, true);
  if (auto* stage = std::get_if<std::string_view>(&key))
    return CommandResult::failure(report_secure_storage_unavailable(store, *stage, choose_ui_language(shell)));
  if (std::holds_alternative<NoSessionKey>(key))
    return CommandResult::failure(report_secure_storage_unavailable(store, "keychain_load", choose_ui_language(shell)));

  auto sealed = seal_session_text(std::get<platform::SessionKey>(key), text);
  std::error_code ec;
  if (sealed) std::filesystem::create_directories(store.folder, ec);
  if (!sealed || ec || write_file_atomically(store.session_file(), *sealed))
    return CommandResult::failure(report_secure_storage_unavailable(store, "write", choose_ui_language(shell)));
  return CommandResult::success();
}

CommandResult auth_clear(Store& store, const Shell& shell) {
  if (::unlink(store.session_file().c_str()) == 0 || errno == ENOENT) return CommandResult::success();
  report_session_store_failure(store, "clear");
  return CommandResult::failure(std::string(kSessionNotRemoved.in(choose_ui_language(shell))));
}

}  // namespace vh
