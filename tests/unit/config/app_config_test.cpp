#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace vh
