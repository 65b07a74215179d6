// The commands with a long-blocking step, installed as the application installs
// them, with that step made to throw: the page gets the failure's own
// description, the failure is reported the way a crash is, and a recording
// leaves no file behind.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "app/auth_wiring.hpp"
#include "backend/runtime.hpp"
#include "capture/clip_commands.hpp"
#include "core/failure_report.hpp"
#include "support/fake_capture.hpp"
#include "unit/backend/loopback_server.hpp"
#include "unit/commands/command_fixture.hpp"
#include "updates/update_state.hpp"
#include "updates/updates_wiring.hpp"

namespace vh {
namespace {

std::mutex g_reports_mutex;
std::vector<std::string> g_reports;

void keep_report(std::string_view what) {
  std::lock_guard lock(g_reports_mutex);
  g_reports.emplace_back(what);
}

std::vector<std::string> reports() {
  std::lock_guard lock(g_reports_mutex);
  return g_reports;
}

// Each case starts from a registry that holds the Shell alone and places the
// states its command needs; so the states and hooks of one case never reach the next.
class ThrowingSteps : public test::CommandFixture {
 protected:
  ThrowingSteps() {
    platform::Services services;
    services.windows = &windows;
    services.screen_recorder = &recorder;
    platform::set_services(services);
    set_failure_reporter(&keep_report);
  }
  ~ThrowingSteps() override {
    set_failure_reporter(nullptr);
    runtime.reset();  // the pools stop before the states their work uses go away
    dispatcher.reset();
    only_the_shell();
  }

  void only_the_shell() {
    registry().clear();
    registry().manage(shell_state);
  }

  // The main page as the service at `port` serves it.
  void service_on(std::uint16_t port) {
    shell.service_port = port;
    windows.navigate("main", "http://127.0.0.1:" + std::to_string(port) + "/live");
  }

  test::FakeScreenRecorder recorder;
  std::shared_ptr<Shell> shell_state = registry().try_get<Shell>();
};

TEST_F(ThrowingSteps, AnswerTheFailuresOwnDescriptionAndReportIt) {
  const std::filesystem::path clips = data.path() / "clips";
  const auto install_clips = [&] {
    registry().emplace<Clip>();
    install_clip_commands(*dispatcher, [clips] { return std::optional(clips); });
  };
  // What each case leaves running until its command has answered.
  std::shared_ptr<void> keep;

  struct Case {
    const char* command;
    // Installs the command, places what it needs and makes its step throw;
    // gives the description the step throws with.
    std::function<std::string()> arrange;
  } cases[] = {
      {"clip_start",
       [&] {
         install_clips();
         recorder.during_start = [] { throw std::runtime_error("the screen-cast portal went away"); };
         return std::string("the screen-cast portal went away");
       }},
      {"clip_stop",
       [&] {
         install_clips();
         recorder.during_start = nullptr;
         EXPECT_TRUE(test::is_null_success(call_and_wait("clip_start")->result));
         recorder.during_stop = [] { throw std::runtime_error("the pipeline is gone"); };
         return std::string("the pipeline is gone");
       }},
      {"clip_cancel",
       [&]() -> std::string {
         // Nothing the cancel does can throw but finding the clip state: it has not been placed.
         install_clip_commands(*dispatcher, [clips] { return std::optional(clips); });
         try {
           registry().get<Clip>();
         } catch (const std::exception& e) {
           return e.what();
         }
         ADD_FAILURE() << "the clip state is in place";
         return {};
       }},
      {"auth_bind",
       [&] {
         // A service that is idle, so the switch goes as far as starting the new one.
         auto service = std::make_shared<test::LoopbackServer>(test::LoopbackServer::Behaviour{
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"
             R"({"active":false})"});
         service_on(service->port());
         keep = service;
         registry().emplace<Runtime>();
         BackendHooks hooks;
         hooks.telemetry_settings = []() -> ServiceTelemetrySettings {
           throw std::runtime_error("the consent record is unreadable");
         };
         install_auth_commands(*dispatcher, hooks);
         return std::string("the consent record is unreadable");
       }},
      {"updates_restart",
       [&] {
         UpdaterEnvironment env;
         env.stop_service = [] { throw std::runtime_error("the service would not stop"); };
         auto updates = std::make_shared<Updates>(std::move(env), "1.0.0");
         {
           std::lock_guard lock(updates->state_mutex);
           updates->state.state = "ready";
           updates->state.next = "1.1.0";
         }
         {
           std::lock_guard lock(updates->prepared_mutex);
           updates->prepared = PreparedUpdate{};
         }
         registry().manage(updates);
         install_update_commands(*dispatcher);
         return std::string("the service would not stop");
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    only_the_shell();
    service_on(kServicePort);
    const std::string description = c.arrange();
    const auto reported_before = reports().size();

    auto answer = call_and_wait(c.command);
    EXPECT_FALSE(answer->result.ok);
    EXPECT_EQ(answer->result.error, description);
    EXPECT_EQ(answer->times, 1);
    const auto now = reports();
    ASSERT_EQ(now.size(), reported_before + 1);
    EXPECT_EQ(now.back(), "command " + std::string(c.command) + " failed: " + description);
    // A recording that failed, however, leaves no file behind.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(clips, ec) || !std::filesystem::exists(clips));
    keep.reset();
  }
}

}  // namespace
}  // namespace vh
