#pragma once
// Where the session key is kept between runs: one item of the desktop's
// secret store, found by service name and account.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vh::platform {

inline constexpr const char* kSessionKeyAccount = "auth-session-key";

struct KeyStoreError {
  std::string text;
};
struct NoStoredKey {};
// The stored bytes, of any length: the caller checks it.
using KeyLoad = std::variant<KeyStoreError, NoStoredKey, std::vector<std::uint8_t>>;

using SessionKey = std::array<std::uint8_t, 32>;

class SessionKeyStore {
 public:
  virtual ~SessionKeyStore() = default;
  virtual KeyLoad load() = 0;
  // Nothing on success, else the store's description of the failure.
  virtual std::optional<std::string> save(const SessionKey& key) = 0;
};

// The Secret Service (gnome-keyring and its kin) through libsecret: the item's
// attributes are `service` and `account`, its secret the key in standard base64.
class SecretServiceKeyStore : public SessionKeyStore {
 public:
  explicit SecretServiceKeyStore(std::string service) : service_(std::move(service)) {}
  KeyLoad load() override;
  std::optional<std::string> save(const SessionKey& key) override;
  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

}  // namespace vh::platform
