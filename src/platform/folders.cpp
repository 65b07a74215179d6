/*
 * Works out the user's folders, the program's own location and the preferred languages from the
 * environment and the system. The folder lookups answer nullopt when no source gives a path, and
 * nothing is created on disk. Results are computed on each call, so a changed environment variable
 * shows up in the next one.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vh::platform {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  // The user database stands in when HOME is unset or empty. The path copies the text, since
  // getpwuid's record may be overwritten by a later call.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// XDG variables count only when they hold an absolute path.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::string strip_codeset_and_modifier(std::string tag) {
  // Cuts at whichever of the two signs comes first. With neither present, find_first_of gives npos
  // and the whole tag stays.
  tag = tag.substr(0, tag.find_first_of(".@"));
  return tag;
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // On Linux this link points to the running binary, whatever name or folder it was started from.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> resource_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  // Two steps up, then down: /opt/app/bin/prog gives /opt/app/Resources.
  auto dir = exe->parent_path().parent_path() / "Resources";
  std::error_code ec;
  // With the error code passed, a folder that cannot be examined counts as absent instead of
  // throwing.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::vector<std::string> preferred_languages_from_environment() {
  std::vector<std::string> tags;
  auto add = [&](std::string tag) {
    // Stripping comes before the comparison, so "C.UTF-8" is dropped just like "C".
    tag = strip_codeset_and_modifier(std::move(tag));
    if (!tag.empty() && tag != "C" && tag != "POSIX") tags.push_back(std::move(tag));
  };
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string list(language);
    size_t start = 0;
    // The bound includes size() so that a trailing colon yields one last empty piece, which add
    // drops. "de:en_US.UTF-8" gives "de" and then "en_US".
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      add(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) {
      add(value);
      // Only the first variable that is set counts, even if its value is "C", as in the locale
      // lookup order. Its tag follows those from LANGUAGE and may repeat one of them.
      break;
    }
  }
  return tags;
}

}  // namespace vh::platform
