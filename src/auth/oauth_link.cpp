/*
 * Builds the loopback callback address and decides whether a provider's authorize link is
 * acceptable. The link, the provider base and the expected callback are parsed first; the link's
 * query is then split and form-decoded, and the redirect_to value found in it is parsed as a URL
 * of its own and held to the callback's origin and path and to a single nonce. No state is kept
 * between calls, and a failed check gives nullopt without telling which one it was.
 */
#include "auth/oauth_link.hpp"

#include "core/url.hpp"

namespace vh {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" to space and %XX escapes decoded; a "%" without two hex digits stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A"; a "%4" at the end of the text is too short
      // and is copied as it stands.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits on "&" and the first "=" before decoding, so an escaped %26 or %3D stays inside its key
// or value. "a=b=c" gives the value "b=c", and "a" alone gives an empty value.
template <class F>
void for_each_pair(std::string_view query, F&& visit) {
  std::size_t start = 0;
  // start may equal the size after a trailing "&"; that last piece is empty and is skipped, and
  // start then passes the size and ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string key = form_decode(piece.substr(0, eq));
      const std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      visit(key, value);
    }
    start = end + 1;
  }
}

// Exactly 32 characters; upper-case hex is refused although form_decode accepts it in escapes.
bool is_lower_hex_nonce(std::string_view nonce) {
  if (nonce.size() != 32) return false;
  for (char c : nonce)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

std::string oauth_callback_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
}

// Duplicates are kept, which lets check_authorize_link count them and refuse a repeated key.
std::vector<std::string> query_values_by_key(std::string_view query, std::string_view key) {
  std::vector<std::string> values;
  for_each_pair(query, [&](const std::string& k, const std::string& v) {
    if (k == key) values.push_back(v);
  });
  return values;
}

bool has_only_nonce_keys(std::string_view query) {
  bool only = true;
  for_each_pair(query, [&](const std::string& k, const std::string&) { only = only && k == "nonce"; });
  return only;
}

std::optional<AuthorizeLink> check_authorize_link(std::string_view url, std::string_view provider_base,
                                                  std::uint16_t callback_port) {
  const std::string callback_address = oauth_callback_address(callback_port);
  if (url.size() > kMaxAuthorizeLinkBytes) return std::nullopt;
  auto link = parse_url(url);
  if (!link) return std::nullopt;
  auto base = parse_url(provider_base);
  if (!base) return std::nullopt;
  auto callback = parse_url(callback_address);
  if (!callback) return std::nullopt;

  const auto redirects = query_values_by_key(link->query, "redirect_to");
  if (redirects.empty()) return std::nullopt;
  auto redirect = parse_url(redirects.front());
  if (!redirect) return std::nullopt;

  const std::string& scheme = base->scheme;
  // The scheme is tested on the base alone; the origin comparison on the next line ties the link
  // to it. Plain http passes only for a loopback provider.
  if (!(scheme == "https" || (scheme == "http" && is_loopback_host(base->host)))) return std::nullopt;
  if (format_url_origin(*link) != format_url_origin(*base)) return std::nullopt;
  if (link->path != "/auth/v1/authorize") return std::nullopt;
  // No user name or password: the reader refuses every URL that carries them.
  if (!link->fragment.empty()) return std::nullopt;
  const auto providers = query_values_by_key(link->query, "provider");
  if (providers.size() != 1 || (providers[0] != "google" && providers[0] != "apple")) return std::nullopt;
  // Only the first redirect_to was parsed above, so a second one must end the check here.
  if (redirects.size() != 1) return std::nullopt;

  if (format_url_origin(*redirect) != format_url_origin(*callback)) return std::nullopt;
  if (redirect->path != "/auth/callback") return std::nullopt;
  if (!redirect->fragment.empty()) return std::nullopt;
  // An empty query passes this line and is refused by the nonce count below.
  if (!has_only_nonce_keys(redirect->query)) return std::nullopt;
  const auto nonces = query_values_by_key(redirect->query, "nonce");
  if (nonces.size() != 1) return std::nullopt;
  if (!is_lower_hex_nonce(nonces[0])) return std::nullopt;

  // Returns the parser's serialised form, not the caller's text, so the link handed out comes from
  // the same parse that was checked.
  return AuthorizeLink{link->href, nonces[0]};
}

}  // namespace vh
