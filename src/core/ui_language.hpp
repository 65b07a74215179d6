#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/localized_text.hpp"

namespace vh {

struct Shell;

// The system's preferred language tags, in order. Installed once at start by
// the platform layer; tests install their own. Without one the list is empty.
using PreferredLanguagesSource = std::function<std::vector<std::string>()>;
void set_preferred_languages_source(PreferredLanguagesSource source);
std::vector<std::string> system_preferred_languages();

// The rule: a stored "es"/"en" wins; with "system" the first preferred tag whose
// primary subtag is exactly "en" or "es" (ASCII case ignored) decides; else English.
UiLanguage choose_ui_language_from(std::string_view stored, const std::vector<std::string>& preferred);
UiLanguage choose_ui_language(const Shell& shell);
inline std::string_view localized(const Shell& shell, LocalizedText text) { return text.in(choose_ui_language(shell)); }

// True for the three values the preference may hold: "system", "es", "en".
bool is_ui_language_value(std::string_view value);

// The stored preference in <data_dir>/ui-language.json, "system" for anything else.
// The file holds at most eight bytes; a larger one is read as unreadable.
inline constexpr std::size_t kUiLanguageFileMaxBytes = 4096;
std::string load_ui_language(const std::filesystem::path& data_dir);

// The file content for a preference: the JSON string, no line break.
std::string ui_language_file_content(std::string_view value);

}  // namespace vh
