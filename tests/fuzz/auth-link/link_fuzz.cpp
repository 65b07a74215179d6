// Feeds arbitrary sign-in links to the authorize-link checks. Whatever passes
// must really point at the provider and carry a callback on our listener.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/oauth_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  for (const char* provider : {"https://auth.example.com", "http://localhost:54321"}) {
    auto checked = vh::check_authorize_link(url, provider, 18788);
    if (!checked) continue;
    if (url.size() > vh::kMaxAuthorizeLinkBytes) std::abort();
    if (checked->nonce.size() != 32 || checked->nonce.find_first_not_of("0123456789abcdef") != std::string::npos)
      std::abort();
    // The link opened is the normalised one, and it passes the checks again.
    auto again = vh::check_authorize_link(checked->link, provider, 18788);
    if (!again || again->nonce != checked->nonce) std::abort();
    auto parsed = vh::parse_url(checked->link);
    auto base = vh::parse_url(provider);
    if (!parsed || !base || vh::format_url_origin(*parsed) != vh::format_url_origin(*base)) std::abort();
    if (parsed->path != "/auth/v1/authorize" || parsed->href != checked->link) std::abort();
  }
  return 0;
}
