#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vh::platform {

// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();
// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> user_cache_dir();
// The running executable's own path.
std::optional<std::filesystem::path> executable_path();
// The bundle's resources: <executable folder>/../Resources.
std::optional<std::filesystem::path> resource_dir();

// Preferred language tags from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, with
// codeset and modifier dropped ("es_ES.UTF-8@euro" -> "es_ES"); "C" and
// "POSIX" name no language.
std::vector<std::string> preferred_languages_from_environment();

}  // namespace vh::platform
