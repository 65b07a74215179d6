// Feeds arbitrary bytes to the sign-in listener's request judgement, as held
// from a connection, and checks what must hold whatever the bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/callback_request.hpp"

namespace {
constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view held(reinterpret_cast<const char*>(data), size);
  const std::string head = vh::request_head_text(held);
  const auto judgement = vh::judge_callback_request(head, 18788, kNonce);
  if (auto* code = std::get_if<vh::OAuthCode>(&judgement)) {
    // A code reaches the page only as 1 to 4,096 visible ASCII bytes, and only
    // from a GET that names the expected nonce.
    if (code->code.empty() || code->code.size() > vh::kMaxCodeBytes || !visible_ascii(code->code)) std::abort();
    if (!head.starts_with("GET ") || head.find(kNonce) == std::string::npos) std::abort();
  }
  if (auto* error = std::get_if<vh::OAuthError>(&judgement)) {
    if (error->reason != "access_denied" && error->reason != "oauth_failed") std::abort();
  }
  return 0;
}
