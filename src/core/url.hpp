#pragma once
// The one URL reader of the shell. It reads a URL as a browser does (the
// WHATWG URL Standard), and refuses the forms where two readers are known to
// disagree, so that whatever it accepts means the same host, port and path to
// the shell and to the browser that later opens or sends it.
//
// Refused on top of what the standard refuses: white space and control
// characters anywhere, backslashes, "^" in a path, invalid UTF-8, user
// information ("@" in the authority), special schemes written without "//" or
// with more slashes, hosts with percent escapes or any character outside
// letters, digits, "-", "." and "_", empty host labels (a trailing dot
// included), punycode labels, IPv4 written other than as four plain decimal
// numbers, IPv6 with an embedded IPv4 part or a zone, an empty port, and file
// URLs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // serialised: lower-case domain, dotted IPv4, [IPv6]; empty for URLs without one
  std::optional<std::uint16_t> port;  // explicit port, absent when it is the scheme's default
  std::string path;      // serialised; "/" at least for http(s), ws(s) and ftp; an opaque path whole
  std::string query;     // without "?"
  std::string fragment;  // without "#"
  std::string href;      // the whole URL serialised, as a browser would write it back
};

// Reads an absolute URL. URLs without an authority ("about:blank",
// "data:...", "blob:...") parse with an empty host.
std::optional<Url> parse_url(std::string_view text);
// Reads `text` relative to `base` (an absolute text is read on its own).
std::optional<Url> parse_url(std::string_view text, const Url& base);

// The scheme's default port, or nothing for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// ASCII serialisation of the URL's origin: "scheme://host[:port]" for http,
// https, ws, wss and ftp; the inner URL's origin for blob; "null" otherwise.
std::string format_url_origin(const Url& url);

}  // namespace vh
