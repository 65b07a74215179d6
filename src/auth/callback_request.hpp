#pragma once
// What the sign-in listener makes of one request head, and the replies it sends.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/localized_text.hpp"

namespace vh {

inline constexpr std::size_t kMaxCodeBytes = 4096;

inline constexpr LocalizedText kSignInDonePage{"Ya puedes volver a Vocalith y cerrar esta pestaña.",
                                               "You can return to Vocalith and close this tab."};

struct OAuthCode {
  std::string code;
};
struct OAuthError {
  std::string reason;  // "access_denied", "oauth_failed", "timeout", "listener_failed"
};

// A valid callback and its outcome; otherwise which reply it earns.
enum class CallbackReply { BadCallback, NotFound };
using CallbackJudgement = std::variant<OAuthCode, OAuthError, CallbackReply>;

// The head is the bytes up to the first CR LF CR LF (all of them without one);
// it is read as UTF-8 with invalid sequences replaced.
std::string request_head_text(std::string_view held);

CallbackJudgement judge_callback_request(std::string_view head, std::uint16_t port, std::string_view expected_nonce);

// The whole reply: status line, own headers, Cache-Control, Content-Length,
// Connection, blank line, body.
std::string loopback_response(std::string_view status, std::initializer_list<std::string_view> headers,
                              std::string_view body);
std::string success_response(UiLanguage language);
std::string bad_callback_response();
std::string not_found_response();
std::string expired_response();

}  // namespace vh
