// libsecret needs only GLib and D-Bus, not GTK; its synchronous calls run their
// own main context, so they are safe from the command tasks' threads.
#include <libsecret/secret.h>

#include "core/base64.hpp"
#include "platform/key_store.hpp"

namespace vh::platform {
namespace {

// Matched on the attributes alone, so that an item written by another tool
// with the same service and account (secret-tool store) is the same item.
const SecretSchema* session_key_schema() {
  static const SecretSchema schema = {
      "org.vocalith.SessionKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_error_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

KeyLoad SecretServiceKeyStore::load() {
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(session_key_schema(), nullptr, &error, "service", service_.c_str(),
                                                "account", kSessionKeyAccount, nullptr);
  if (error) return KeyStoreError{take_error_text(error, "the secret store could not be read")};
  if (!password) return NoStoredKey{};
  auto bytes = decode_base64_strict(password);
  secret_password_free(password);
  if (!bytes) return KeyStoreError{"the stored session key is not valid base64"};
  return std::move(*bytes);
}

std::optional<std::string> SecretServiceKeyStore::save(const SessionKey& key) {
  const std::string text = encode_base64(key);
  const std::string label = service_ + " session key";
  GError* error = nullptr;
  // Storing under the same attributes replaces the secret of an existing item.
  const gboolean stored =
      secret_password_store_sync(session_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                 &error, "service", service_.c_str(), "account", kSessionKeyAccount, nullptr);
  if (error || !stored) return take_error_text(error, "the secret store did not keep the key");
  return std::nullopt;
}

}  // namespace vh::platform
