#pragma once
// Limits on the JSON that pages send. Building, copying, writing out or freeing
// a JSON value recurses once per level, so a message nested tens of thousands
// deep would overflow the stack: such a message is looked at without building
// anything and refused first.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Far beyond any message the pages send (a few kilobytes, a few levels).
inline constexpr std::size_t kMaxPageMessageBytes = 4u << 20;
inline constexpr std::size_t kMaxJsonDepth = 64;

// What a pass over a page message finds without building a value: whether it is
// one JSON object within the limits, and its top-level "key" and "cmd" strings.
struct MessageScan {
  bool is_object = false;    // one well-formed JSON object
  bool within_limits = false;  // no deeper than kMaxJsonDepth, no larger than kMaxPageMessageBytes
  std::optional<std::string> key;
  std::optional<std::string> cmd;
};
MessageScan scan_page_message(std::string_view body);

// True when the text, read as JSON, opens no more than `max_depth` arrays and
// objects inside one another. Text that is not JSON may pass; the parser then
// refuses it.
bool within_json_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace vh
