/*
 * Checks the main window against fake windows and a fake loop: showing it from another thread,
 * moving it to the background on a close request, its creation settings, which addresses it may
 * open, and what its destruction does to a running sign-in. Work queued for the loop runs in
 * run_pending, so the checks follow that call. The services are global, which is why a test that
 * installs its own fakes clears them at its end.
 */
#include "windows/main_window.hpp"

#include <gtest/gtest.h>

#include "platform/activation_policy.hpp"
#include "platform/services.hpp"
#include "support/fake_platform.hpp"
#include "windows/internal_url.hpp"
#include "windows/main_window_spec.hpp"
#include "core/shell_state.hpp"
#include "auth/oauth.hpp"
#include "core/registry.hpp"

namespace vh {

TEST(ShowMainWindow, BeforeTheLoopExistsOnlyTheRegularPolicyIsTaken) {
  // Start from the other policy, so that Regular afterwards can only come from the call.
  platform::set_activation_policy(platform::ActivationPolicy::Accessory);
  EXPECT_NO_THROW(show_main_window());
  EXPECT_EQ(platform::activation_policy(), platform::ActivationPolicy::Regular);
}

TEST(ShowMainWindow, ShowsAndFocusesAHiddenMainWindowFromAnyThread) {
  test::FakeMainLoop loop;
  test::FakeWindows windows;
  test::FakeDialogs dialogs;
  platform::set_services({&windows, &dialogs});

  // The join makes sure the request is made before the loop runs; with no window yet, it leaves
  // just the taskbar call in the log.
  std::thread([] { show_main_window(); }).join();  // before the window exists
  loop.run_pending();
  EXPECT_EQ(windows.log, (std::vector<std::string>{"taskbar main"}));

  Shell shell;
  shell.app_version = "0.3.3-staging.25";
  ASSERT_EQ(windows.create(main_window_spec(shell, "http://127.0.0.1:18787", {"a", "b"})), std::nullopt);
  EXPECT_FALSE(windows.is_visible("main"));

  // The request moves the application to Accessory and takes the window off the taskbar; the next
  // show has to undo both.
  on_main_window_close_requested();
  loop.run_pending();
  EXPECT_EQ(platform::activation_policy(), platform::ActivationPolicy::Accessory);
  EXPECT_TRUE(windows.windows["main"].skip_taskbar);

  std::thread([] { show_main_window(); }).join();
  loop.run_pending();
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_EQ(windows.windows["main"].focus_count, 1);
  EXPECT_FALSE(windows.windows["main"].skip_taskbar);
  EXPECT_EQ(platform::activation_policy(), platform::ActivationPolicy::Regular);
  // The fakes are locals of this test, so the global pointers to them must not outlive it.
  platform::set_services({});
}

TEST(MainWindowSettings, AsTheStartUpThreadBuildsIt) {
  Shell shell;
  shell.app_version = "0.3.3-staging.25";
  auto w = main_window_spec(shell, "http://127.0.0.1:18787", {"runtime", "bridge"});
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "http://127.0.0.1:18787/");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 880);
  EXPECT_EQ(*w.min_width, 900);
  EXPECT_EQ(*w.min_height, 640);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.x.has_value());  // centred
  EXPECT_EQ(*w.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Vocalith/0.3.3-staging.25");
  EXPECT_EQ(w.init_scripts, (std::vector<std::string>{"runtime", "bridge"}));
  EXPECT_TRUE(w.ipc);
  EXPECT_FALSE(w.allow_new_windows);
}

TEST(NavigationGuards, SameOriginOnlyAndEmbeddedPagesOnly) {
  // Scheme, host and port must all match: port 18788, https and the name localhost each fail
  // against the numeric loopback origin on 18787.
  auto same = allow_same_origin_only("http://127.0.0.1:18787");
  struct Case { const char* url; bool same_origin; bool internal; };
  const Case cases[] = {
      {"http://127.0.0.1:18787/live/prep?x=1", true, false},
      {"http://127.0.0.1:18787/overlay.html#a", true, false},
      {"http://127.0.0.1:18788/", false, false},
      {"http://localhost:18787/", false, false},
      {"https://127.0.0.1:18787/", false, false},
      {"https://example.com/", false, false},
      {"about:blank", false, false},
      {"vocalith://localhost/index.html", false, true},
      {"vocalith://localhost/guides.html?x", false, true},
      {"http://localhost/index.html", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same(c.url), c.same_origin) << c.url;
    EXPECT_EQ(is_internal_url(c.url), c.internal) << c.url;
  }
}

}  // namespace vh

namespace vh {

TEST(MainWindowDestroyed, EndsARunningSignInWithoutAResult) {
  test::FakeMainLoop loop;
  test::FakeWindows windows;
  platform::set_services({&windows, nullptr});
  registry().emplace<OAuth>();
  OAuth& oauth = registry().get<OAuth>();
  std::vector<std::string> emitted;
  oauth.host.emit_callback = [&](const std::string& payload) { emitted.push_back(payload); };
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // The scope releases the lock before the window closes, because closing clears this same
    // attempt, and taking active_mutex again on this thread while it is held would deadlock.
    std::lock_guard lock(oauth.active_mutex);
    oauth.active = OAuthAttempt{cancel, 4, nullptr};
  }

  Shell shell;
  ASSERT_EQ(windows.create(main_window_spec(shell, "http://127.0.0.1:18787", {})), std::nullopt);
  windows.close("main");

  EXPECT_TRUE(cancel->load()) << "the listener is told to stop";
  std::lock_guard lock(oauth.active_mutex);
  EXPECT_FALSE(oauth.active);
  EXPECT_TRUE(emitted.empty());
  platform::set_services({});
}

}  // namespace vh
