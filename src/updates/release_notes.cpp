/*
 * Reads release notes line by line into tagged items for Spanish and English and returns them as
 * JSON. A heading chooses the language, a bullet with a known tag opens an item, and indented
 * lines after it become its body. Titles are normalized while parsing and bodies when the JSON is
 * built. Both steps rest on one UTF-8 decoder that moves forward even over broken bytes.
 */
#include "updates/release_notes.hpp"

#include <algorithm>

namespace vh {
namespace {

// Decodes one UTF-8 sequence at `at`; an invalid byte (overlong forms and
// surrogates included) counts as one character of its own, U+FFFD, so that a
// broken note never stops the parser.
std::size_t char_length(std::string_view s, std::size_t at, char32_t* out) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The leading bits give the length: 0xC3 starts two bytes, 0xE2 three. A continuation byte or
  // anything from 0xF8 up gives 0, an invalid start.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  *out = 0xfffd;
  // `at` must lie inside the text. The output already holds U+FFFD, so each early return of 1
  // reports one broken byte and the caller resumes at the next.
  if (n == 0 || at + n > s.size()) return 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto cont = static_cast<unsigned char>(s[at + i]);
    if ((cont >> 6) != 0x2) return 1;
    c = (c << 6) | (cont & 0x3f);
  }
  // Indexed by length, the least value that needs that many bytes. 0xC0 0xAF decodes to 0x2F,
  // below 0x80, and is refused as overlong.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 1;
  *out = c;
  return n;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::size_t skip_white_space(std::string_view s, std::size_t at = 0) {
  while (at < s.size()) {
    char32_t c;
    std::size_t n = char_length(s, at, &c);
    if (!is_white_space(c)) break;
    at += n;
  }
  return at;
}

bool starts_with_white_space(std::string_view s) { return !s.empty() && skip_white_space(s) > 0; }

std::string_view trim(std::string_view s) {
  s.remove_prefix(skip_white_space(s));
  // Trailing: walk forward remembering where the last non-space character ended.
  std::size_t end = 0, at = 0;
  while (at < s.size()) {
    char32_t c;
    std::size_t n = char_length(s, at, &c);
    at += n;
    if (!is_white_space(c)) end = at;
  }
  return s.substr(0, end);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Removes every "<...>"; a "<" with no ">" after it keeps the rest as it is.
std::string strip_markup(std::string_view line) {
  // Markup is matched by the brackets alone: "a <b>x</b> < c" becomes "a x < c", but "1 < 2 > 0"
  // loses its middle.
  std::string out;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto open = line.find('<', at);
    if (open == std::string_view::npos) break;
    const auto close = line.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(line.substr(at, open - at));
    at = close + 1;
  }
  out.append(line.substr(at));
  return out;
}

// Expects the tag already trimmed and in lower case. The words of either language lead to the same
// Spanish kind, and the parser drops an item whose tag gives nothing.
std::optional<std::string> kind_for_tag(const std::string& tag) {
  if (tag == "nuevo" || tag == "new") return "nuevo";
  if (tag == "mejora" || tag == "improved") return "mejora";
  if (tag == "arreglo" || tag == "fixed") return "arreglo";
  return std::nullopt;
}

nlohmann::json item_list(const std::vector<ReleaseNoteItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) list.push_back(build_release_note_item(item));
  return list;
}

}  // namespace

// First joins the words with single spaces, then cuts. "  a \n b " becomes "a b"; with a limit of
// 2 the cut leaves "a " and the final trim "a".
std::string normalize_note_text(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::size_t at = 0;
  while (true) {
    at = skip_white_space(text, at);
    if (at >= text.size()) break;
    std::size_t end = at;
    while (end < text.size()) {
      char32_t c;
      std::size_t n = char_length(text, end, &c);
      if (is_white_space(c)) break;
      end += n;
    }
    if (!joined.empty()) joined.push_back(' ');
    // Valid sequences are copied; a broken byte becomes U+FFFD, so the notes are always UTF-8.
    for (std::size_t i = at; i < end;) {
      char32_t c;
      const std::size_t n = char_length(text, i, &c);
      // A real U+FFFD in the text is three bytes long and is copied as it stands; length 1 marks a
      // broken byte.
      if (c == 0xfffd && n == 1)
        joined.append("\xEF\xBF\xBD");
      else
        joined.append(text.substr(i, n));
      i += n;
    }
    at = end;
  }
  std::size_t cut = 0, count = 0;
  while (cut < joined.size() && count < max_chars) {
    char32_t c;
    cut += char_length(joined, cut, &c);
    ++count;
  }
  return std::string(trim(std::string_view(joined).substr(0, cut)));
}

nlohmann::json build_release_note_item(const ReleaseNoteItem& item) {
  std::string body;
  for (const auto& line : item.body_lines) {
    // Comparing addresses finds the first line, which gets no space before it. Indentation kept in
    // the lines disappears in the normalization.
    if (&line != &item.body_lines.front()) body.push_back(' ');
    body.append(line);
  }
  return {{"body", normalize_note_text(body, kNoteBodyMax)}, {"kind", item.kind}, {"title", item.title}};
}

std::optional<nlohmann::json> parse_release_notes(std::string_view text) {
  enum class Section { None, Spanish, English };
  std::vector<ReleaseNoteItem> spanish, english;
  Section section = Section::None;
  // True only while the last item of the current section accepts body lines, which also guarantees
  // that back() below has an item to return.
  bool item_open = false;
  auto current = [&]() -> std::vector<ReleaseNoteItem>* {
    return section == Section::Spanish ? &spanish : section == Section::English ? &english : nullptr;
  };

  std::size_t start = 0;
  // `start` may equal the size, for an empty text or after a final newline; that gives one empty
  // line, which is skipped. The last line sets it to size + 1, which ends the loop.
  while (start <= text.size()) {
    auto newline = text.find('\n', start);
    std::string_view raw = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (newline != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    start = newline == std::string_view::npos ? text.size() + 1 : newline + 1;

    const std::string line = strip_markup(raw);
    std::string_view rest = line;
    rest.remove_prefix(skip_white_space(rest));
    // A blank line, or one holding nothing but markup, leaves the item open, so its body can go on
    // afterwards.
    if (rest.empty()) continue;

    if (rest.front() == '#') {
      // For a line of "#" alone the search finds nothing, and min turns that into the full length,
      // leaving an empty heading.
      rest.remove_prefix(std::min(rest.find_first_not_of('#'), rest.size()));
      const std::string heading = ascii_lower(trim(rest));
      // Any other heading leaves no current section, so the bullets under it are dropped.
      section = heading == "es" ? Section::Spanish : heading == "en" ? Section::English : Section::None;
      item_open = false;
      continue;
    }

    // The white space after the mark tells a bullet from text such as "**bold**". Indented bullets
    // count as well, as `rest` has lost its indentation.
    if ((rest.front() == '*' || rest.front() == '-') && starts_with_white_space(rest.substr(1))) {
      std::string_view after = rest.substr(1);
      after.remove_prefix(skip_white_space(after));
      const auto close = after.find(']');
      std::optional<std::string> kind;
      // In "[New] Faster start" the bracket closes at index 4, so three characters from index 1
      // are the tag.
      if (!after.empty() && after.front() == '[' && close != std::string_view::npos)
        kind = kind_for_tag(ascii_lower(trim(after.substr(1, close - 1))));
      // Closed before the item is judged, so that the body lines of a rejected bullet do not end
      // up in the item before it.
      item_open = false;
      if (!kind) continue;
      std::string title = normalize_note_text(after.substr(close + 1), kNoteTitleMax);
      auto* list = current();
      if (list && !title.empty() && list->size() < kNotesPerLanguage) {
        list->push_back({*kind, std::move(title), {}});
        item_open = true;
      }
      continue;
    }

    // Tests `line` rather than `rest`, because the indentation is what marks a body line;
    // unindented text closes the item.
    if (current() && item_open && starts_with_white_space(line)) {
      current()->back().body_lines.push_back(line);
    } else {
      item_open = false;
    }
  }

  if (spanish.empty() && english.empty()) return std::nullopt;
  return nlohmann::json{{"en", item_list(english.empty() ? spanish : english)},
                        {"es", item_list(spanish.empty() ? english : spanish)}};
}

}  // namespace vh
