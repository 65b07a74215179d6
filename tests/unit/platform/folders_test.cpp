/*
 * Checks how the preferred languages and the data and cache folders follow from environment
 * variables. ScopedEnv changes the environment of the whole process, so each case keeps one alive
 * while it asks the function under test, and the old values are back before the next case starts.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace vh::platform {
namespace {

// Sets the given variables (nullptr unsets) for one test and restores them after.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, const char*> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // An unset variable is kept as nullopt, apart from one set to an empty text, so the
      // destructor can unset it again. The text is copied because setenv may invalidate what
      // getenv returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(PreferredLanguages, ReadFromTheLocaleVariables) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    std::vector<std::string> expected;
  };
  // LANGUAGE is a list split at colons and comes first; the first one set of LC_ALL, LC_MESSAGES
  // and LANG follows. Whatever starts at a dot is cut off, and C or POSIX names no language, yet a
  // C in LC_ALL still hides the variables behind it.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "es_ES.UTF-8", {"es_ES"}},
      {nullptr, nullptr, nullptr, "de_DE.ISO-8859-1@euro", {"de_DE"}},
      {"fr:es_MX", nullptr, nullptr, "en_US.UTF-8", {"fr", "es_MX", "en_US"}},
      {nullptr, "C", "es_ES.UTF-8", "en_US.UTF-8", {}},
      {nullptr, nullptr, "es_AR.UTF-8", "en_US.UTF-8", {"es_AR"}},
      {"", "", "", "POSIX", {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}});
    EXPECT_EQ(preferred_languages_from_environment(), c.expected) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(UserFolders, FollowXdgVariablesThenHome) {
  {
    ScopedEnv env({{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}});
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/x/data"));
    EXPECT_EQ(user_cache_dir(), std::filesystem::path("/x/cache"));
  }
  {
    // A relative path counts as unset, so the folder falls back to HOME.
    ScopedEnv env({{"XDG_DATA_HOME", "relative/path"}, {"XDG_CACHE_HOME", nullptr}, {"HOME", "/home/u"}});
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/home/u/.local/share"));
    EXPECT_EQ(user_cache_dir(), std::filesystem::path("/home/u/.cache"));
  }
}

}  // namespace vh::platform
