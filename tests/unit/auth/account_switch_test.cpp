// The account switch against the demo service: what the service was started
// with, what it answered, and which process is running afterwards.
#include "auth/account_switch.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "backend/local_http.hpp"
#include "backend/service_liveness.hpp"
#include "support/wait.hpp"
#include "unit/backend/demo_service_fixture.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;

const std::string kAccountA = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kAccountB = "6FA459EA-EE8A-4CA4-894E-DB77E160355E";

class AccountSwitchTest : public test::DemoServiceTest {
 protected:
  void start_service(const nlohmann::json& control_value = nlohmann::json::object()) {
    control(control_value);
    ASSERT_EQ(spawn_local_service(shell_, runtime_, telemetry_.hooks(), std::nullopt), std::nullopt);
  }
  AccountSwitch work() {
    AccountSwitch w{shell_, runtime_, telemetry_.hooks(), nullptr, nullptr, {}, 2s};
    w.move_identity = [this](const std::optional<std::string>& account) -> std::optional<std::string> {
      identities.push_back(account);
      return identity_failure;
    };
    w.close_overlay = [this] { ++overlay_closes; };
    return w;
  }
  std::optional<std::string> switch_to(const std::optional<std::string>& account) {
    return switch_account_blocking(work(), UiLanguage::English, account);
  }
  nlohmann::json status() {
    auto answer = send_local_request(shell_.service_port, get_local_token(runtime_), "GET", "/api/status",
                                     std::nullopt, 2s);
    return answer ? answer->body : nlohmann::json();
  }
  pid_t service_pid() {
    std::lock_guard lock(runtime_.service_child_mutex);
    return runtime_.service_child ? runtime_.service_child->pid : -1;
  }
  std::optional<std::string> account() {
    std::lock_guard lock(runtime_.account_mutex);
    return runtime_.account;
  }

  std::vector<std::optional<std::string>> identities;
  std::optional<std::string> identity_failure;
  int overlay_closes = 0;
};

TEST_F(AccountSwitchTest, TheServiceIsRestartedForTheNewAccountAndStaysTrustedMeanwhile) {
  start_service();
  const pid_t old_pid = service_pid();
  EXPECT_EQ(status()["signed_out"], true);

  std::atomic<bool> switching{true};
  std::atomic<int> untrusted{0};
  std::jthread watcher([&] {
    while (switching) {
      if (!verified_service_running(runtime_)) ++untrusted;
      std::this_thread::sleep_for(2ms);
    }
  });
  EXPECT_EQ(switch_to(kAccountB), std::nullopt);
  switching = false;
  watcher.join();

  EXPECT_EQ(untrusted.load(), 0) << "the pages lost the service during the restart";
  EXPECT_NE(service_pid(), old_pid);
  EXPECT_NE(::kill(old_pid, 0), 0) << "the old service is gone";
  const auto now = status();
  EXPECT_EQ(now["user_id"], kAccountB) << "used as given, upper case included";
  EXPECT_EQ(now["signed_out"], false);
  EXPECT_EQ(account(), kAccountB);
  EXPECT_EQ(identities, (std::vector<std::optional<std::string>>{kAccountB}));
  EXPECT_EQ(overlay_closes, 1);
  EXPECT_TRUE(telemetry_.snapshot().empty()) << "a planned restart reports no exit";
  EXPECT_FALSE(runtime_.restarting.load());

  // Signing out restarts it with no account.
  EXPECT_EQ(switch_to(std::nullopt), std::nullopt);
  EXPECT_EQ(status()["signed_out"], true);
  EXPECT_EQ(status()["user_id"], nullptr);
  EXPECT_EQ(account(), std::nullopt);
}

TEST_F(AccountSwitchTest, TheSameAccountOnAHealthyServiceChangesNothing) {
  start_service();
  const pid_t pid = service_pid();
  runtime_.restarting = true;  // even while another switch runs
  EXPECT_EQ(switch_to(std::nullopt), std::nullopt);
  EXPECT_TRUE(runtime_.restarting.load());
  runtime_.restarting = false;
  EXPECT_EQ(service_pid(), pid);
  EXPECT_TRUE(identities.empty());
  EXPECT_EQ(overlay_closes, 0);
}

TEST_F(AccountSwitchTest, ASecondSwitchWaitsItsTurn) {
  start_service();
  runtime_.restarting = true;
  EXPECT_EQ(switch_to(kAccountA), "Wait for the account change to finish.");
  EXPECT_TRUE(runtime_.restarting.load()) << "the flag belongs to the running switch";
  runtime_.restarting = false;
}

TEST_F(AccountSwitchTest, ARunningMeetingRefusesTheSwitchBeforeAnythingMoves) {
  start_service();
  const pid_t pid = service_pid();
  auto started = send_local_request(shell_.service_port, get_local_token(runtime_), "POST", "/api/sessions",
                                    nlohmann::json{{"metadata", nlohmann::json::object()}}, 2s);
  ASSERT_TRUE(started && started->status == 201);
  EXPECT_EQ(switch_to(kAccountA), "End the meeting before changing accounts.");
  EXPECT_EQ(switch_account_blocking(work(), UiLanguage::Spanish, kAccountA),
            "Finaliza la reunión antes de cambiar de cuenta.");
  EXPECT_EQ(service_pid(), pid);
  EXPECT_TRUE(identities.empty());
  EXPECT_EQ(overlay_closes, 0);
  EXPECT_FALSE(runtime_.restarting.load());
}

TEST_F(AccountSwitchTest, AnUnreachableServiceRefusesTheSwitch) {
  start_service();
  // The service dies behind the shell's back: nothing answers the status request.
  const pid_t pid = service_pid();
  ::kill(pid, SIGKILL);
  // Dead once the kernel says so (a zombie holds no socket).
  ASSERT_TRUE(test::wait_until([pid] {
    const auto stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
  EXPECT_EQ(switch_to(kAccountA), "Could not check capture status.");
  EXPECT_TRUE(identities.empty());
  EXPECT_EQ(overlay_closes, 0);
}

TEST_F(AccountSwitchTest, ASavedIdentityFailureStopsTheSwitch) {
  start_service();
  identity_failure = "Permission denied (os error 13)";
  EXPECT_EQ(switch_to(kAccountA), "Permission denied (os error 13)");
  EXPECT_EQ(overlay_closes, 0);
  EXPECT_EQ(account(), std::nullopt);
}

TEST_F(AccountSwitchTest, AServiceThatIgnoresTheInterruptIsLeftRunning) {
  start_service({{"ignore_sigint", true}});
  const pid_t pid = service_pid();
  EXPECT_EQ(switch_to(kAccountA), "The local service did not stop. The account was not changed.");
  EXPECT_EQ(service_pid(), pid);
  EXPECT_EQ(::kill(pid, 0), 0) << "never killed";
  EXPECT_EQ(status()["signed_out"], true);
  EXPECT_EQ(account(), std::nullopt);
  EXPECT_EQ(overlay_closes, 1);
  EXPECT_EQ(identities.size(), 1u) << "the identity has moved and stays moved";
  EXPECT_FALSE(runtime_.restarting.load());
}

TEST_F(AccountSwitchTest, AFailedStartLeavesNoServiceAndLaterSwitchesCannotCheck) {
  start_service();
  const pid_t pid = service_pid();
  std::ofstream(shell_.backend_dir / "cloud-config.json") << "{ not json";
  auto failure = switch_to(kAccountA);
  ASSERT_TRUE(failure);
  EXPECT_NE(*failure, "");
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(service_pid(), -1);
  EXPECT_EQ(account(), std::nullopt);
  EXPECT_FALSE(verified_service_running(runtime_));
  for (const auto& next : {std::optional<std::string>(), std::optional<std::string>(kAccountA)})
    EXPECT_EQ(switch_to(next), "Could not check capture status.");
}

TEST(RequestedAccount, OnlyUuidTextsOrNothing) {
  const nlohmann::json upper = "6FA459EA-EE8A-4CA4-894E-DB77E160355E";
  EXPECT_EQ(read_requested_account(&upper), std::optional<std::optional<std::string>>(upper.get<std::string>()));
  const nlohmann::json null = nullptr;
  const std::optional<std::optional<std::string>> signed_out{std::in_place};
  EXPECT_EQ(read_requested_account(&null), signed_out);
  EXPECT_EQ(read_requested_account(nullptr), signed_out);
  for (const nlohmann::json& bad : {nlohmann::json(7), nlohmann::json::object(), nlohmann::json("user-7"),
                                    nlohmann::json(""), nlohmann::json("6FA459EA-EE8A-4CA4-894E-DB77E160355")})
    EXPECT_EQ(read_requested_account(&bad), std::nullopt) << bad.dump();
}

}  // namespace
}  // namespace vh
