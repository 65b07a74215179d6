#pragma once
// The start-up sequence against the demo service and the fake platform: the
// sequence runs on a thread of its own while the test thread, the fake's main
// thread, runs what it posts.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/startup_thread.hpp"
#include "backend/unique_fd.hpp"
#include "core/registry.hpp"
#include "platform/services.hpp"
#include "support/fake_platform.hpp"
#include "unit/backend/demo_service_fixture.hpp"
#include "windows/page_scripts.hpp"
#include "support/wait.hpp"

namespace vh::test {

class StartupTest : public DemoServiceTest {
 public:
  void SetUp() override {
    DemoServiceTest::SetUp();
    registry().clear();
    registry().emplace<Shell>();
    Shell& shell = registry().get<Shell>();
    shell.backend_dir = shell_.backend_dir;
    shell.python = shell_.python;
    shell.data_dir = shell_.data_dir;
    shell.root_data_dir = shell_.root_data_dir;
    shell.service_port = shell_.service_port;
    shell.ws_port = shell_.ws_port;
    shell.instance_id = shell_.instance_id;
    shell.app_version = shell_.app_version;
    shell.set_ui_language("en");
    registry().emplace<Runtime>();
    registry().emplace<PageScripts>(PageScripts{{"/* ipc runtime */", "/* page bridge */"}});
    platform::set_services({.windows = &windows_, .dialogs = &dialogs_});
  }

  void TearDown() override {
    if (auto runtime = registry().try_get<Runtime>())
      if (auto child = runtime->take_service_child()) kill_child_and_close(*child);
    registry().clear();
    DemoServiceTest::TearDown();
  }

  Shell& shell() { return registry().get<Shell>(); }
  void steer(const nlohmann::json& value) { control(value); }

  // Runs the sequence to its end, running the main thread's work meanwhile.
  void run_startup(const BackendHooks& hooks = {}) {
    std::atomic<bool> done{false};
    std::thread sequence([&] {
      start_backend_and_main_window(hooks);
      done = true;
    });
    run_main_until([&] { return done.load(); });
    sequence.join();
    loop_.run_pending();
  }

  // Runs the main thread's work until the condition holds; false at the deadline.
  bool run_main_until(const std::function<bool()>& condition) {
    return test::wait_until(condition, [&] { loop_.run_pending(); });
  }

  std::vector<std::string> window_log() {
    std::lock_guard lock(windows_.mutex);
    return windows_.log;
  }

  FakeMainLoop loop_;
  FakeWindows windows_;
  FakeDialogs dialogs_;
  UniqueFd taken_;  // a listener a test holds on a port, released whatever the outcome
};

}  // namespace vh::test
