#pragma once
// A key store in memory that counts its calls, can be told to fail, and can
// hold its loads as a store whose unlock prompt nobody answers would.
#include <atomic>
#include <future>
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
    std::shared_future<void> held;
    {
      std::lock_guard lock(mutex);
      held = held_;
    }
    if (held.valid()) held.wait();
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

  // Loads from now on wait until let_go().
  void hold() {
    std::lock_guard lock(mutex);
    release_ = {};
    held_ = release_.get_future().share();
  }
  void let_go() {
    std::lock_guard lock(mutex);
    release_.set_value();
    held_ = {};
  }

  std::mutex mutex;
  std::optional<std::vector<std::uint8_t>> stored;
  std::optional<std::string> fail_load;
  std::optional<std::string> fail_save;
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};

 private:
  std::promise<void> release_;
  std::shared_future<void> held_;
};

}  // namespace vh::test
