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

// Reads the calling view's page; main thread only. A view's address seldom
// changes between calls, so the last one is kept and parsed again only when
// its text differs.
class CallerPageReader {
 public:
  CallerPage read(const std::string& label);

 private:
  std::optional<CallerPage> last_;
};

}  // namespace vh
