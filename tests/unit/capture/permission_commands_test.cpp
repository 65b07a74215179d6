/*
 * Checks the commands that report a screen or microphone permission, request it, and open its
 * settings pane. A status is answered from what the last background probe found, and asking starts
 * another probe, so a change in the layer shows only after a while and the tests poll for it.
 * Requests and openings go to the fakes and are reported to a callback as a kind and a reason.
 * Tests that put local fakes into the services must end the runtime and the dispatcher before
 * those locals go.
 */
#include "capture/permission_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>

#include "capture_fixture.hpp"

namespace vh {
namespace {

using platform::MicrophoneAccess;

class PermissionCommands : public test::CaptureFixture {
 protected:
  // The callback joins kind and reason into one string, such as "screen granted". The lock allows
  // for calls from a task thread; the tests read the list only after the command has answered.
  PermissionCommands() {
    install_permission_commands(*dispatcher, [this](std::string_view kind, std::string_view reason) {
      std::lock_guard lock(events_mutex);
      events.push_back(std::string(kind) + " " + std::string(reason));
    });
  }
  CommandResult run(const std::string& command, nlohmann::json payload) {
    return call_and_wait(command, std::move(payload))->result;
  }
  // Probes may be reading the fake on other threads, so the value is changed under its lock.
  void set_screen(bool allowed) {
    std::lock_guard lock(permissions.mutex);
    permissions.screen = allowed;
  }
  // The status answered once a probe has read what the layer says now: every
  // read starts a probe, and answers what the last one found.
  std::string settled_status(const std::string& kind, const std::string& expected) {
    // If the expected word never comes, the last word read is returned, so the caller's comparison
    // fails and shows it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string word;
    do {
      word = run("permission_status", {{"kind", kind}}).value.get<std::string>();
      if (word == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return word;
  }
  std::mutex events_mutex;
  std::vector<std::string> events;
};

// A permission layer whose readings wait until the test lets them go, and that
// records whether any was made on the main thread.
class HeldPermissions : public platform::Permissions {
 public:
  // Both readings give a refusal, which for the microphone differs from the "unknown" answered
  // before any probe, so the test can tell that a probe has come back.
  bool screen_capture_allowed() override {
    read();
    return false;
  }
  void request_screen_capture() override {}
  MicrophoneAccess microphone_access() override {
    read();
    return MicrophoneAccess::Denied;
  }
  void request_microphone_access() override {}

  std::promise<void> release;
  // A shared future lets several readings wait for one release, and it stays ready, so readings
  // made afterwards do not block. It is built from `release` and must be declared after it.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> reads{0};
  std::atomic<bool> read_on_main{false};

 private:
  // The reading is counted before it waits, so the test can see that a probe has begun while it is
  // still held. The time limit lets the probe end even if the test stops early and never releases
  // it.
  void read() {
    if (platform::main_loop().is_main_thread()) read_on_main = true;
    reads.fetch_add(1);
    released.wait_for(std::chrono::seconds(30));
  }
};

constexpr const char* kScreenPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
constexpr const char* kMicrophonePane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// Only the exact lowercase words count. Other words, other letter case, wrong types, a missing key
// and a null payload all get the same refusal, before anything is opened, asked or recorded.
TEST_F(PermissionCommands, OnlyTheTwoKindsAreOffered) {
  const nlohmann::json invalid[] = {{{"kind", "camera"}}, {{"kind", "Screen"}}, {{"kind", "MICROPHONE"}},
                                    {{"kind", 3}},        {{"kind", nullptr}},  {{"kind", {"screen"}}},
                                    nlohmann::json::object(), nullptr};
  for (const char* command : {"permission_status", "request_permission", "open_privacy_settings"}) {
    for (const auto& payload : invalid) {
      SCOPED_TRACE(std::string(command) + " " + payload.dump());
      // The previous round ended in Spanish, so English is set again each time.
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
  // Granted comes first because an unread screen already answers "denied"; starting with that
  // would pass without any probe.
  set_screen(true);
  EXPECT_EQ(settled_status("screen", "granted"), "granted");
  set_screen(false);
  EXPECT_EQ(settled_status("screen", "denied"), "denied");
  // `Unknown` comes last for the same reason: it is also the word for a microphone not read yet,
  // so here it has to replace "granted".
  struct Case {
    MicrophoneAccess access;
    const char* word;
  } cases[] = {{MicrophoneAccess::NotDetermined, "not-determined"},
               {MicrophoneAccess::Restricted, "restricted"},
               {MicrophoneAccess::Denied, "denied"},
               {MicrophoneAccess::Granted, "granted"},
               {MicrophoneAccess::Unknown, "unknown"}};
  for (const auto& c : cases) {
    {
      std::lock_guard lock(permissions.mutex);
      permissions.microphone = c.access;
    }
    EXPECT_EQ(settled_status("microphone", c.word), c.word);
  }
  EXPECT_EQ(call_and_wait("permission_status", {{"kind", "screen"}}, "overlay")->result.error, "Unauthorized origin.");
  // Reading a status is not an event, however often it is polled.
  EXPECT_TRUE(events.empty());
}

// The fixture's own commands were installed with the ordinary fake, so a second dispatcher is set
// up after the services have been replaced. The held layer then shows what is answered before, and
// after, a probe returns.
TEST_F(PermissionCommands, StatusAnswersAtOnceWhileTheLayerIsStillBeingRead) {
  HeldPermissions held;
  platform::Services services;
  services.windows = &windows;
  services.permissions = &held;
  platform::set_services(services);
  // Commands installed now probe the held layer from the start.
  auto own = std::make_unique<CommandDispatcher>(*runtime, [] { return true; });
  install_permission_commands(*own, nullptr);
  // The callback writes to a local, so this helper suits only a command that answers before
  // `invoke_handler` returns, which is the very thing under test.
  auto status = [&](const char* kind) {
    std::optional<CommandResult> answer;
    own->invoke_handler({"permission_status", {{"kind", kind}}, "main", [&](const CommandResult& r) { answer = r; }});
    return answer;
  };
  // One deadline covers all the waiting loops below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (held.reads == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GT(held.reads.load(), 0) << "no probe at start";

  // Answered within the call, before any reading came back: what nothing has read yet.
  EXPECT_EQ(status("screen")->value, "denied");
  // With no reading back yet, the screen counts as refused and the microphone as unknown.
  EXPECT_EQ(status("microphone")->value, "unknown");
  // This frees the held readings and all later ones, since the future stays ready.
  held.release.set_value();
  // Once the probe has come back, its words are answered.
  std::string microphone;
  while (microphone != "denied" && std::chrono::steady_clock::now() < deadline) microphone = status("microphone")->value;
  EXPECT_EQ(microphone, "denied");
  // Asked again, the layer is read again, off the main thread.
  const int before = held.reads.load();
  while (held.reads.load() == before && std::chrono::steady_clock::now() < deadline) status("screen");
  // A status call made after the first probe must start a new one, or a permission changed in the
  // settings would never show.
  EXPECT_GT(held.reads.load(), before);
  EXPECT_FALSE(held.read_on_main);
  // The probes end before the held layer goes.
  runtime.reset();
  own.reset();
  dispatcher.reset();
}

// The opener holds every pane until the test lets go. If an opening kept a task thread, eight
// calls would fill the pool and nothing else could run; if calls did not share an opening, the
// opener would see eight instead of two.
TEST_F(PermissionCommands, OpeningAPaneHoldsNoTaskThreadAndCallsMeanwhileShareIt) {
  test::HeldOpener held;
  platform::Services services;
  services.windows = &windows;
  services.opener = &held;
  services.permissions = &permissions;
  platform::set_services(services);
  dispatcher->set_handler("billing_open", [](const CommandRequest&) { return CommandResult::success("opened"); });
  // Two calls that wait for each other on the pool's two threads: once both
  // run, every task queued before them has returned.
  std::latch both_running(2);
  // Each of these calls blocks its thread until the other arrives, so they finish only if both
  // threads are free. The latch is a local, and the two waits below make sure the calls are done
  // with it.
  dispatcher->set_handler("legal_open", [&both_running](const CommandRequest&) {
    both_running.arrive_and_wait();
    return CommandResult::success();
  });
  {
    std::lock_guard lock(held.mutex);
    // A failure is arranged so that the shared result can be recognised: every waiting call must
    // get this same text.
    held.fail = "no handler for the pane";
  }

  std::vector<std::shared_ptr<test::Answer>> screen, microphone;
  for (int i = 0; i < 4; ++i) {
    screen.push_back(call("open_privacy_settings", {{"kind", "screen"}}));
    microphone.push_back(call("open_privacy_settings", {{"kind", "microphone"}}));
  }
  // Eight calls on a pool of two threads, all waiting on the opener, and another task still answers.
  EXPECT_EQ(call_and_wait("billing_open")->result.value, "opened");
  auto first = call("legal_open");
  auto second = call("legal_open");
  ASSERT_TRUE(wait(first));
  ASSERT_TRUE(wait(second));
  // Still unanswered although the pool has been through everything queued before, so these calls
  // are waiting outside it.
  for (auto& answer : screen) EXPECT_FALSE(answer->done);
  held.let_go();
  for (auto& answer : screen) {
    ASSERT_TRUE(wait(answer));
    EXPECT_EQ(answer->result.error, "no handler for the pane");
  }
  for (auto& answer : microphone) {
    ASSERT_TRUE(wait(answer));
    EXPECT_EQ(answer->result.error, "no handler for the pane");
  }
  // Each pane was opened once for the calls that came while it was being opened.
  std::lock_guard lock(held.mutex);
  // Four calls for each pane, but one opening: sharing goes by pane, so the two kinds do not mix.
  EXPECT_EQ(std::count(held.opened.begin(), held.opened.end(), kScreenPane), 1);
  EXPECT_EQ(std::count(held.opened.begin(), held.opened.end(), kMicrophonePane), 1);
  runtime.reset();
  dispatcher.reset();  // its lanes end before the held opener goes
}

// Each case sets the layer's state, makes one request and checks the answer, the panes opened, the
// event and how often the user was asked.
TEST_F(PermissionCommands, RequestsAnswerAsTheLayerDecidesAndOpenThePaneWhenStillRefused) {
  struct Case {
    const char* name;
    const char* kind;
    std::function<void(test::FakePermissions&)> arrange;
    // A grant answers with the status alone. `opened` is added when the pane was opened, and
    // `relaunch` only for a refused screen.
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
         // Refused at first and allowed after the request, so the answer is right only if the
         // layer is read again after asking.
         p.screen = false;
         p.screen_after_request = true;
       },
       {{"status", "granted"}}, {}, {"screen granted"}, 1, 0},
      {"microphone already allowed", "microphone", [](auto& p) { p.microphone = MicrophoneAccess::Granted; },
       {{"status", "granted"}}, {}, {"microphone granted"}, 0, 0},
      {"microphone never asked, then refused", "microphone",
       [](auto& p) {
         // Only an undetermined microphone is asked for. A refusal given just now opens no pane,
         // whereas one from before asks nothing and goes straight to the settings.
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
    opener.opened.clear();
    events.clear();
    {
      // The reset and the new state are set under one lock, so a probe on another thread cannot
      // read a half-arranged case.
      std::lock_guard lock(permissions.mutex);
      permissions.screen_after_request.reset();
      permissions.screen_requests = permissions.microphone_requests = 0;
      c.arrange(permissions);
    }
    auto answer = run("request_permission", {{"kind", c.kind}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, c.answer);
    EXPECT_EQ(opener.opened, c.opened);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(permissions.screen_requests, c.screen_requests);
    EXPECT_EQ(permissions.microphone_requests, c.microphone_requests);
  }
  // Members come out in key order.
  set_screen(false);
  // The comparison above ignores the order of members, so the text is checked as well.
  EXPECT_EQ(run("request_permission", {{"kind", "screen"}}).value.dump(),
            R"({"opened":true,"relaunch":true,"status":"denied"})");
}

// The opener's text is passed on as it is, untranslated even with Spanish set. The event is
// recorded only once a pane has opened, so neither failure leaves one.
TEST_F(PermissionCommands, AnOpenerFailurePassesItsTextOnAndRecordsNothing) {
  opener.fail = "xdg-open: no handler for x-apple.systempreferences";
  set_screen(false);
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
  // The refused call from the other window opened nothing, so the count stays at two.
  EXPECT_EQ(opener.opened.size(), 2u);
}

}  // namespace
}  // namespace vh
