// The commands that open a URL with the system opener, as the application
// installs them: their waits hold no task thread, and each answers its texts.
#include <gtest/gtest.h>

#include <latch>

#include "app/auth_wiring.hpp"
#include "app/links.hpp"
#include "auth/oauth.hpp"
#include "capture/permission_commands.hpp"
#include "commands/opener_lane.hpp"
#include "support/free_port.hpp"
#include "unit/commands/command_fixture.hpp"
#include "updates/update_state.hpp"
#include "updates/updates_wiring.hpp"

namespace vh {
namespace {

constexpr const char* kBillingLink = "https://pay.billing.example/checkout";
constexpr const char* kManualLink = "https://downloads.example/download/Vocalith-1.4.0-mac-arm64.dmg";
constexpr const char* kProvider = "https://auth.example.com";

// The states the commands read, placed once for the test program.
OAuth& placed_states() {
  static OAuth& oauth = []() -> OAuth& {
    registry().emplace<LinkSettings>(LinkSettings{"billing.example", "https://vocalith.example"});
    UpdaterEnvironment env;
    env.download_root = "https://downloads.example/download/";
    env.open_url = [](const std::string& url) { return platform::opener().open(url); };
    auto updates = std::make_shared<Updates>(std::move(env), "1.3.0");
    updates->state.state = "manual";
    updates->state.next = "1.4.0";
    registry().manage(updates);
    auto placed = std::make_shared<OAuth>();
    placed->callback_port = test::free_port();
    placed->host.provider_base = [] { return std::optional<std::string>(kProvider); };
    placed->host.open_in_browser = [](const std::string& url) { return platform::opener().open(url); };
    registry().manage(placed);
    return *placed;
  }();
  return oauth;
}

class OpenerCommands : public test::CommandFixture {
 protected:
  OpenerCommands() {
    platform::Services services;
    services.windows = &windows;
    services.opener = &held;
    platform::set_services(services);
    install_link_commands(*dispatcher);
    install_auth_commands(*dispatcher, {});
    install_update_commands(*dispatcher);
    install_permission_commands(*dispatcher, nullptr);
  }
  ~OpenerCommands() override {
    held.let_go();
    // The lane's openings end before the opener they wait on goes.
    runtime.reset();
    dispatcher.reset();
  }

  void fail_openings(std::optional<std::string> text) {
    std::lock_guard lock(held.mutex);
    held.fail = std::move(text);
  }

  nlohmann::json sign_in_link() const {
    return {{"url", std::string(kProvider) + "/auth/v1/authorize?provider=google&redirect_to=" +
                        "http%3A%2F%2F127.0.0.1%3A" + std::to_string(oauth.callback_port) +
                        "%2Fauth%2Fcallback%3Fnonce%3D0123456789abcdef0123456789abcdef"}};
  }

  // Two calls that wait for each other on the pool's two threads: both answer
  // only when no task thread is held by anything else.
  void expect_the_pool_free() {
    std::latch both_running(2);
    dispatcher->set_handler("updates_check", [&both_running](const CommandRequest&) {
      both_running.arrive_and_wait();
      return CommandResult::success("free");
    });
    auto first = call("updates_check");
    auto second = call("updates_check");
    ASSERT_TRUE(wait(first));
    ASSERT_TRUE(wait(second));
    EXPECT_EQ(first->result.value, "free");
    EXPECT_EQ(second->result.value, "free");
  }

  // A task reads its caller's page on the main thread before it runs.
  std::function<void()> pump = [this] { loop.run_pending(); };
  test::HeldOpener held;
  OAuth& oauth = placed_states();
};

TEST_F(OpenerCommands, ABurstOfBillingOpensHoldsNoTaskThread) {
  std::vector<std::shared_ptr<test::Answer>> burst;
  for (int i = 0; i < 12; ++i) burst.push_back(call("billing_open", {{"url", kBillingLink}}));
  // Twelve calls on a pool of two threads, the lane's threads all held by the opener.
  ASSERT_TRUE(test::wait_until([&] { return held.opened_count() >= OpenerLane::kThreads; }, pump));
  expect_the_pool_free();
  for (auto& answer : burst) EXPECT_FALSE(answer->done);

  held.let_go();
  for (auto& answer : burst) {
    ASSERT_TRUE(wait(answer));
    EXPECT_TRUE(test::is_null_success(answer->result));
    EXPECT_TRUE(answer->on_main);
    EXPECT_EQ(answer->times.load(), 1);
  }
  std::lock_guard lock(held.mutex);
  EXPECT_EQ(held.opened, std::vector<std::string>(12, kBillingLink));  // each call opens its link
}

TEST_F(OpenerCommands, EachCommandWaitsOnTheLaneAndKeepsItsTexts) {
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::optional<std::string> opener_fails;
    std::optional<std::string> opened;  // what reaches the opener
    std::optional<std::string> error;   // nothing: a null success
  };
  const Case cases[] = {
      {"billing_open", {{"url", kBillingLink}}, std::nullopt, kBillingLink, std::nullopt},
      {"billing_open",
       {{"url", kBillingLink}},
       "xdg-open exited with status 4",
       kBillingLink,
       "xdg-open exited with status 4"},
      {"billing_open",
       {{"url", "https://billing.example.evil/x"}},
       std::nullopt,
       std::nullopt,
       "Invalid payment link."},
      {"legal_open",
       {{"url", "https://vocalith.example/en/terms/"}},
       std::nullopt,
       "https://vocalith.example/en/terms/",
       std::nullopt},
      {"legal_open",
       {{"url", "https://vocalith.example/en/terms/"}},
       "no handler",
       "https://vocalith.example/en/terms/",
       "no handler"},
      {"legal_open", {{"url", "https://vocalith.example/other/"}}, std::nullopt, std::nullopt, "Page not available."},
      {"updates_download", nullptr, std::nullopt, kManualLink, std::nullopt},
      {"updates_download", nullptr, "xdg-open was not found on PATH", kManualLink, "xdg-open was not found on PATH"},
      {"oauth_open",
       {{"url", "https://elsewhere.example/auth/v1/authorize"}},
       std::nullopt,
       std::nullopt,
       "Invalid sign-in link."},
      {"open_privacy_settings",
       {{"kind", "screen"}},
       "no pane here",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
       "no pane here"},
  };
  held.let_go();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
    fail_openings(c.opener_fails);
    const std::size_t before = held.opened_count();
    auto answer = call_and_wait(c.command, c.payload);
    EXPECT_EQ(answer->result.ok, !c.error);
    if (c.error)
      EXPECT_EQ(answer->result.error, *c.error);
    else
      EXPECT_TRUE(answer->result.value.is_null());
    std::lock_guard lock(held.mutex);
    const auto opened = std::vector<std::string>(held.opened.begin() + before, held.opened.end());
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
  }
}

TEST_F(OpenerCommands, ASignInWaitsForTheBrowserOnTheLaneAndEndsWhenItFails) {
  fail_openings("no browser");
  auto opening = call("oauth_open", sign_in_link());
  ASSERT_TRUE(test::wait_until([&] { return held.opened_count() == 1 || opening->done; }, pump));
  ASSERT_FALSE(opening->done) << opening->result.error;
  expect_the_pool_free();
  // The attempt is under way meanwhile: a second one is refused at once.
  EXPECT_EQ(call_and_wait("oauth_open", sign_in_link())->result.error, "A sign-in is already in progress.");
  EXPECT_FALSE(opening->done);

  held.let_go();
  ASSERT_TRUE(wait(opening));
  EXPECT_EQ(opening->result.error, "Could not open sign-in in the browser.");
  // The failed attempt ended: the next one starts and opens the browser.
  fail_openings(std::nullopt);
  EXPECT_TRUE(test::is_null_success(call_and_wait("oauth_open", sign_in_link())->result));
  EXPECT_EQ(held.opened_count(), 2u);
  EXPECT_TRUE(test::is_null_success(call_and_wait("oauth_cancel")->result));
}

}  // namespace
}  // namespace vh
