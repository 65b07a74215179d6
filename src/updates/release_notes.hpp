#pragma once
// Release notes of an offered version, turned into short Spanish and English
// lists of tagged items for the interface.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vh {

inline constexpr std::size_t kNoteTitleMax = 120;
inline constexpr std::size_t kNoteBodyMax = 240;
inline constexpr std::size_t kNotesPerLanguage = 12;

struct ReleaseNoteItem {
  std::string kind;  // "nuevo", "mejora" or "arreglo"
  std::string title;
  std::vector<std::string> body_lines;
};

// White-space runs become single spaces, then the first `max_chars` characters
// (code points, not bytes) are kept and the ends trimmed.
std::string normalize_note_text(std::string_view text, std::size_t max_chars);

// {"body", "kind", "title"}, keys in byte order.
nlohmann::json build_release_note_item(const ReleaseNoteItem& item);

// {"en": [...], "es": [...]}, or nothing when neither language has an item;
// a language without items borrows the other's list.
std::optional<nlohmann::json> parse_release_notes(std::string_view text);

}  // namespace vh
