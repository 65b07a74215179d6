#include "windows/internal_url.hpp"

#include "core/url.hpp"
#include "platform/page_scheme.hpp"

namespace vh {

bool is_internal_url(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == platform::kPageScheme && parsed->host == "localhost";
}

}  // namespace vh
