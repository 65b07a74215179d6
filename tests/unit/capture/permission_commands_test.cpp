#include "capture/permission_commands.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"

namespace vh {
namespace {

using platform::MicrophoneAccess;

class PermissionCommands : public test::CaptureFixture {
 protected:
  PermissionCommands() {
    install_permission_commands(*dispatcher, [this](std::string_view kind, std::string_view reason) {
      std::lock_guard lock(events_mutex);
      events.push_back(std::string(kind) + " " + std::string(reason));
    });
  }
  CommandResult run(const std::string& command, nlohmann::json payload) {
    return call_and_wait(command, std::move(payload))->result;
  }
  std::mutex events_mutex;
  std::vector<std::string> events;
};

constexpr const char* kScreenPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
constexpr const char* kMicrophonePane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

TEST_F(PermissionCommands, OnlyTheTwoKindsAreOffered) {
  const nlohmann::json invalid[] = {{{"kind", "camera"}}, {{"kind", "Screen"}}, {{"kind", "MICROPHONE"}},
                                    {{"kind", 3}},        {{"kind", nullptr}},  {{"kind", {"screen"}}},
                                    nlohmann::json::object(), nullptr};
  for (const char* command : {"permission_status", "request_permission", "open_privacy_settings"}) {
    for (const auto& payload : invalid) {
      SCOPED_TRACE(std::string(command) + " " + payload.dump());
      shell.set_ui_language("en");
      EXPECT_EQ(run(command, payload).error, "Permission not available on this system.");
      shell.set_ui_language("es");
      EXPECT_EQ(run(command, payload).error, "Permiso no disponible en este sistema.");
    }
  }
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(permissions.screen_requests + permissions.microphone_requests, 0);
}

TEST_F(PermissionCommands, StatusWordsFollowTheLayer) {
  permissions.screen = true;
  EXPECT_EQ(run("permission_status", {{"kind", "screen"}}).value, "granted");
  permissions.screen = false;
  EXPECT_EQ(run("permission_status", {{"kind", "screen"}}).value, "denied");
  struct Case {
    MicrophoneAccess access;
    const char* word;
  } cases[] = {{MicrophoneAccess::NotDetermined, "not-determined"},
               {MicrophoneAccess::Restricted, "restricted"},
               {MicrophoneAccess::Denied, "denied"},
               {MicrophoneAccess::Granted, "granted"},
               {MicrophoneAccess::Unknown, "unknown"}};
  for (const auto& c : cases) {
    permissions.microphone = c.access;
    EXPECT_EQ(run("permission_status", {{"kind", "microphone"}}).value, c.word);
  }
  EXPECT_EQ(call_and_wait("permission_status", {{"kind", "screen"}}, "overlay")->result.error, "Unauthorized origin.");
  EXPECT_TRUE(events.empty());
}

TEST_F(PermissionCommands, RequestsAnswerAsTheLayerDecidesAndOpenThePaneWhenStillRefused) {
  struct Case {
    const char* name;
    const char* kind;
    std::function<void(test::FakePermissions&)> arrange;
    nlohmann::json answer;
    std::vector<std::string> opened;
    std::vector<std::string> events;
    int screen_requests, microphone_requests;
  } cases[] = {
      {"screen already allowed: nothing is asked", "screen", [](auto& p) { p.screen = true; },
       {{"status", "granted"}}, {}, {"screen granted"}, 0, 0},
      {"screen refused", "screen", [](auto& p) { p.screen = false; },
       {{"opened", true}, {"relaunch", true}, {"status", "denied"}}, {kScreenPane}, {"screen relaunch"}, 1, 0},
      {"screen allowed once asked", "screen",
       [](auto& p) {
         p.screen = false;
         p.screen_after_request = true;
       },
       {{"status", "granted"}}, {}, {"screen granted"}, 1, 0},
      {"microphone already allowed", "microphone", [](auto& p) { p.microphone = MicrophoneAccess::Granted; },
       {{"status", "granted"}}, {}, {"microphone granted"}, 0, 0},
      {"microphone never asked, then refused", "microphone",
       [](auto& p) {
         p.microphone = MicrophoneAccess::NotDetermined;
         p.microphone_answer = MicrophoneAccess::Denied;
       },
       {{"status", "denied"}}, {}, {"microphone denied"}, 0, 1},
      {"microphone never asked, then allowed", "microphone",
       [](auto& p) {
         p.microphone = MicrophoneAccess::NotDetermined;
         p.microphone_answer = MicrophoneAccess::Granted;
       },
       {{"status", "granted"}}, {}, {"microphone granted"}, 0, 1},
      {"microphone refused before", "microphone", [](auto& p) { p.microphone = MicrophoneAccess::Denied; },
       {{"opened", true}, {"status", "denied"}}, {kMicrophonePane}, {"microphone opened"}, 0, 0},
      {"microphone restricted", "microphone", [](auto& p) { p.microphone = MicrophoneAccess::Restricted; },
       {{"opened", true}, {"status", "restricted"}}, {kMicrophonePane}, {"microphone opened"}, 0, 0},
      {"microphone unreadable", "microphone", [](auto& p) { p.microphone = MicrophoneAccess::Unknown; },
       {{"opened", true}, {"status", "unknown"}}, {kMicrophonePane}, {"microphone opened"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    permissions.screen_after_request.reset();
    permissions.screen_requests = permissions.microphone_requests = 0;
    opener.opened.clear();
    events.clear();
    c.arrange(permissions);
    auto answer = run("request_permission", {{"kind", c.kind}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, c.answer);
    EXPECT_EQ(opener.opened, c.opened);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(permissions.screen_requests, c.screen_requests);
    EXPECT_EQ(permissions.microphone_requests, c.microphone_requests);
  }
  // Members come out in key order.
  permissions.screen = false;
  EXPECT_EQ(run("request_permission", {{"kind", "screen"}}).value.dump(),
            R"({"opened":true,"relaunch":true,"status":"denied"})");
}

TEST_F(PermissionCommands, AnOpenerFailurePassesItsTextOnAndRecordsNothing) {
  opener.fail = "xdg-open: no handler for x-apple.systempreferences";
  permissions.screen = false;
  shell.set_ui_language("es");
  EXPECT_EQ(run("request_permission", {{"kind", "screen"}}).error, *opener.fail);
  EXPECT_EQ(run("open_privacy_settings", {{"kind", "microphone"}}).error, *opener.fail);
  EXPECT_TRUE(events.empty());
}

TEST_F(PermissionCommands, OpenPrivacySettingsOpensTheKindsPane) {
  EXPECT_TRUE(test::is_null_success(run("open_privacy_settings", {{"kind", "screen"}})));
  EXPECT_TRUE(test::is_null_success(run("open_privacy_settings", {{"kind", "microphone"}})));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{kScreenPane, kMicrophonePane}));
  EXPECT_EQ(events, (std::vector<std::string>{"screen opened", "microphone opened"}));
  EXPECT_EQ(call_and_wait("open_privacy_settings", {{"kind", "screen"}}, "overlay")->result.error,
            "Unauthorized origin.");
  EXPECT_EQ(opener.opened.size(), 2u);
}

}  // namespace
}  // namespace vh
