#pragma once
// The end of start-up on the fake platform: the test thread is the main
// thread, and analytics go to a loopback sink whose log tells what was recorded.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup_ready.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "platform/services.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "telemetry/telemetry.hpp"
#include "unit/telemetry/https_sink.hpp"

namespace vh::test {

class StartupEndTest : public ::testing::Test {
 public:
  void SetUp() override {
    registry().clear();
    registry().emplace<Shell>();
    shell().set_ui_language("en");
    platform::set_services({.windows = &windows_, .dialogs = &dialogs_});
  }

  void TearDown() override {
    registry().clear();
    pool_->join();
    platform::set_services({});
  }

  // A fresh start for the next case of a table.
  void restart() {
    TearDown();
    {
      std::lock_guard lock(windows_.mutex);
      windows_.windows.clear();
      windows_.log.clear();
    }
    {
      std::lock_guard lock(dialogs_.mutex);
      dialogs_.shown.clear();
    }
    pool_.emplace(2);
    sink_.reset();
    SetUp();
  }

  Shell& shell() { return registry().get<Shell>(); }

  // A hidden main window, as start-up leaves it, and the splash when asked.
  void open_windows(bool splash) {
    platform::WindowSpec main;
    main.label = "main";
    main.visible = false;
    ASSERT_FALSE(windows_.create(main));
    if (splash) {
      platform::WindowSpec splash_window;
      splash_window.label = "splash";
      ASSERT_FALSE(windows_.create(splash_window));
    }
  }

  // Analytics with both consents on, delivered to a sink of this test.
  void record_analytics() {
    sink_ = std::make_unique<HttpsSink>();
    TelemetryInit init;
    init.consent_path = dir_.path() / kConsentFileName;
    init.settings.posthog_key = "phc_test";
    init.settings.posthog_host = sink_->base_url();
    init.app_version = "1.2.3";
    init.environment = "production";
    init.consent = {{true, true, "0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt}, true, false};
    init.executor = pool_->get_executor();
    init.http.ca_file = test_certificates().ca_cert.string();
    registry().manage(std::make_shared<Telemetry>(std::move(init)));
  }

  // The analytics events that reached the sink, in order; waits for every delivery first.
  std::vector<std::string> recorded_events() {
    pool_->join();
    std::vector<std::string> events;
    for (const auto& request : sink_->requests_to("/i/v0/e/"))
      events.push_back(nlohmann::json::parse(request.body).value("event", ""));
    return events;
  }

  // Starts the watchdog with a short delay and waits for its one look; then runs
  // what it posted to the main thread. Its standard error, or nothing when it never looked.
  std::optional<std::string> watchdog_look() {
    testing::internal::CaptureStderr();
    auto checked = start_startup_watchdog(std::chrono::milliseconds(50));
    const bool looked = checked.wait_for(kPatience) == std::future_status::ready;
    std::string log = testing::internal::GetCapturedStderr();
    if (!looked) return std::nullopt;
    loop_.run_pending();
    return log;
  }

  bool run_main_until(const std::function<bool()>& condition) {
    return wait_until(condition, [&] { loop_.run_pending(); });
  }

  FakeWindows::Window window(const std::string& label) {
    std::lock_guard lock(windows_.mutex);
    return windows_.windows.at(label);
  }
  bool exists(const std::string& label) { return windows_.exists(label); }
  std::vector<FakeDialogs::Shown> dialogs() {
    std::lock_guard lock(dialogs_.mutex);
    return dialogs_.shown;
  }

  FakeMainLoop loop_;
  FakeWindows windows_;
  FakeDialogs dialogs_;
  TempDir dir_;
  std::optional<asio::thread_pool> pool_{std::in_place, 2};
  std::unique_ptr<HttpsSink> sink_;
};

}  // namespace vh::test
