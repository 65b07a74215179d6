#pragma once
// Small text rules shared by the output reader and the HTTP client: strict UTF-8,
// Unicode white space and unsigned 16-bit decimal numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, as a lossy path-to-text conversion does.
std::string utf8_lossy(std::string_view bytes);

// The text with trailing Unicode white space (the White_Space property) removed.
// Expects valid UTF-8.
std::string_view trim_unicode_whitespace_end(std::string_view text);

// The index-th word (from 0) of the text split at runs of Unicode white space.
std::optional<std::string_view> nth_whitespace_word(std::string_view text, std::size_t index);

// "+"? digits+ with a value of at most 65535; leading zeros allowed, nothing else.
std::optional<std::uint16_t> parse_u16_decimal(std::string_view text);

}  // namespace vh
