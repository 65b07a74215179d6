// Its own program: a quit cannot be taken back within a process.
#include "app/exit.hpp"
#include "app/startup_ready.hpp"
#include "unit/app/startup_ready_fixture.hpp"

namespace vh::test {
namespace {

// The user quits while the interface is still loading: the watchdog's look
// that follows finds no failure to report.
TEST_F(StartupEndTest, WatchdogRaisesNothingAfterAQuit) {
  open_windows(/*splash=*/true);
  request_exit(0);

  const auto log = watchdog_look();
  ASSERT_TRUE(log) << "the watchdog never looked";

  EXPECT_EQ(*log, "");
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(window("splash").visible);
  EXPECT_EQ(loop_.exit_code(), 0);
}

}  // namespace
}  // namespace vh::test
