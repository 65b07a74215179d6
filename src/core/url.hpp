#pragma once
// URL parsing (libcurl's parser) and the WHATWG origin of a URL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets; empty for URLs without authority
  std::optional<std::uint16_t> port;  // explicit port, absent when it is the scheme's default
  std::string path;    // "/" at least for URLs with an authority
  std::string query;   // without "?"
  std::string fragment;  // without "#"
  std::string whole;   // the text as given
};

// Parses absolute URLs. URLs without an authority ("about:blank", "data:...",
// "blob:...") parse with an empty host.
std::optional<Url> parse_url(std::string_view text);

// The scheme's default port, or nothing for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// ASCII serialisation of the URL's origin: "scheme://host[:port]" for http,
// https, ws, wss and ftp; the inner URL's origin for blob; "null" otherwise.
std::string format_url_origin(const Url& url);

}  // namespace vh
