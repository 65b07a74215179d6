/*
 * Judges the head of one loopback HTTP request and builds the reply texts. A request is first held
 * to the full set of callback rules, which yields a code or an error reason. If one rule fails,
 * the target alone is looked at again to choose between the 400 and the 404 reply. The functions
 * keep no state between calls, and the parsing helpers return views into the head, so that text
 * must outlive them.
 */
#include "auth/callback_request.hpp"

#include <optional>
#include <vector>

#include "auth/oauth_link.hpp"
#include "backend/text_rules.hpp"
#include "core/ascii_text.hpp"

namespace vh {
namespace {

constexpr std::string_view kCallbackPath = "/auth/callback";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The result has at least one element, even for an empty head, so callers may take front()
// unchecked. "A\r\nB" gives "A" and "B"; a trailing CR LF adds an empty last line.
std::vector<std::string_view> split_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(head.substr(start));
      return lines;
    }
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
}

// The text after the first space up to the next space or the end of the line.
std::optional<std::string_view> request_target(std::string_view first_line) {
  const std::size_t space = first_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view rest = first_line.substr(space + 1);
  // Without a second space, find gives npos and substr keeps the rest of the line.
  return rest.substr(0, rest.find(' '));
}

bool is_visible_ascii(std::string_view s) {
  // Read as unsigned char so that bytes from 0x80 up compare as large values and fail the upper
  // bound.
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Nothing means that some rule failed, without saying which; the caller then picks the reply.
std::optional<CallbackJudgement> judge_valid(std::string_view head, std::uint16_t port, std::string_view nonce) {
  const auto lines = split_lines(head);
  const std::string_view first = lines.front();
  const std::size_t space = first.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view method = first.substr(0, space);
  const std::string_view target = *request_target(first);

  std::optional<std::string_view> host;
  // Starts after the request line and stops at the first Host header; later ones are not looked
  // at.
  for (std::size_t i = 1; i < lines.size() && !host; ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (equals_ignoring_ascii_case(trim(lines[i].substr(0, colon)), "host")) host = trim(lines[i].substr(colon + 1));
  }
  if (!host) return std::nullopt;

  auto callback = parse_url(oauth_callback_address(port));
  if (!callback) return std::nullopt;
  // A relative target such as "/auth/callback?code=x" takes its origin from the callback address;
  // an absolute one keeps its own and must pass the origin comparison below.
  auto url = parse_url(target, *callback);
  if (!url) return std::nullopt;

  if (method != "GET") return std::nullopt;
  // Compared as exact text, so "localhost" with the right port is refused too.
  if (*host != "127.0.0.1:" + std::to_string(port)) return std::nullopt;
  if (format_url_origin(*url) != format_url_origin(*callback)) return std::nullopt;
  if (url->path != kCallbackPath) return std::nullopt;
  if (!url->fragment.empty()) return std::nullopt;
  const auto nonces = query_values_by_key(url->query, "nonce");
  // A repeated nonce is refused even when both values match, so there is no question of which one
  // counts.
  if (nonces.size() != 1 || nonces[0] != nonce) return std::nullopt;

  const auto codes = query_values_by_key(url->query, "code");
  const auto errors = query_values_by_key(url->query, "error");
  if (!codes.empty()) {
    // A code excludes an error: "code=a&error=b" and "code=a&code=b" both fail.
    if (codes.size() != 1 || !errors.empty()) return std::nullopt;
    if (codes[0].empty() || codes[0].size() > kMaxCodeBytes || !is_visible_ascii(codes[0])) return std::nullopt;
    return OAuthCode{codes[0]};
  }
  if (errors.size() != 1) return std::nullopt;
  // The provider's own error text is not passed on.
  return OAuthError{errors[0] == "access_denied" ? "access_denied" : "oauth_failed"};
}

}  // namespace

std::string request_head_text(std::string_view held) {
  // Cut before decoding, so body bytes after the blank line never reach the judgement.
  const std::size_t end = held.find("\r\n\r\n");
  return utf8_lossy(end == std::string_view::npos ? held : held.substr(0, end));
}

CallbackJudgement judge_callback_request(std::string_view head, std::uint16_t port, std::string_view expected_nonce) {
  if (auto valid = judge_valid(head, port, expected_nonce)) return *valid;
  const std::string_view first = split_lines(head).front();
  if (auto target = request_target(first)) {
    auto callback = parse_url(oauth_callback_address(port));
    auto url = callback ? parse_url(*target, *callback) : std::nullopt;
    // The right origin and path with a failed rule, such as a POST or a wrong nonce, is a bad
    // callback; a request for "/favicon.ico" falls through to not found.
    if (url && format_url_origin(*url) == format_url_origin(*callback) && url->path == kCallbackPath)
      return CallbackReply::BadCallback;
  }
  return CallbackReply::NotFound;
}

// Callers pass headers without line ends. Content-Length counts the bytes of the body, not its
// characters, which matters for the accented Spanish page.
std::string loopback_response(std::string_view status, std::initializer_list<std::string_view> headers,
                              std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\n");
  for (std::string_view h : headers) out.append(h).append("\r\n");
  out.append("Cache-Control: no-store\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

std::string success_response(UiLanguage language) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>";
  page.append(kSignInDonePage.in(language)).append("</body></html>");
  return loopback_response("200 OK",
                           {"Content-Type: text/html; charset=utf-8", "Referrer-Policy: no-referrer",
                            "Content-Security-Policy: default-src 'none'"},
                           page);
}

std::string bad_callback_response() {
  return loopback_response("400 Bad Request", {"Content-Type: text/plain; charset=utf-8"}, "Invalid callback");
}
std::string not_found_response() {
  return loopback_response("404 Not Found", {"Content-Type: text/plain; charset=utf-8"}, "Not found");
}
std::string expired_response() {
  return loopback_response("410 Gone", {"Content-Type: text/plain; charset=utf-8"}, "Expired callback");
}

}  // namespace vh
