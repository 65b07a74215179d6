#pragma once
// A key store in memory that counts its calls and can be told to fail.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_store.hpp"

namespace vh::test {

class FakeKeyStore : public platform::SessionKeyStore {
 public:
  platform::KeyLoad load() override {
    loads.fetch_add(1);
    std::lock_guard lock(mutex);
    if (fail_load) return platform::KeyStoreError{*fail_load};
    if (!stored) return platform::NoStoredKey{};
    return *stored;
  }
  std::optional<std::string> save(const platform::SessionKey& key) override {
    saves.fetch_add(1);
    std::lock_guard lock(mutex);
    if (fail_save) return fail_save;
    stored = std::vector<std::uint8_t>(key.begin(), key.end());
    return std::nullopt;
  }

  std::mutex mutex;
  std::optional<std::vector<std::uint8_t>> stored;
  std::optional<std::string> fail_load;
  std::optional<std::string> fail_save;
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};
};

}  // namespace vh::test
