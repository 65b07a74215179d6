// The session commands as the application installs them, with a key store
// that hangs: other task commands keep answering meanwhile.
#include <gtest/gtest.h>

#include "app/auth_wiring.hpp"
#include "app/links.hpp"
#include "auth/session_store.hpp"
#include "support/fake_key_store.hpp"
#include "unit/commands/command_fixture.hpp"

namespace vh {
namespace {

// Placed once for the test program, like the registry's other states.
test::FakeKeyStore& placed_key_store() {
  static test::TempDir folder;
  static test::FakeKeyStore* keys = [] {
    auto fake = std::make_unique<test::FakeKeyStore>();
    auto* raw = fake.get();
    registry().manage(std::make_shared<Store>(folder.path() / "data", std::move(fake)));
    registry().emplace<LinkSettings>(LinkSettings{"billing.example", "https://vocalith.example"});
    return raw;
  }();
  return *keys;
}

class AuthCommands : public test::CommandFixture {
 protected:
  AuthCommands() {
    platform::Services services;
    services.windows = &windows;
    services.opener = &opener;
    platform::set_services(services);
    install_auth_commands(*dispatcher, {});
    install_link_commands(*dispatcher);
  }

  test::FakeKeyStore& keys = placed_key_store();
  test::FakeOpener opener;
};

TEST_F(AuthCommands, AKeyStoreThatHangsIsAskedOnceForABurstWhileOtherTasksKeepAnswering) {
  keys.hold();
  std::vector<std::shared_ptr<test::Answer>> writes;
  for (int i = 0; i < 200; ++i) writes.push_back(call("auth_write", {{"value", "session " + std::to_string(i)}}));

  const nlohmann::json link = {{"url", "https://billing.example/plan"}};
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(test::is_null_success(call_and_wait("billing_open", link)->result));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (keys.loads.load() == 0 && std::chrono::steady_clock::now() < deadline)
    if (loop.run_pending() == 0) std::this_thread::yield();
  EXPECT_EQ(keys.loads.load(), 1);
  for (auto& write : writes) EXPECT_FALSE(write->done);

  // The store gives up (the prompt could not be shown): every waiting call fails with that one attempt's outcome.
  {
    std::lock_guard lock(keys.mutex);
    keys.fail_load = "the collection is locked";
  }
  keys.let_go();
  for (auto& write : writes) {
    ASSERT_TRUE(wait(write));
    EXPECT_EQ(write->result.error, "Secure storage is unavailable.");
  }
  // Later calls fail at once, without asking the store again.
  EXPECT_EQ(call_and_wait("auth_write", {{"value", "again"}})->result.error, "Secure storage is unavailable.");
  EXPECT_EQ(keys.loads.load(), 1);
  std::lock_guard lock(opener.mutex);
  EXPECT_EQ(opener.opened.size(), 20u);
}

}  // namespace
}  // namespace vh
