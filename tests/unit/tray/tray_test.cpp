#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "support/fake_platform.hpp"

namespace vh {
namespace {

struct SentRequest {
  std::string method, path;
  std::optional<nlohmann::json> body;
  std::chrono::seconds limit;
};

// The tray with every outside effect recorded; threads wait in a queue until
// the test runs them, so the order of events is the test's to choose.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray = std::make_shared<Tray>(hooks());
    ASSERT_EQ(build_tray_icon(tray, icon), std::nullopt);
  }

  TrayHooks hooks() {
    TrayHooks h;
    h.request = [this](std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
                       std::chrono::seconds limit) {
      requests.push_back({std::string(method), std::string(path), body, limit});
      if (during_request) during_request();
      return path == "/api/status" ? status_answer : action_answer;
    };
    h.open_overlay = [this] { calls.push_back("open overlay"); };
    h.close_overlay = [this] { calls.push_back("close overlay"); };
    h.toggle_overlay = [this] { calls.push_back("toggle overlay"); };
    h.show_main_window = [this] { calls.push_back("show main"); };
    h.emit_to_main = [this](std::string_view event, std::string_view payload) {
      calls.push_back("emit " + std::string(event) + " " + std::string(payload));
    };
    h.record_event = [this](std::string_view name, const EventProperties& properties) {
      std::string line(name);
      for (const auto& [k, v] : properties) line += " " + k + "=" + v;
      events.push_back(line);
    };
    h.launch_at_login = [this] { return launch_at_login; };
    h.set_launch_at_login = [this](bool on) -> std::optional<std::string> {
      if (launch_at_login_error) return launch_at_login_error;
      launch_at_login = on;
      return std::nullopt;
    };
    h.english = [this] { return english; };
    h.now_seconds = [this]() -> std::optional<std::uint64_t> { return now; };
    h.quit = [this] { calls.push_back("quit"); };
    h.start_thread = [this](std::function<void()> work) { threads.push_back(std::move(work)); };
    return h;
  }

  void run_threads() {
    while (!threads.empty()) {
      auto work = std::move(threads.front());
      threads.pop_front();
      work();
    }
  }

  static std::optional<ServiceResponse> meeting_since(std::uint64_t started_at) {
    return ServiceResponse{200, {{"active", true}, {"started_at", started_at}}};
  }

  std::string status_line() const {
    if (icon.menus.empty()) return {};
    return icon.menus.back().front().text;
  }

  const platform::TrayMenuEntry* entry(const std::string& id) const {
    if (icon.menus.empty()) return nullptr;
    for (const auto& e : icon.menus.back())
      if (e.id == id) return &e;
    return nullptr;
  }

  test::FakeMainLoop loop;
  test::FakeTray icon;
  std::shared_ptr<Tray> tray;
  std::deque<std::function<void()>> threads;
  std::vector<SentRequest> requests;
  std::function<void()> during_request;
  std::optional<ServiceResponse> status_answer = ServiceResponse{200, {{"active", false}}};
  std::optional<ServiceResponse> action_answer;
  std::vector<std::string> calls, events;
  bool launch_at_login = false;
  std::optional<std::string> launch_at_login_error;
  bool english = true;
  std::uint64_t now = 1'700'000'000;
};

TEST_F(TrayTest, TheIconStartsWithoutAMenuAndTheNoSessionImage) {
  ASSERT_TRUE(icon.created);
  EXPECT_EQ(icon.created->id, "tray");
  EXPECT_EQ(icon.created->tooltip, "Vocalith");
  EXPECT_EQ(icon.created->image.name, "no-session");
  EXPECT_TRUE(icon.created->template_image);
  EXPECT_TRUE(icon.menus.empty());
}

TEST_F(TrayTest, AServiceThatIsDownShowsTheIdleMenuOnce) {
  status_answer = std::nullopt;
  poll_service_status(*tray);
  ASSERT_EQ(icon.menus.size(), 1u);
  EXPECT_EQ(status_line(), "Start meeting");
  EXPECT_TRUE(entry("tray-start")->enabled);
  EXPECT_EQ(icon.images, (std::vector<std::string>{"no-session", "no-session"}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/status");
  EXPECT_EQ(requests[0].body, std::nullopt);
  EXPECT_EQ(requests[0].limit, std::chrono::seconds(1));

  // The same answer again: nothing is built and no image is set.
  poll_service_status(*tray);
  poll_service_status(*tray);
  EXPECT_EQ(icon.menus.size(), 1u);
  EXPECT_EQ(icon.images.size(), 2u);
}

TEST_F(TrayTest, AMeetingIsRebuiltOnceAMinuteAndTheImageSetOnlyWhenItStartsOrEnds) {
  status_answer = meeting_since(now - 90);
  poll_service_status(*tray);
  EXPECT_EQ(status_line(), "In a meeting \xC2\xB7 1 min");
  EXPECT_EQ(entry("tray-stop")->text, "Finish and save");
  EXPECT_EQ(entry("tray-overlay")->text, "Show overlay");
  EXPECT_EQ(icon.images.back(), "in-meeting");
  EXPECT_EQ(icon.template_images.back(), true);

  now += 20;  // still one minute
  poll_service_status(*tray);
  EXPECT_EQ(icon.menus.size(), 1u);

  status_answer = meeting_since(now - 4 * 60 - 59);
  poll_service_status(*tray);
  EXPECT_EQ(status_line(), "In a meeting \xC2\xB7 4 min");
  now += 1;  // 4 -> 5
  poll_service_status(*tray);
  EXPECT_EQ(status_line(), "In a meeting \xC2\xB7 5 min");
  EXPECT_EQ(icon.menus.size(), 3u);
  EXPECT_EQ(icon.images, (std::vector<std::string>{"no-session", "in-meeting"}));

  status_answer = ServiceResponse{200, {{"active", false}}};
  poll_service_status(*tray);
  EXPECT_EQ(status_line(), "Start meeting");
  EXPECT_EQ(icon.images, (std::vector<std::string>{"no-session", "in-meeting", "no-session"}));
}

TEST_F(TrayTest, AMenuThatCannotBeBuiltIsTriedAgainAtTheNextTrigger) {
  icon.fail_menu = true;
  poll_service_status(*tray);
  EXPECT_TRUE(icon.menus.empty());
  EXPECT_EQ(icon.images.size(), 1u);  // only the one given at creation
  icon.fail_menu = false;
  poll_service_status(*tray);
  EXPECT_EQ(icon.menus.size(), 1u);
  EXPECT_EQ(icon.images.size(), 2u);
}

TEST_F(TrayTest, WithoutAnIconNothingIsBuilt) {
  auto bare = std::make_shared<Tray>(hooks());
  poll_service_status(*bare);
  EXPECT_TRUE(icon.menus.empty());
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(TrayTest, ALanguageChangeRebuildsInTheOtherLanguage) {
  poll_service_status(*tray);
  EXPECT_EQ(icon.menus.back().back().text, "Quit Vocalith");
  english = false;
  start_tray_rebuild(tray);
  run_threads();
  ASSERT_EQ(icon.menus.size(), 2u);
  EXPECT_EQ(icon.menus.back().back().text, "Salir de Vocalith");
  EXPECT_EQ(status_line(), "Comenzar la reunión");
  // The same language again changes nothing.
  start_tray_rebuild(tray);
  run_threads();
  EXPECT_EQ(icon.menus.size(), 2u);
}

TEST_F(TrayTest, TheOverlayItemFollowsTheOverlaysAnnouncements) {
  status_answer = meeting_since(now);
  poll_service_status(*tray);
  on_tray_overlay_state(tray, true);
  run_threads();
  EXPECT_EQ(entry("tray-overlay")->text, "Hide overlay");
  on_tray_overlay_state(tray, false);
  run_threads();
  EXPECT_EQ(entry("tray-overlay")->text, "Show overlay");
  EXPECT_EQ(icon.menus.size(), 3u);

  icon.choose("tray-overlay");
  EXPECT_EQ(calls, (std::vector<std::string>{"toggle overlay"}));
  EXPECT_EQ(events, (std::vector<std::string>{"tray_action action=overlay"}));
}

TEST_F(TrayTest, OpenAtLoginTwiceTurnsItOnThenOffAndTheMarkFollows) {
  poll_service_status(*tray);
  EXPECT_FALSE(entry("tray-autostart")->checked);

  icon.choose("tray-autostart");
  run_threads();
  EXPECT_TRUE(launch_at_login);
  EXPECT_TRUE(entry("tray-autostart")->checked);
  icon.choose("tray-autostart");
  run_threads();
  EXPECT_FALSE(launch_at_login);
  EXPECT_FALSE(entry("tray-autostart")->checked);
  EXPECT_EQ(events, (std::vector<std::string>{"tray_action action=autostart_on", "tray_action action=autostart_off"}));
  EXPECT_EQ(icon.menus.size(), 3u);
}

TEST_F(TrayTest, AFailedLaunchAtLoginChangeRecordsNothingButStillRebuilds) {
  poll_service_status(*tray);
  launch_at_login_error = "read-only folder";
  icon.choose("tray-autostart");
  run_threads();
  EXPECT_TRUE(events.empty());
  // Nothing shown changed, yet the forced rebuild was not skipped.
  EXPECT_EQ(icon.menus.size(), 2u);
  EXPECT_FALSE(entry("tray-autostart")->checked);
}

TEST_F(TrayTest, OpenShowsTheMainWindowAndQuitEndsTheProgram) {
  icon.choose("tray-open");
  icon.choose("tray-quit");
  icon.choose("tray-unknown");
  EXPECT_EQ(calls, (std::vector<std::string>{"show main", "quit"}));
  EXPECT_EQ(events, (std::vector<std::string>{"tray_action action=open"}));
  EXPECT_TRUE(threads.empty());
}

struct StartCase {
  const char* name;
  std::optional<ServiceResponse> answer;
  bool started;
};

TEST_F(TrayTest, StartMeetingOpensTheOverlayOrFallsBackToThePreparationPage) {
  const StartCase cases[] = {
      {"201", ServiceResponse{201, {{"id", "m1"}}}, true},
      {"409 already active", ServiceResponse{409, {{"error", "a session is already active"}}}, true},
      {"409 other text", ServiceResponse{409, {{"error", "a session is already active."}}}, false},
      {"409 without error", ServiceResponse{409, nullptr}, false},
      {"409 error not text", ServiceResponse{409, {{"error", 1}}}, false},
      {"200", ServiceResponse{200, {{"id", "m1"}}}, false},
      {"500", ServiceResponse{500, nullptr}, false},
      {"no answer", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests.clear();
    calls.clear();
    events.clear();
    action_answer = c.answer;
    std::string shown_during_request;
    during_request = [&] {
      if (requests.back().path == "/api/sessions") shown_during_request = status_line();
    };
    icon.choose("tray-start");
    ASSERT_EQ(threads.size(), 1u);
    run_threads();

    EXPECT_EQ(shown_during_request, "Starting\xE2\x80\xA6");
    EXPECT_FALSE(entry("tray-start") && entry("tray-start")->text != "Start meeting");
    EXPECT_FALSE(tray->starting.load());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/sessions");
    ASSERT_TRUE(requests[0].body);
    EXPECT_EQ(requests[0].body->dump(), R"({"metadata":{"translationEnabled":true}})");
    EXPECT_EQ(requests[0].body->dump().size(), 40u);
    EXPECT_EQ(requests[0].limit, std::chrono::seconds(20));
    EXPECT_EQ(requests[1].path, "/api/status");  // the poll that follows
    if (c.started) {
      EXPECT_EQ(calls, (std::vector<std::string>{"open overlay"}));
      EXPECT_EQ(events, (std::vector<std::string>{"tray_action action=start outcome=overlay"}));
    } else {
      EXPECT_EQ(calls, (std::vector<std::string>{"show main", "emit ui-navigate \"/live/prep\""}));
      EXPECT_EQ(events, (std::vector<std::string>{"tray_action action=start outcome=prep"}));
    }
  }
}

TEST_F(TrayTest, ASecondStartWhileOneRunsDoesNothing) {
  poll_service_status(*tray);
  icon.choose("tray-start");
  icon.choose("tray-start");
  EXPECT_EQ(threads.size(), 1u);
  run_threads();
  // Once it has ended, a new choice starts again.
  icon.choose("tray-start");
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(TrayTest, FinishClosesTheOverlayWhateverTheServiceSays) {
  for (auto answer : {std::optional<ServiceResponse>{}, std::optional<ServiceResponse>{ServiceResponse{500, nullptr}},
                      std::optional<ServiceResponse>{ServiceResponse{200, {{"id", "m1"}}}}}) {
    requests.clear();
    calls.clear();
    events.clear();
    action_answer = answer;
    status_answer = std::nullopt;
    icon.choose("tray-stop");
    icon.choose("tray-stop");  // finishes are not limited
    run_threads();
    EXPECT_EQ(calls, (std::vector<std::string>{"close overlay", "close overlay"}));
    EXPECT_EQ(events, (std::vector<std::string>{"tray_action action=stop", "tray_action action=stop"}));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/sessions/current/stop");
    EXPECT_EQ(requests[0].body, std::nullopt);
    EXPECT_EQ(requests[0].limit, std::chrono::seconds(20));
    EXPECT_EQ(requests[1].path, "/api/status");
    EXPECT_EQ(status_line(), "Start meeting");
  }
}

}  // namespace
}  // namespace vh
