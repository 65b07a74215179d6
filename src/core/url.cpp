#include "core/url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <vector>

#include "core/ascii_text.hpp"

namespace vh {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (char c : s)
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

// file URLs are special too, but are refused before this matters.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Bytes no reading agrees on: white space and controls (which browsers strip
// or drop silently), DEL, backslashes (a slash to some readers, not to
// others) and anything outside ASCII (host names would need IDNA).
bool has_refused_byte(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || c == '\\') return true;
  }
  return false;
}

// The standard's percent-encode sets, less what has_refused_byte already
// keeps out.
enum class EncodeSet { Path, Query, SpecialQuery, Fragment };

bool escaped_in(char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::Fragment:
      return c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
  }
  return false;
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!escaped_in(c, set)) {
      out.push_back(c);
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

// Four plain decimal numbers of 0 to 255; the shorthand, octal and hex forms
// that browsers also take are refused.
std::optional<std::string> parse_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return std::string(host);
}

// Hex pieces and colons only: no embedded IPv4 part and no zone.
std::optional<std::string> parse_ipv6(std::string_view inside) {
  if (inside.empty()) return std::nullopt;
  for (char c : inside)
    if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':')) return std::nullopt;
  in6_addr address{};
  if (::inet_pton(AF_INET6, std::string(inside).c_str(), &address) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (address.s6_addr[2 * i] << 8) | address.s6_addr[2 * i + 1];
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xf]);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> parse_domain(std::string_view text) {
  for (char c : text)
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_')) return std::nullopt;
  const std::string host = lower(text);
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    last = std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Empty labels and punycode are read differently by IDNA's variants.
    if (last.empty() || last.starts_with("xn--")) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A host that ends in a number is an IPv4 address to a browser.
  if (is_digit(last[0])) return parse_ipv4(host);
  return host;
}

// Hosts of other schemes keep their case, as the standard reads them.
std::optional<std::string> parse_opaque_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~')) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> parse_host(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::nullopt;
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  return special ? parse_domain(text) : parse_opaque_host(text);
}

// Host and port from the text between "//" and the path.
bool read_authority(std::string_view authority, Url& url) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  const std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (host_end != std::string_view::npos) {
    const std::size_t colon = authority.starts_with('[') ? host_end + 1 : host_end;
    host_text = authority.substr(0, colon);
    if (colon < authority.size()) {
      if (authority[colon] != ':') return false;
      port_text = authority.substr(colon + 1);
    }
  }
  auto host = parse_host(host_text, is_special(url.scheme));
  if (!host) return false;
  url.host = std::move(*host);
  url.port.reset();
  if (!port_text) return true;
  if (port_text->empty()) return false;
  unsigned value = 0;
  for (char c : *port_text) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

using Segments = std::vector<std::string>;

// Adds the segments of `text` (a path without its leading "/"), resolving
// dot segments as the standard does.
bool append_segments(Segments& segments, std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = text.substr(start, last ? std::string_view::npos : slash - start);
    // "^" joined the path's escapes late; readers of either age must agree.
    if (segment.find('^') != std::string_view::npos) return false;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) return true;
    start = slash + 1;
  }
}

Segments split_path(std::string_view path) {
  Segments segments;
  if (!path.starts_with('/')) return segments;
  for (std::size_t start = 1;;) {
    const std::size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

std::string join_path(const Segments& segments) {
  std::string out;
  for (const auto& s : segments) out.append("/").append(s);
  return out;
}

// No part before the query holds an unescaped "?", and the fragment comes last.
bool has_query(const Url& url) {
  const std::size_t hash = url.href.find('#');
  return url.href.find('?') < hash;
}

// The URL text split at the first "#" and then at the first "?" before it.
struct Pieces {
  std::string_view rest;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Pieces split_pieces(std::string_view text) {
  Pieces p;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    p.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    p.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  p.rest = text;
  return p;
}

// "//authority/path": false when the authority or the path is refused.
bool read_authority_and_path(std::string_view rest, Url& url) {
  rest.remove_prefix(2);
  // More slashes mean nothing to a browser on a special scheme, and a host to others.
  if (rest.starts_with('/')) return false;
  const std::size_t slash = rest.find('/');
  if (!read_authority(rest.substr(0, slash), url)) return false;
  Segments segments;
  if (slash != std::string_view::npos) {
    if (!append_segments(segments, rest.substr(slash + 1))) return false;
  } else if (is_special(url.scheme)) {
    segments.emplace_back();
  }
  url.path = join_path(segments);
  return true;
}

std::optional<Url> finish(Url url, const Pieces& p, bool keep_query) {
  const EncodeSet query_set = is_special(url.scheme) ? EncodeSet::SpecialQuery : EncodeSet::Query;
  if (p.query) url.query = encode(*p.query, query_set);
  if (p.fragment) url.fragment = encode(*p.fragment, EncodeSet::Fragment);
  // A path that would read back as an authority ("//x" without a host).
  if (url.host.empty() && url.path.starts_with("//")) return std::nullopt;
  url.href = url.scheme + ":";
  if (!url.host.empty()) {
    url.href += "//" + url.host;
    if (url.port) url.href += ":" + std::to_string(*url.port);
  }
  url.href += url.path;
  if (p.query || keep_query) url.href += "?" + url.query;
  if (p.fragment) url.href += "#" + url.fragment;
  return url;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view text) {
  if (has_refused_byte(text)) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme == "file") return std::nullopt;
  const Pieces p = split_pieces(text.substr(colon + 1));

  if (p.rest.starts_with("//")) {
    if (!read_authority_and_path(p.rest, url)) return std::nullopt;
  } else if (is_special(url.scheme)) {
    return std::nullopt;  // "https:host" or "https:/host": a browser still finds a host there
  } else if (p.rest.starts_with('/')) {
    Segments segments;
    if (!append_segments(segments, p.rest.substr(1))) return std::nullopt;
    url.path = join_path(segments);
  } else {
    url.path = std::string(p.rest);  // an opaque path: about:blank, data:..., blob:...
  }
  return finish(std::move(url), p, false);
}

std::optional<Url> parse_url(std::string_view text, const Url& base) {
  if (has_refused_byte(text)) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && valid_scheme(text.substr(0, colon))) return parse_url(text);
  // Only a base with a host gives a relative text something to stand on.
  if (base.host.empty()) return std::nullopt;

  Url url;
  url.scheme = base.scheme;
  url.host = base.host;
  url.port = base.port;
  const Pieces p = split_pieces(text);
  bool keep_query = false;
  if (p.rest.starts_with("//")) {
    if (!read_authority_and_path(p.rest, url)) return std::nullopt;
  } else if (p.rest.starts_with('/')) {
    Segments segments;
    if (!append_segments(segments, p.rest.substr(1))) return std::nullopt;
    url.path = join_path(segments);
  } else if (p.rest.empty()) {
    url.path = base.path;
    if (!p.query) {
      url.query = base.query;
      keep_query = has_query(base);
    }
  } else {
    Segments segments = split_path(base.path);
    if (!segments.empty()) segments.pop_back();
    if (!append_segments(segments, p.rest)) return std::nullopt;
    url.path = join_path(segments);
  }
  return finish(std::move(url), p, keep_query);
}

std::string format_url_origin(const Url& url) {
  if (url.scheme == "blob") {
    auto inner = parse_url(url.path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return format_url_origin(*inner);
    return "null";
  }
  if (!is_special(url.scheme) || url.host.empty()) return "null";
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

}  // namespace vh
