/*
 * Checks the text and JSON that telemetry would send, without sending any of it. Properties first
 * pass a filter, then go into either a capture body or an error event, and an event is finally
 * wrapped into an envelope with its URL and authentication header. The fixture builds a Telemetry
 * from settings and a fixed consent; the builders read the version, environment and keys from it.
 * The filter, message and file name rules are plain functions, tested with tables of inputs and
 * results.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "telemetry/analytics.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/event_properties.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(EventProperties, OnlyTheFiveTagsWithPlainWordValuesPass) {
  // The input is a list of pairs, so it keeps order and repeated names; the output is an object
  // with one value per name. A rejected pair does not erase an earlier good one: "first" followed
  // by "Bad" leaves "first".
  struct Case {
    EventProperties in;
    nlohmann::json out;
  } cases[] = {
      {{{"area", "tray"}, {"Reason", "x"}, {"stage", "Setup"}, {"action", ""}}, {{"area", "tray"}}},
      {{{"reason", "first"}, {"reason", "second"}}, {{"reason", "second"}}},
      {{{"reason", "first"}, {"reason", "Bad"}}, {{"reason", "first"}}},  // the later kept pair wins
      {{{"reason", "not-determined"}, {"outcome", "ok"}}, {{"outcome", "ok"}}},
      {{{"stage", "v2"}, {"action", "a b"}, {"area", "tray\n"}, {"user", "bob"}}, nlohmann::json::object()},
      {{{"outcome", "prep"}, {"action", "start"}, {"stage", "check"}, {"reason", "timeout"}, {"area", "updates"}},
       {{"action", "start"}, {"area", "updates"}, {"outcome", "prep"}, {"reason", "timeout"}, {"stage", "check"}}},
  };
  // Printing the expected object identifies the failing row, as the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(filter_event_properties(c.in), c.out) << c.out.dump();
}

// No executor is set, because these tests call the builders directly and queue no delivery. The
// settings come from JSON, so the DSN is parsed on the way, and a test can pass a bad one to get a
// Telemetry without a crash target.
struct FormatFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Telemetry> make(const std::string& app_version, const std::string& dsn = "https://pub@errors.example/42") {
    TelemetryInit init;
    init.consent_path = dir.path() / kConsentFileName;
    init.settings = telemetry_settings_from(nlohmann::json{{"sentryDsn", dsn}, {"posthogKey", "phc_key"}}, nullptr);
    init.app_version = app_version;
    init.environment = "staging";
    init.consent = {{true, true, kId, std::nullopt}, true, false};
    return std::make_shared<Telemetry>(std::move(init));
  }
};

TEST_F(FormatFixture, CaptureBodyIsCompactWithKeysInByteOrder) {
  auto t = make("0.3.3-staging.25");
  // The properties are passed out of order on purpose. The expected text has them sorted by byte,
  // which puts the "$" names before the letters.
  auto body = build_capture_body(*t, kId, "tray_action", {{"outcome", "overlay"}, {"action", "start"}, {"area", "tray"}});
  EXPECT_EQ(compact_json(body),
            std::string(R"({"api_key":"phc_key","distinct_id":")") + kId +
                R"(","event":"tray_action","properties":{"$geoip_disable":true,"$process_person_profile":false,)"
                R"("action":"start","app_version":"0.3.3-staging.25","area":"tray","environment":"staging",)"
                R"("outcome":"overlay","platform":"darwin"}})");
  // Without its own area the event carries "desktop".
  EXPECT_EQ(build_capture_body(*t, kId, "app_ready", {})["properties"]["area"], "desktop");
}

TEST_F(FormatFixture, ErrorEventFields) {
  auto t = make("2.0.0");
  // "x" is not an accepted tag name, so it must be missing from the tags below.
  auto event = build_error_report_event(*t, "update_failed", {{"stage", "download"}, {"area", "updates"}, {"x", "y"}});
  EXPECT_EQ(event["message"], "vh_update_failed");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["release"], "2.0.0");
  EXPECT_EQ(event["environment"], "staging");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"area", "updates"}, {"stage", "download"}}));
  EXPECT_FALSE(event.contains("exception"));
  const auto id = event["event_id"].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id is a version 4 UUID written without its hyphens. The version digit opens the third
  // group, after 8 + 4 digits, which makes it index 12.
  EXPECT_EQ(id[12], '4');
  EXPECT_TRUE(event["timestamp"].is_number_float());
  // 1.6e9 seconds after the epoch falls in September 2020, so a zero or a clock counted from boot
  // would fail here.
  EXPECT_GT(event["timestamp"].get<double>(), 1.6e9);

  // Unlike a capture, an error event gets no default area: without properties the tags stay an
  // empty object.
  EXPECT_EQ(build_error_report_event(*t, "none", {})["tags"], nlohmann::json::object());
}

// A name made of lower-case letters and underscores gets the "vh_" prefix, and the empty name
// passes as well. A capital, a digit or a space makes the whole name fall back to
// "vh_main_exception", so unexpected text never reaches the message.
TEST(ErrorReportNames, MessageRule) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {{"update_failed", "vh_update_failed"}, {"", "vh_"},
               {"Update_failed", "vh_main_exception"}, {"update2", "vh_main_exception"},
               {"update failed", "vh_main_exception"}, {"main_exception", "vh_main_exception"}};
  for (auto c : cases) EXPECT_EQ(error_report_message(c.name), c.message) << c.name;
}

// Both kinds of slash separate folders. What remains must be a plain ASCII name with a stem and
// the .cpp ending; a space, an accented letter, another ending or an empty stem gives "unknown"
// instead of a partly cleaned name.
TEST(ErrorReportNames, CrashFrameFileNameRevealsNoFolder) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/alice/src/vocalith/src/app/setup.cpp", "setup.cpp"},
      {"C:\\Users\\alice\\src\\setup_step-2.cpp", "setup_step-2.cpp"},
      {"setup.cpp", "setup.cpp"},
      {"/home/alice/my file.cpp", "unknown"},
      {"/home/alice/setup.hpp", "unknown"},
      {"/home/alice/.cpp", "unknown"},
      {"/home/alice/caf\xc3\xa9.cpp", "unknown"},
      {"", "unknown"},
  };
  for (auto c : cases) EXPECT_EQ(crash_frame_file_name(c.path), c.name) << c.path;
}

TEST_F(FormatFixture, CrashEventCarriesOneFrame) {
  auto t = make("1.0.0");
  auto event = build_error_report_event(*t, "main_exception", {}, PanicLocation{"/build/src/app/setup.cpp", 42, 7});
  EXPECT_EQ(event["exception"],
            nlohmann::json::parse(R"({"values":[{"stacktrace":{"frames":[{"colno":7,"filename":"setup.cpp",)"
                                  R"("function":"unknown","lineno":42}]},"type":"Error","value":"Unhandled desktop panic"}]})"));
  EXPECT_EQ(event["tags"], nlohmann::json::object());
  EXPECT_EQ(event["message"], "vh_main_exception");
}

TEST_F(FormatFixture, EnvelopeLinesAndLengthInBytes) {
  auto t = make("1.0.0-\xc3\xa9t\xc3\xa9");  // "1.0.0-été": two characters of two bytes each
  auto event = build_error_report_event(*t, "update_failed", {{"area", "updates"}});
  auto envelope = build_sentry_envelope(*t, event);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->url, "https://errors.example/api/42/envelope/");
  EXPECT_EQ(envelope->auth_header,
            "Sentry sentry_version=7, sentry_key=pub, sentry_client=vocalith-desktop/1.0.0-\xc3\xa9t\xc3\xa9");

  const auto& body = envelope->body;
  ASSERT_EQ(body.back(), '\n');
  const auto first = body.find('\n'), second = body.find('\n', first + 1);
  // The third line stops before the final newline. With a body of 10 bytes and the second newline
  // at index 5, it starts at 6 and has 10 - 5 - 2 = 3 bytes, leaving index 9 for the newline.
  const std::string line1 = body.substr(0, first), line2 = body.substr(first + 1, second - first - 1),
                    line3 = body.substr(second + 1, body.size() - second - 2);
  EXPECT_EQ(line1, R"({"dsn":"https://pub@errors.example/42","event_id":")" + event["event_id"].get<std::string>() + "\"}");
  // size() counts bytes, as the envelope's length field must. A length counted in characters would
  // come out too small wherever the event holds a two-byte letter.
  EXPECT_EQ(line2, R"({"length":)" + std::to_string(line3.size()) + R"(,"type":"event"})");
  EXPECT_EQ(nlohmann::json::parse(line3), event);
  EXPECT_EQ(line3, compact_json(event));
}

TEST_F(FormatFixture, NoTargetNoEnvelope) {
  // The project part of the DSN must be a number. Otherwise no target can be derived, and the
  // builder returns an empty result instead of an envelope with a broken URL.
  auto t = make("1.0.0", "https://pub@errors.example/not-a-number");
  EXPECT_FALSE(build_sentry_envelope(*t, build_error_report_event(*t, "x", {})));
}

}  // namespace
}  // namespace vh
