/*
 * Checks how a running service is ended: by an interrupt first, and by SIGKILL if it does not
 * react in time. Tests either call stop_local_service, which does the whole job on the slot in
 * runtime_, or take the child out and call interrupt_and_wait themselves, followed where needed by
 * kill_child_and_close. Before telemetry is checked for silence, wait_for_readers lets the reader
 * threads finish.
 */
#include "backend/service_stop.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "backend/service_launch.hpp"
#include "demo_service_fixture.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;

class ServiceStop : public test::DemoServiceTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Tests that go on
  // with the pid check that it is above 0, since kill() takes -1 to mean every process it may
  // signal.
  pid_t start_service(const nlohmann::json& c) {
    control(c);
    EXPECT_EQ(spawn_local_service(shell_, runtime_, telemetry_.hooks(), std::nullopt), std::nullopt);
    std::lock_guard lock(runtime_.service_child_mutex);
    return runtime_.service_child ? runtime_.service_child->pid : -1;
  }
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(ServiceStop, AServiceThatHonoursSigintEndsCleanlyAndIsNotKilled) {
  start_service(nlohmann::json::object());
  std::optional<ServiceChild> child = runtime_.take_service_child();
  ASSERT_TRUE(child);
  EXPECT_TRUE(interrupt_and_wait(*child, kStopGracePeriod));
  ASSERT_TRUE(child->reaped);
  EXPECT_TRUE(WIFEXITED(child->wait_status));
  EXPECT_EQ(WEXITSTATUS(child->wait_status), 0);
}

TEST_F(ServiceStop, QuittingStopsTheServiceQuietlyAndOnlyOnce) {
  const pid_t pid = start_service(nlohmann::json::object());
  ASSERT_GT(pid, 0);
  const auto began = std::chrono::steady_clock::now();
  stop_local_service(runtime_);
  // A stop that waited out the grace period would have killed it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kStopGracePeriod);
  EXPECT_TRUE(runtime_.quitting.load());
  EXPECT_TRUE(gone(pid));
  {
    std::lock_guard lock(runtime_.service_child_mutex);
    EXPECT_FALSE(runtime_.service_child);
  }
  // The second call meets an empty slot and a quitting flag that is already set, and must change
  // neither.
  stop_local_service(runtime_);
  EXPECT_TRUE(runtime_.quitting.load());
  ASSERT_NO_FATAL_FAILURE(wait_for_readers());
  EXPECT_TRUE(telemetry_.snapshot().empty()) << "an orderly stop records no backend_exited";
}

TEST_F(ServiceStop, AServiceIgnoringSigintIsKilledAfterTheGracePeriod) {
  const pid_t pid = start_service({{"ignore_sigint", true}});
  ASSERT_GT(pid, 0);
  const auto began = std::chrono::steady_clock::now();
  stop_local_service(runtime_);
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the service got its full time before the kill.
  EXPECT_GE(took, kStopGracePeriod);
  EXPECT_LT(took, kAccountSwitchGracePeriod) << "the stop's own grace period, not the account switch's longer one";
  EXPECT_TRUE(gone(pid));
  ASSERT_NO_FATAL_FAILURE(wait_for_readers());
  EXPECT_TRUE(telemetry_.snapshot().empty());
}

TEST_F(ServiceStop, AnAlreadyFinishedServiceIsNotSignalled) {
  start_service({{"exit_after_ready", {{"delay", 0.3}, {"code", 0}}}});
  ASSERT_EQ(telemetry_.wait_for(1).size(), 1u);  // the reader reaped it
  std::optional<ServiceChild> child = runtime_.take_service_child();
  ASSERT_TRUE(child && child->reaped);
  // A reaped child counts as ended, so the answer is true.
  EXPECT_TRUE(interrupt_and_wait(*child, 1s));
  kill_child_and_close(*child);  // reaped already: no signal to a pid that may be someone else's now
  EXPECT_FALSE(child->stdin_pipe.valid());
}

TEST_F(ServiceStop, InterruptAndWaitReportsAProcessStillRunningAtTheLimit) {
  start_service({{"ignore_sigint", true}});
  std::optional<ServiceChild> child = runtime_.take_service_child();
  ASSERT_TRUE(child);
  // The limit is the caller's. Reaching it neither kills nor reaps, so the child is still there
  // for the next call to finish off.
  EXPECT_FALSE(interrupt_and_wait(*child, 1s));
  EXPECT_FALSE(child->reaped);
  kill_child_and_close(*child);
  EXPECT_TRUE(child->reaped);
  EXPECT_TRUE(WIFSIGNALED(child->wait_status) && WTERMSIG(child->wait_status) == SIGKILL);
  EXPECT_FALSE(child->stdin_pipe.valid());
}

}  // namespace
}  // namespace vh
