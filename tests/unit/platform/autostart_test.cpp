/*
 * Drives Autostart over a temporary folder: enabling writes autostart/vocalith.desktop there,
 * disabling turns the state off again, and is_enabled judges by the entry on disk rather than by
 * what was called before. The expectations also fix how the program path is quoted.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"

namespace vh::platform {

TEST(Autostart, EnableWritesAnEntryThatRunsWithTheAutostartArgument) {
  test::TempDir dir;
  Autostart autostart(dir.path(), "/opt/Voca lith.app/Contents/MacOS/Vocalith", "vocalith");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_EQ(autostart.enable(), std::nullopt);
  EXPECT_TRUE(autostart.is_enabled());
  std::ifstream in(dir.path() / "autostart" / "vocalith.desktop");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("Exec=\"/opt/Voca lith.app/Contents/MacOS/Vocalith\" --autostart\n"), std::string::npos);
  ASSERT_EQ(autostart.disable(), std::nullopt);
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(Autostart, ExecQuotesTheCharactersTheFormatReserves) {
  test::TempDir dir;
  Autostart autostart(dir.path(), "/a\"b$c`d\\e%f", "vocalith");
  // Two layers of escaping add up: quoting puts a backslash before each reserved character, then
  // every backslash is doubled. So a quote ends up behind two backslashes, a backslash becomes
  // four, and a percent sign is doubled.
  EXPECT_NE(autostart.entry_content().find(R"(Exec="/a\\"b\\$c\\`d\\\\e%%f" --autostart)"), std::string::npos)
      << autostart.entry_content();
}

TEST(Autostart, HiddenEntryCountsAsOff) {
  test::TempDir dir;
  Autostart autostart(dir.path(), "/x", "vocalith");
  ASSERT_EQ(autostart.enable(), std::nullopt);
  // The file stays in place, so a check for its existence alone would still answer on.
  std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(Autostart, WhatIsNotASmallRegularEntryCountsAsOffAtOnce) {
  test::TempDir dir;
  Autostart autostart(dir.path(), "/x", "vocalith");
  std::filesystem::create_directories(autostart.entry_path().parent_path());
  for (const auto& c : test::odd_files()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::make_odd_file(autostart.entry_path(), c.kind));
    EXPECT_EQ(test::finished_read([autostart] { return autostart.is_enabled(); }), false) << "on, or never returned";
  }
}

}  // namespace vh::platform
