/*
 * Decides between Spanish and English from the stored preference and, when that leaves it open,
 * from the system's language tags. The tags come from an installable source guarded by a mutex.
 * Loading the preference never fails: whatever cannot be used becomes "system".
 */
#include "core/ui_language.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/file_reader.hpp"

#include "core/shell_state.hpp"

namespace vh {
namespace {

std::mutex source_mutex;
PreferredLanguagesSource& source() {
  static PreferredLanguagesSource s;
  return s;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void set_preferred_languages_source(PreferredLanguagesSource s) {
  std::lock_guard lock(source_mutex);
  source() = std::move(s);
}

std::vector<std::string> system_preferred_languages() {
  PreferredLanguagesSource s;
  {
    std::lock_guard lock(source_mutex);
    // Copied under the lock and called after it is released, so a slow source blocks nobody and
    // may itself install another one without a deadlock.
    s = source();
  }
  return s ? s() : std::vector<std::string>{};
}

UiLanguage choose_ui_language_from(std::string_view stored, const std::vector<std::string>& preferred) {
  if (stored == "es") return UiLanguage::Spanish;
  if (stored == "en") return UiLanguage::English;
  for (const auto& tag : preferred) {
    std::string_view primary(tag);
    // "en-US" and "en_US" both give "en"; a tag without a separator is used whole.
    primary = primary.substr(0, primary.find_first_of("-_"));
    // Other languages are passed over rather than ending the search: "fr", "es-MX", "en" gives
    // Spanish.
    if (primary.size() != 2) continue;
    if (equals_ascii_ci(primary, "en")) return UiLanguage::English;
    if (equals_ascii_ci(primary, "es")) return UiLanguage::Spanish;
  }
  return UiLanguage::English;
}

UiLanguage choose_ui_language(const Shell& shell) {
  auto preferred = system_preferred_languages();
  return choose_ui_language_from(shell.ui_language_value(), preferred);
}

bool is_ui_language_value(std::string_view value) { return value == "system" || value == "es" || value == "en"; }

std::string load_ui_language(const std::filesystem::path& data_dir) {
  // The program's own document: never read through a link. It holds one short JSON string.
  auto read = read_small_file(data_dir / "ui-language.json", kUiLanguageFileMaxBytes, LinkPolicy::NoFollow);
  // A missing, oversized or linked file ends here too.
  if (!read.text) return "system";
  // Strict: the exact JSON text, so a byte-order mark (which the JSON reader would skip) is not one.
  if (read.text->starts_with("\xEF\xBB\xBF")) return "system";
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // catches.
  auto value = nlohmann::json::parse(*read.text, nullptr, false);
  if (value.is_discarded() || !value.is_string()) return "system";
  const auto& text = value.get_ref<const std::string&>();
  return is_ui_language_value(text) ? text : "system";
}

// Nothing is escaped, so the value should be one that is_ui_language_value accepts; a quote or
// backslash would break the JSON.
std::string ui_language_file_content(std::string_view value) { return "\"" + std::string(value) + "\""; }

}  // namespace vh
