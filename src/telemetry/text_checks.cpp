/*
 * Checks text byte by byte, without decoding or copying it, and answers at the first byte that
 * breaks the rule.
 */
#include "telemetry/text_checks.hpp"

namespace vh::telemetry_detail {

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    // Only the first continuation byte can have a narrower range: raised after E0 and F0 to
    // exclude overlong forms, lowered after ED to exclude surrogates and after F4 to stop at
    // U+10FFFF.
    unsigned lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    // The lead byte counts in n - i: E2 82 at the end leaves 2 with extra 2, so the sequence is
    // cut short.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      const unsigned lo = k == 1 ? lower : 0x80, hi = k == 1 ? upper : 0xBF;
      if (d < lo || d > hi) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool is_lower_snake(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

}  // namespace vh::telemetry_detail
