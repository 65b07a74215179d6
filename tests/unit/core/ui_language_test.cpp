/*
 * Checks how the interface language is stored, loaded and chosen. Loading yields one of the words
 * en, es or system, with system standing in for whatever cannot be used; choosing then turns that
 * word and the system's preferred languages into a UiLanguage.
 */
#include "core/ui_language.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"

namespace vh {

TEST(ChooseUiLanguage, FollowsStoredThenSystemThenEnglish) {
  using L = UiLanguage;
  struct Case { const char* stored; std::vector<std::string> preferred; L expected; };
  // The preferred list is searched in order past languages that are not offered: de is skipped and
  // es_ES.UTF-8 gives Spanish. Case and the separator do not matter, but spa is not taken for es.
  // A stored en or es wins whatever the list says.
  const Case cases[] = {
      {"system", {"es-419", "en-US"}, L::Spanish},
      {"system", {"fr-FR", "EN_gb"}, L::English},
      {"system", {"zh-Hans", "spa"}, L::English},
      {"system", {}, L::English},
      {"system", {"ES"}, L::Spanish},
      {"system", {"de", "es_ES.UTF-8"}, L::Spanish},
      {"es", {"en-US"}, L::Spanish},
      {"en", {}, L::English},
      {"en", {"es"}, L::English},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_ui_language_from(c.stored, c.preferred), c.expected) << c.stored;
}

TEST(LoadUiLanguage, AcceptsOnlyTheThreeJsonStrings) {
  struct Case { const char* content; const char* expected; };
  // White space around the JSON string is allowed, but a second value or other text after it is
  // not. The bare word es and the upper-case ES fall back to system as well.
  const Case cases[] = {
      {"\"en\"", "en"},         {"\"es\"\n", "es"},      {"  \"system\" ", "system"}, {"\"de\"", "system"},
      {"es", "system"},         {"\"ES\"", "system"},    {"{\"language\":\"es\"}", "system"},
      {"\"es\" x", "system"},   {"", "system"},          {"\"es\"\"en\"", "system"},
      // A byte-order mark makes it something else than the exact JSON text.
      {"\xEF\xBB\xBF\"es\"", "system"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // The same file is emptied and rewritten for each case, and the temporary stream closes it at
    // the end of the statement, before the load.
    std::ofstream(dir.path() / "ui-language.json", std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(load_ui_language(dir.path()), c.expected) << c.content;
  }
  EXPECT_EQ(load_ui_language(dir.path() / "missing"), "system");
}

TEST(LoadUiLanguage, WhatIsNotASmallRegularFileReadsAsSystemAtOnce) {
  test::TempDir dir;
  const auto file = dir.path() / "ui-language.json";
  for (const auto& odd : test::odd_files()) {
    SCOPED_TRACE(odd.name);
    ASSERT_TRUE(test::make_odd_file(file, odd.kind));
    // Comparing the result with the word also fails when the read does not finish, as an empty
    // result is not equal to it.
    EXPECT_EQ(test::finished_read([folder = dir.path()] { return load_ui_language(folder); }), "system");
  }
  // The program's own file is not read through a link, even to a good value.
  std::filesystem::remove_all(file);
  std::ofstream(dir.path() / "elsewhere.json") << "\"es\"";
  // The link's target holds a valid value, so a reader that followed it would return es and the
  // test would notice.
  std::filesystem::create_symlink(dir.path() / "elsewhere.json", file);
  EXPECT_EQ(load_ui_language(dir.path()), "system");
}

TEST(UiLanguageFile, IsTheBareJsonString) {
  EXPECT_EQ(ui_language_file_content("es"), "\"es\"");
  EXPECT_EQ(ui_language_file_content("system"), "\"system\"");
}

}  // namespace vh
