/*
 * Checks, repairs, trims and splits UTF-8 text and reads small decimal numbers. The UTF-8
 * functions step through the text with decode_one, whose 0 means malformed, and each answers that
 * in its own way: validation fails, the lossy copy substitutes, trimming stops and word splitting
 * treats the byte as part of a word. The string views handed back point into the caller's text,
 * which must outlive them.
 */
#include "backend/text_rules.hpp"

namespace vh {
namespace {

// Decodes one scalar starting at text[i]; answers its length, or 0 when the
// bytes there are not a well-formed sequence.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length;
  char32_t value;
  // The smallest value that needs this length; anything below it is an overlong form. C0 AF, for
  // instance, decodes to 0x2F, under 0x80, and is refused.
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs; service output and JSON are mostly ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t n = decode_one(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    const std::size_t n = decode_one(bytes, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a broken sequence can yield several marks: E2 82 41 becomes
      // two U+FFFD and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the first byte of the last scalar.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c;
    // The scalar must fill the bytes up to `end` exactly; a malformed tail ends the trimming and
    // is kept.
    if (decode_one(text, start, c) != end - start || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::optional<std::string_view> nth_whitespace_word(std::string_view text, std::size_t index) {
  std::size_t i = 0;
  std::size_t word = 0;
  std::size_t word_start = std::string_view::npos;
  // One extra round at i == text.size() acts as a closing space, so a word that touches the end is
  // still found.
  while (i <= text.size()) {
    char32_t c = 0;
    std::size_t n = 1;
    bool space = true;  // the end of the text closes the last word
    if (i < text.size()) {
      n = decode_one(text, i, c);
      if (n == 0) {
        n = 1;
        space = false;
      } else {
        space = is_unicode_whitespace(c);
      }
    }
    if (space) {
      if (word_start != std::string_view::npos) {
        if (word == index) return text.substr(word_start, i - word_start);
        // Counted only when a word closes, so leading spaces and runs add nothing: in "  a  b",
        // index 1 is "b".
        ++word;
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += n;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_u16_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never passes 65535 * 10 + 9 and cannot wrap, however
    // long the text is.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace vh
