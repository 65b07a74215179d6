/*
 * Accepts an address only when it parses and has both the page scheme and the host "localhost";
 * its path is not looked at.
 */
#include "windows/internal_url.hpp"

#include "core/url.hpp"
#include "platform/page_scheme.hpp"

namespace vh {

bool is_internal_url(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && is_internal_url(*parsed);
}

bool is_internal_url(const Url& url) { return url.scheme == platform::kPageScheme && url.host == "localhost"; }

}  // namespace vh
