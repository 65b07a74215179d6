#pragma once
// Small text checks shared by the telemetry readers and builders.
#include <string_view>

namespace vh::telemetry_detail {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Every character is "a" to "z" or "_" (true for the empty text).
bool is_lower_snake(std::string_view text);

}  // namespace vh::telemetry_detail
