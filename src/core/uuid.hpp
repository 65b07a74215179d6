#pragma once
#include <string>
#include <string_view>

namespace vh {

// A random version-4 UUID in its 36-character hyphenated lower-case form.
std::string new_uuid_v4();

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits (any case) joined by "-".
bool is_uuid_text(std::string_view text);

}  // namespace vh
