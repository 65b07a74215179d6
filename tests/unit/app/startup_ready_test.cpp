#include <algorithm>
#include <thread>

#include "app/startup_ready.hpp"
#include "unit/app/startup_ready_fixture.hpp"

namespace vh::test {
namespace {

// The first report shows the main window before the command answers, the
// program being launched at login excepted; later reports do nothing more.
TEST_F(StartupEndTest, OnlyTheFirstReadyReportActs) {
  struct Case {
    const char* name;
    bool at_login;  // no splash then, and the main window stays hidden
  };
  for (const Case c : {Case{"opened by the user", false}, Case{"launched at login", true}}) {
    SCOPED_TRACE(c.name);
    restart();
    record_analytics();
    shell().launched_at_login = c.at_login;
    open_windows(/*splash=*/!c.at_login);

    // On the main thread, as the command runs: what it does is done when it returns.
    startup_ready(shell());
    EXPECT_EQ(window("main").visible, !c.at_login);
    EXPECT_EQ(window("main").focus_count, c.at_login ? 0 : 1);
    EXPECT_FALSE(exists("splash"));

    // The page reloads and reports again, after the user has hidden the window.
    windows_.hide("main");
    startup_ready(shell());
    loop_.run_pending();
    EXPECT_FALSE(window("main").visible);
    EXPECT_EQ(window("main").focus_count, c.at_login ? 0 : 1);
    {
      std::lock_guard lock(windows_.mutex);
      EXPECT_EQ(std::count(windows_.log.begin(), windows_.log.end(), "close splash"), c.at_login ? 0 : 1);
    }
    EXPECT_EQ(recorded_events(), std::vector<std::string>{"app_ready"});
  }
}

// Reports that arrive together from other threads: exactly one of them acts.
TEST_F(StartupEndTest, ReportsAtTheSameTimeActOnce) {
  record_analytics();
  open_windows(/*splash=*/true);
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([this] { startup_ready(shell()); });
  callers.clear();
  loop_.run_pending();

  std::lock_guard lock(windows_.mutex);
  EXPECT_EQ(windows_.log, (std::vector<std::string>{"create main", "create splash", "show main", "focus main",
                                                    "close splash"}));
  EXPECT_EQ(recorded_events(), std::vector<std::string>{"app_ready"});
}

TEST_F(StartupEndTest, WatchdogFailsStartUpWhenTheInterfaceNeverReportsReady) {
  struct Case {
    const char* language;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"en", "Vocalith cannot start", "The interface did not finish starting."},
      {"es", "Vocalith no puede iniciar", "La interfaz no terminó de iniciar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    restart();
    shell().set_ui_language(c.language);
    open_windows(/*splash=*/true);

    const auto look = watchdog_look();
    ASSERT_TRUE(look) << "the watchdog never looked";
    const std::string& log = *look;

    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].title, c.title);
    EXPECT_EQ(dialogs()[0].text, c.message);
    EXPECT_NE(log.find(std::string("[desktop] window: ") + c.title + ": " + c.message + "\n"), std::string::npos)
        << log;
    EXPECT_FALSE(window("splash").visible);

    // A report that comes late still brings the main window up and the splash down.
    startup_ready(shell());
    EXPECT_TRUE(window("main").visible);
    EXPECT_FALSE(exists("splash"));
    EXPECT_EQ(dialogs().size(), 1u);
  }
}

TEST_F(StartupEndTest, WatchdogDoesNothingOnceTheInterfaceReportedReady) {
  open_windows(/*splash=*/true);
  startup_ready(shell());
  const auto steps_before = windows_.log.size();

  const auto look = watchdog_look();
  ASSERT_TRUE(look) << "the watchdog never looked";
  const std::string& log = *look;

  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(log, "");
  EXPECT_EQ(windows_.log.size(), steps_before);
  EXPECT_TRUE(window("main").visible);
}

}  // namespace
}  // namespace vh::test
