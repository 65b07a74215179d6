#include "config/app_config.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include <fstream>

#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"

namespace vh {

TEST(AppContext, HoldsTheStagingRecord) {
  auto context = generated_context({"updates.example.test", "KEY"});
  EXPECT_EQ(context.config.identifier, "org.vocalith.desktop.staging");
  EXPECT_EQ(context.config.product_name, "Vocalith Staging");
  EXPECT_EQ(context.package.version.to_string(), "0.3.3-staging.25");
  EXPECT_TRUE(context.package.version.is_prerelease());
  EXPECT_EQ(context.package.package_name, "vocalith");
  EXPECT_TRUE(context.config.windows.empty());
  EXPECT_FALSE(context.config.content_security_policy);
  auto updater = context.config.plugin_settings("updater");
  EXPECT_EQ(updater.dump(),
            R"({"endpoints":["https://updates.example.test/staging/latest.json"],"pubkey":"KEY","windows":{"installMode":"quiet"}})");
  EXPECT_TRUE(context.config.plugin_settings("autostart").is_null());
  EXPECT_EQ(context.access.sets.size(), 15u);
}

TEST(AppContext, StagingIsTheWholeIdentifier) {
  EXPECT_TRUE(is_staging_identifier("org.vocalith.desktop.staging"));
  for (const char* other : {"org.vocalith.desktop", "org.vocalith.desktop.staging ", "ORG.vocalith.desktop.staging", ""})
    EXPECT_FALSE(is_staging_identifier(other)) << other;
}

TEST(DefaultWindowIcon, IsThirtyTwoSquareWithTransparentCorners) {
  const auto& icon = default_window_icon();
  EXPECT_EQ(icon.size(), 4096u);
  auto alpha = [&](int x, int y) { return icon[static_cast<size_t>((y * 32 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

TEST(UpdaterSettings, FileThenEnvironment) {
  test::TempDir dir;
  std::ofstream(dir.path() / "updater-config.json") << R"({"host":"feed.example.test","pubkey":"PK"})";
  ::unsetenv("VOCALITH_UPDATE_HOST");
  ::unsetenv("VOCALITH_UPDATE_PUBKEY");
  auto s = load_updater_settings(dir.path());
  EXPECT_EQ(s.host, "feed.example.test");
  EXPECT_EQ(s.pubkey, "PK");
  ::setenv("VOCALITH_UPDATE_HOST", "other.example.test", 1);
  ::setenv("VOCALITH_UPDATE_PUBKEY", "", 1);
  s = load_updater_settings(dir.path());
  EXPECT_EQ(s.host, "other.example.test");
  EXPECT_EQ(s.pubkey, "PK");
  ::unsetenv("VOCALITH_UPDATE_HOST");
  ::unsetenv("VOCALITH_UPDATE_PUBKEY");
  EXPECT_EQ(load_updater_settings(std::nullopt).host, "");
}

TEST(UpdaterSettings, UnreadableFileMeansNoUpdates) {
  ::unsetenv("VOCALITH_UPDATE_HOST");
  ::unsetenv("VOCALITH_UPDATE_PUBKEY");
  const auto file = [](const test::TempDir& dir) { return dir.path() / "updater-config.json"; };
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"named pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"too large", [](const auto& p) {
         std::ofstream(p).flush();
         std::filesystem::resize_file(p, 100u << 20);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    make(file(dir));
    const auto s = test::finished_read([folder = dir.path()] { return load_updater_settings(folder); });
    ASSERT_TRUE(s) << "the read never returned";
    EXPECT_EQ(s->host, "");
    EXPECT_EQ(s->pubkey, "");
    // The context is still built: an updater setting never ends the program.
    EXPECT_NO_THROW(generated_context(*s));
  }
}

TEST(UpdaterSettings, HostIsAHostNameWithAnOptionalPortOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"feed.example.test", true},
      {"feed.example.test:8443", true},
      {"localhost", true},
      {"a-b.example", true},
      {"", false},
      {"evil.example/path?x=", false},
      {"user@evil.example", false},
      {"evil.example#", false},
      {"feed.example.test:", false},
      {"feed.example.test:0", false},
      {"feed.example.test:65536", false},
      {"feed.example.test:80:80", false},
      {"-feed.example", false},
      {"feed-.example", false},
      {"feed..example", false},
      {"[::1]", false},
      {"feed example", false},
  };
  test::TempDir dir;
  std::ofstream(dir.path() / "updater-config.json") << R"({"host":"feed.example.test","pubkey":"PK"})";
  for (const auto& [host, accepted] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_update_host(host), accepted);
    if (host.empty()) continue;
    ::setenv("VOCALITH_UPDATE_HOST", host.c_str(), 1);
    const auto s = load_updater_settings(dir.path());
    EXPECT_EQ(s.host, accepted ? host : "");
    EXPECT_EQ(s.pubkey, accepted ? "PK" : "");
  }
  ::unsetenv("VOCALITH_UPDATE_HOST");
}

}  // namespace vh
