#pragma once
// What a calling web view shows, read once on the main thread when its call is
// taken and parsed once: the access check and a synchronous command's guard,
// which run in that same main-loop turn, both decide from it.
#include <optional>
#include <string>

#include "core/url.hpp"

namespace vh {

struct CallerPage {
  std::string url;            // as read; "" when it could not be read
  std::optional<Url> parsed;  // nothing when unreadable or not a URL
};

// Main thread only.
CallerPage read_caller_page(const std::string& label);

}  // namespace vh
