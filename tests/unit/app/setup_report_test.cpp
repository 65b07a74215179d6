// A set-up step that fails once the crash hook is in place is reported the way
// a crash is, to an error service the test runs.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <string>

#include "app/setup.hpp"
#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/ui_language.hpp"
#include "platform/autostart.hpp"
#include "platform/services.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/telemetry_settings.hpp"
#include "unit/telemetry/https_sink.hpp"

namespace vh {
namespace {

TEST(SetupReport, AStepThatFailsIsReportedThroughTheCrashHookAndEndsTheProgram) {
  struct Case {
    const char* name;
    bool tables_lack_a_set;  // the service's capability then names a permission no table has
    std::size_t reports;
    std::optional<int> exit_code;
  };
  const Case cases[] = {
      {"every step succeeds", false, 0, std::nullopt},
      {"the access tables lack a permission set", true, 1, 1},
  };
  test::HttpsSink sink;
  const std::string dsn = "https://pub@127.0.0.1:" + std::to_string(sink.port()) + "/42";
  ::setenv(kSentryDsnVariable, dsn.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reported_before = sink.requests_to("/api/42/envelope/").size();
    test::FakeMainLoop loop;
    test::FakeWindows windows;
    test::FakeDialogs dialogs;
    test::FakeAppMenu app_menu;
    test::FakeTray tray;
    test::FakeTimers timers;
    platform::set_services(
        {.windows = &windows, .dialogs = &dialogs, .app_menu = &app_menu, .tray = &tray, .timers = &timers});
    set_preferred_languages_source([] { return std::vector<std::string>{}; });
    test::TempDir resources, data, config;
    std::filesystem::create_directories(resources.path() / "backend");
    platform::Autostart autostart{config.path(), "/place/Vocalith", "vocalith"};
    asio::thread_pool pool{1};
    AppContext context = generated_context({"", ""});
    if (c.tables_lack_a_set) context.access.sets.erase("core:event");
    SetupInputs inputs{resources.path(), data.path(), {"Vocalith"}, &autostart, pool.get_executor(), [] {}, {}};
    inputs.telemetry_http.ca_file = test::test_certificates().ca_cert.string();

    testing::internal::CaptureStderr();
    run_setup(context, inputs);
    loop.run_pending();
    const std::string log = testing::internal::GetCapturedStderr();

    // The report is sent before the failure returns, and the sink records a
    // request before answering it: what was sent is in its log by now.
    const auto reports = sink.requests_to("/api/42/envelope/");
    ASSERT_EQ(reports.size() - reported_before, c.reports) << log;
    if (c.reports) {
      const auto event = test::parse_envelope_externally(reports.back().body)["items"].at(0)["json"];
      EXPECT_EQ(event["message"], "vh_main_exception");
      EXPECT_NE(log.find("error while running application: setup failed: permission core:event"), std::string::npos)
          << log;
    }
    EXPECT_EQ(loop.exit_code(), c.exit_code);
    pool.join();
    registry().clear();
    platform::set_services({});
    set_preferred_languages_source(nullptr);
  }
  ::unsetenv(kSentryDsnVariable);
}

}  // namespace
}  // namespace vh
