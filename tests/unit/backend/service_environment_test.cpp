/*
 * Checks what a service is given to start with: cloud settings, temporary folder, access token and
 * the finished environment map. The variables are passed in as an EnvMap, so each case states its
 * own instead of depending on the machine. Loading the cloud settings returns either a CloudConfig
 * or an error text, and the tests ask the variant which one it holds.
 */
#include "backend/service_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "core/shell_state.hpp"
#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"

namespace vh {
namespace {

TEST(CloudConfig, EnvironmentFirstThenItsSecondNameThenTheFile) {
  // The order is A, then B, then the file, and an empty value counts as not set at every step. The
  // key is a number on purpose, to show that a value of the wrong type gives an empty string.
  const nlohmann::json file = {{"url", "https://file"}, {"publishableKey", 7}};
  EXPECT_EQ(cloud_config_value({{"A", "x"}, {"B", "y"}}, "A", "B", file, "url"), "x");
  EXPECT_EQ(cloud_config_value({{"A", ""}, {"B", "y"}}, "A", "B", file, "url"), "y");
  EXPECT_EQ(cloud_config_value({{"A", ""}, {"B", ""}}, "A", "B", file, "url"), "https://file");
  EXPECT_EQ(cloud_config_value({}, "A", "B", file, "publishableKey"), "");  // a number is no text
  EXPECT_EQ(cloud_config_value({}, "A", "B", {{"url", ""}}, "url"), "");
  // A file whose top level is an array has no keys to look up and gives an empty value too.
  EXPECT_EQ(cloud_config_value({}, "A", "B", nlohmann::json::array({1}), "url"), "");
}

TEST(CloudConfig, FileAbsentUnreadableOrNotJson) {
  test::TempDir dir;
  // A file that does not exist is no error: the values then come from the environment alone, and
  // what is not set there stays empty.
  auto loaded = load_cloud_config(dir.path(), {{"VITE_SUPABASE_URL", "https://env"}});
  ASSERT_TRUE(std::holds_alternative<CloudConfig>(loaded));
  EXPECT_EQ(std::get<CloudConfig>(loaded).url, "https://env");
  EXPECT_EQ(std::get<CloudConfig>(loaded).publishableKey, "");

  std::ofstream(dir.path() / "cloud-config.json") << R"({"url":"https://f","publishableKey":"pk"})";
  loaded = load_cloud_config(dir.path(), {});
  ASSERT_TRUE(std::holds_alternative<CloudConfig>(loaded));
  EXPECT_EQ(std::get<CloudConfig>(loaded).url, "https://f");
  EXPECT_EQ(std::get<CloudConfig>(loaded).publishableKey, "pk");

  // Opening the stream again empties the file, so this cut-off JSON replaces the valid one. The
  // temporary stream closes at the end of the statement, before the load reads the file.
  std::ofstream(dir.path() / "cloud-config.json") << R"({"url": )";
  loaded = load_cloud_config(dir.path(), {});
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find("parse error"), std::string::npos);

  std::filesystem::remove(dir.path() / "cloud-config.json");
  // A directory of that name exists but cannot be read as a file, so it must give an error and not
  // count as absent.
  std::filesystem::create_directory(dir.path() / "cloud-config.json");
  loaded = load_cloud_config(dir.path(), {});
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find("directory"), std::string::npos);
}

TEST(CloudConfig, WhatIsNotASmallRegularFileIsAReadErrorAtOnce) {
  test::TempDir dir;
  for (const auto& c : test::odd_files()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::make_odd_file(dir.path() / "cloud-config.json", c.kind));
    // The folder path is copied into the lambda, so a read that is still stuck when the test gives
    // up holds no reference to the test's locals.
    auto loaded = test::finished_read([folder = dir.path()] { return load_cloud_config(folder, {}); });
    ASSERT_TRUE(loaded) << "the read never returned";
    ASSERT_TRUE(std::holds_alternative<std::string>(*loaded));
    EXPECT_NE(std::get<std::string>(*loaded).find("cloud-config.json"), std::string::npos);
  }
}

TEST(ServiceEnvironment, TemporaryFolderLosesTrailingSeparators) {
  // Slashes and backslashes are both stripped, in any mix, until another character ends the path.
  // A lone "/" therefore becomes empty, while a missing variable gives "/tmp".
  EXPECT_EQ(service_temp_folder({{"TMPDIR", "/var/tmp//\\/"}}), "/var/tmp");
  EXPECT_EQ(service_temp_folder({{"TMPDIR", "/"}}), "");
  EXPECT_EQ(service_temp_folder({}), "/tmp");
  EXPECT_EQ(service_temp_folder({{"TMPDIR", "/t\xFF/"}}), "/t\xEF\xBF\xBD");
}

TEST(ServiceEnvironment, TokensAreFreshAnd64LowerHex) {
  const auto a = make_access_token();
  const auto b = make_access_token();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two version-4 UUIDs back to back: the version digit of each half is "4".
  EXPECT_EQ(a[12], '4');
  // Each UUID takes 32 digits without hyphens and has its version at index 12, so the second one
  // has it at 32 + 12 = 44.
  EXPECT_EQ(a[44], '4');
}

// No account and an empty account must give the same result: an empty user and the signed-out flag
// "1". Only an account with text is passed on as the user, with the flag at "0".
TEST(ServiceEnvironment, AccountDecidesUserAndSignedOut) {
  Shell shell;
  const EnvMap snapshot{{"VOCALITH_MODEL_BASE_URL", ""}, {"HOME", "/h\xFF"}};
  const CloudConfig cloud;
  const ServiceTelemetrySettings telemetry;
  const std::string token = "t";
  for (const auto& [account, user, signed_out] :
       std::vector<std::tuple<std::optional<std::string>, std::string, std::string>>{
           {std::nullopt, "", "1"}, {std::string(), "", "1"}, {std::string("u-1"), "u-1", "0"}}) {
    const auto env = build_service_environment({shell, snapshot, cloud, telemetry, account, token});
    EXPECT_EQ(env.at("VOCALITH_USER_ID"), user);
    EXPECT_EQ(env.at("VOCALITH_SIGNED_OUT"), signed_out);
    EXPECT_EQ(env.count("VOCALITH_MODEL_BASE_URL"), 0u);  // empty in the shell: not passed on
    EXPECT_EQ(env.at("HOME"), "");                         // not valid text
  }
}

}  // namespace
}  // namespace vh
