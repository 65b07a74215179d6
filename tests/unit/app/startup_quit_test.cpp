// Its own program: a quit cannot be taken back within a process.
#include "app/exit.hpp"
#include "unit/app/startup_fixture.hpp"
#include "support/wait.hpp"

namespace vh::test {
namespace {

// A quit while the service starts (here from a lost display, which runs the
// exit path while the loop still runs) leaves no prepared window and no failure.
TEST_F(StartupTest, QuitWhileTheServiceStartsDropsThePreparedWindow) {
  BackendHooks hooks;
  hooks.telemetry_settings = [this] {
    // The quit comes once the window is prepared, as it does while a service takes seconds to start.
    test::wait_until([&] {
      std::lock_guard lock(windows_.mutex);
      return windows_.prepared.count("main") > 0;
    });
    run_exit_path();
    return ServiceTelemetrySettings{};
  };
  run_startup(hooks);

  std::vector<std::string> steps;
  for (const auto& line : window_log())
    if (!line.starts_with("taskbar ") && !line.starts_with("skip-taskbar ")) steps.push_back(line);
  EXPECT_EQ(steps, (std::vector<std::string>{"prepare main", "discard main"}));
  EXPECT_TRUE(windows_.prepared.empty());
  EXPECT_FALSE(windows_.windows.count("main"));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(registry().get<Runtime>().service_pid.load(), 0);
}

}  // namespace
}  // namespace vh::test
