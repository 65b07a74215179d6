#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/telemetry_settings.hpp"

namespace vh {
namespace {

using Env = std::map<std::string, std::string>;

EnvironmentLookup lookup(Env env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

const AnalyticsVendor kVendor;

TEST(TelemetrySettings, EnvironmentWinsOnlyWhenSetAndNotEmpty) {
  const nlohmann::json file = {{"sentryDsn", "https://filekey@errors.example/7"},
                               {"posthogKey", "phc_file"},
                               {"posthogHost", "https://file.example"}};
  auto from_file = telemetry_settings_from(file, lookup({{kSentryDsnVariable, ""}, {kPosthogKeyVariable, ""}}));
  EXPECT_EQ(from_file.sentry_dsn, "https://filekey@errors.example/7");
  EXPECT_EQ(from_file.posthog_key, "phc_file");
  EXPECT_EQ(from_file.posthog_host, "https://file.example");

  auto from_env = telemetry_settings_from(file, lookup({{kSentryDsnVariable, "https://envkey@env.example/9"},
                                                        {kPosthogKeyVariable, "phc_env"},
                                                        {kPosthogHostVariable, "https://env.example"}}));
  EXPECT_EQ(from_env.sentry_dsn, "https://envkey@env.example/9");
  EXPECT_EQ(from_env.posthog_key, "phc_env");
  EXPECT_EQ(from_env.posthog_host, "https://env.example");

  // A value that is not UTF-8 counts as unset.
  auto bad_env = telemetry_settings_from(file, lookup({{kPosthogKeyVariable, "phc_\xff"}}));
  EXPECT_EQ(bad_env.posthog_key, "phc_file");
}

TEST(TelemetrySettings, FileThatIsNotAnObjectLeavesTheEnvironmentAlone) {
  const Env env = {{kPosthogKeyVariable, "phc_env"}};
  for (const char* text : {"[1,2]", "\"text\"", "null", "{\"posthogKey\": 5}"}) {
    auto s = telemetry_settings_from_file_text(std::string_view(text), lookup(env));
    EXPECT_EQ(s.posthog_key, "phc_env") << text;
    EXPECT_EQ(s.posthog_host, kVendor.default_host) << text;
  }
}

TEST(TelemetrySettings, UnreadableOrInvalidFileTurnsEverythingOffEnvironmentIncluded) {
  const Env env = {{kSentryDsnVariable, "https://k@e.example/1"},
                   {kPosthogKeyVariable, "phc_env"},
                   {kPosthogHostVariable, "https://env.example"}};
  for (std::string_view text : {std::string_view("{not json"), std::string_view("{\"a\":\"\xff\"}"), std::string_view("")}) {
    auto s = telemetry_settings_from_file_text(text, lookup(env));
    EXPECT_TRUE(s.sentry_dsn.empty());
    EXPECT_TRUE(s.posthog_key.empty());
    EXPECT_TRUE(s.posthog_host.empty());
    EXPECT_FALSE(s.crash_target);
  }

  test::TempDir dir;
  // A folder in the file's place can be looked at but not read.
  std::filesystem::create_directory(dir.path() / kTelemetryConfigFile);
  auto unreadable = load_telemetry_settings(dir.path(), lookup(env));
  EXPECT_TRUE(unreadable.posthog_key.empty());
  EXPECT_TRUE(unreadable.posthog_host.empty());
}

TEST(TelemetrySettings, WhatIsNotASmallRegularFileTurnsEverythingOffAtOnce) {
  const Env env = {{kPosthogKeyVariable, "phc_env"}, {kPosthogHostVariable, "https://env.example"}};
  test::TempDir dir;
  for (const auto& c : test::odd_files()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::make_odd_file(dir.path() / kTelemetryConfigFile, c.kind));
    auto s = test::finished_read([folder = dir.path(), env] { return load_telemetry_settings(folder, lookup(env)); });
    ASSERT_TRUE(s) << "the read never returned";
    EXPECT_TRUE(s->posthog_key.empty());
    EXPECT_TRUE(s->posthog_host.empty());
  }
}

TEST(TelemetrySettings, MissingFileUsesEnvironmentAndDefaults) {
  test::TempDir dir;
  auto none = load_telemetry_settings(dir.path(), lookup({}));
  EXPECT_TRUE(none.sentry_dsn.empty());
  EXPECT_TRUE(none.posthog_key.empty());
  EXPECT_EQ(none.posthog_host, kVendor.default_host);

  std::ofstream(dir.path() / kTelemetryConfigFile) << R"({"posthogKey":"phc_abc","other":1})";
  auto with_file = load_telemetry_settings(dir.path(), lookup({}));
  EXPECT_EQ(with_file.posthog_key, "phc_abc");
}

TEST(TelemetrySettings, AnalyticsKeyNeedsTheVendorPrefix) {
  struct Case {
    const char* key;
    bool kept;
  } cases[] = {{"phc_123", true}, {"phc_", true}, {"phc", false}, {"PHC_123", false}, {"sk_live_1", false}};
  for (auto c : cases) {
    auto s = telemetry_settings_from(nlohmann::json{{"posthogKey", c.key}}, lookup({}));
    EXPECT_EQ(s.posthog_key.empty(), !c.kept) << c.key;
  }
}

TEST(TelemetrySettings, DsnRulesAndEnvelopeAddress) {
  struct Case {
    const char* dsn;
    bool dsn_kept;
    const char* envelope_url;  // nullptr: no target
  } cases[] = {
      {"https://abc@o1.ingest.example/42", true, "https://o1.ingest.example/api/42/envelope/"},
      {"https://abc@o1.ingest.example:9000/sub/42", true, "https://o1.ingest.example:9000/sub/api/42/envelope/"},
      {"https://abc@o1.ingest.example:443/42", true, "https://o1.ingest.example/api/42/envelope/"},
      {"https://abc@o1.ingest.example/a/b/42", true, "https://o1.ingest.example/a/b/api/42/envelope/"},
      {"https://abc@o1.ingest.example/", true, nullptr},
      {"https://abc@o1.ingest.example/4x2", true, nullptr},
      {"https://abc@o1.ingest.example/42/", true, nullptr},
      {"http://abc@o1.ingest.example/42", false, nullptr},
      {"https://o1.ingest.example/42", false, nullptr},
      {"https://abc:secret@o1.ingest.example/42", false, nullptr},
      {"not a url", false, nullptr},
  };
  for (auto c : cases) {
    auto s = telemetry_settings_from(nlohmann::json{{"sentryDsn", c.dsn}}, lookup({}));
    EXPECT_EQ(!s.sentry_dsn.empty(), c.dsn_kept) << c.dsn;
    if (c.envelope_url) {
      ASSERT_TRUE(s.crash_target) << c.dsn;
      EXPECT_EQ(s.crash_target->envelope_url, c.envelope_url);
      EXPECT_EQ(s.crash_target->public_key, "abc");
      EXPECT_EQ(s.crash_target->dsn, c.dsn);
    } else {
      EXPECT_FALSE(s.crash_target) << c.dsn;
    }
  }
}

TEST(TelemetrySettings, CaptureAddressKeepsOnlyHostAndPort) {
  struct Case {
    const char* host;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"https://eu.analytics.example", "https://eu.analytics.example/i/v0/e/"},
      {"https://eu.analytics.example:8443/base/path?x=1#frag", "https://eu.analytics.example:8443/i/v0/e/"},
      {"https://eu.analytics.example:443/", "https://eu.analytics.example/i/v0/e/"},
      {"https://[::1]:9/", "https://[::1]:9/i/v0/e/"},
      {"http://eu.analytics.example", nullptr},
      {"https://user@eu.analytics.example", nullptr},
      {"https://user:pw@eu.analytics.example", nullptr},
      {"eu.analytics.example", nullptr},
  };
  for (auto c : cases) {
    auto url = analytics_capture_url(c.host);
    if (c.url) {
      ASSERT_TRUE(url) << c.host;
      EXPECT_EQ(*url, c.url);
    } else {
      EXPECT_FALSE(url) << c.host;
    }
  }
}

TEST(TelemetrySettings, EnvironmentName) {
  EXPECT_EQ(telemetry_environment_name(true), "staging");
  EXPECT_EQ(telemetry_environment_name(false), "production");
}

}  // namespace
}  // namespace vh
