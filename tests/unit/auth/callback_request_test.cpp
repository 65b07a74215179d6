#include "auth/callback_request.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

const std::string kNonce = "0123456789abcdef0123456789abcdef";

std::string get(const std::string& target, const std::string& host = "127.0.0.1:18788",
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nUser-Agent: t\r\nHost: " + host + "\r\nAccept: */*";
}

std::string describe(const CallbackJudgement& j) {
  if (auto* c = std::get_if<OAuthCode>(&j)) return "code " + c->code;
  if (auto* e = std::get_if<OAuthError>(&j)) return "error " + e->reason;
  return std::get<CallbackReply>(j) == CallbackReply::BadCallback ? "400" : "404";
}

TEST(CallbackRequest, JudgesEachRequestByTheRules) {
  const std::string n = "&nonce=" + kNonce;
  const std::string code4096(4096, 'c');
  struct Case {
    const char* name;
    std::string head;
    std::string expected;
  };
  const Case cases[] = {
      // Valid callbacks.
      {"code", get("/auth/callback?code=abc-DEF_1.2~" + n), "code abc-DEF_1.2~"},
      {"nonce first", get("/auth/callback?nonce=" + kNonce + "&code=x"), "code x"},
      {"escaped code", get("/auth/callback?code=a%2Fb%3D" + n), "code a/b="},
      {"4096-byte code", get("/auth/callback?code=" + code4096 + n), "code " + code4096},
      {"absolute target", get("http://127.0.0.1:18788/auth/callback?code=z" + n), "code z"},
      {"host header in any case", "GET /auth/callback?code=q" + n + " HTTP/1.1\r\nHOST :  127.0.0.1:18788 ", "code q"},
      {"access_denied", get("/auth/callback?error=access_denied&error_description=no" + n), "error access_denied"},
      {"other provider error", get("/auth/callback?error=server_error" + n), "error oauth_failed"},
      // Invalid callbacks: 400.
      {"code and error", get("/auth/callback?code=a&error=access_denied" + n), "400"},
      {"two codes", get("/auth/callback?code=a&code=b" + n), "400"},
      {"plus in code", get("/auth/callback?code=a+b" + n), "400"},
      {"empty code", get("/auth/callback?code=" + n), "400"},
      {"4097-byte code", get("/auth/callback?code=" + code4096 + "c" + n), "400"},
      {"control byte in code", get("/auth/callback?code=a%01" + n), "400"},
      {"wrong nonce", get("/auth/callback?code=a&nonce=" + std::string(32, '0')), "400"},
      {"missing nonce", get("/auth/callback?code=a"), "400"},
      {"two nonces", get("/auth/callback?code=a" + n + n), "400"},
      {"two errors", get("/auth/callback?error=a&error=b" + n), "400"},
      {"nothing", get("/auth/callback?" + n.substr(1)), "400"},
      {"POST", get("/auth/callback?code=a" + n, "127.0.0.1:18788", "POST"), "400"},
      {"localhost Host", get("/auth/callback?code=a" + n, "localhost:18788"), "400"},
      {"no Host", "GET /auth/callback?code=a" + n + " HTTP/1.1\r\nAccept: */*", "400"},
      {"fragment", get("/auth/callback?code=a" + n + "#frag"), "400"},
      // Anything else: 404.
      {"favicon", get("/favicon.ico"), "404"},
      {"no space", "GET\r\nHost: 127.0.0.1:18788", "404"},
      {"another path", get("/auth/callback/?code=a" + n), "404"},
      {"another origin", get("http://localhost:18788/auth/callback?code=a" + n), "404"},
      {"empty", "", "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(judge_callback_request(c.head, 18788, kNonce)), c.expected);
  }
}

TEST(CallbackRequest, TheHeadEndsAtTheBlankLineAndIsReadAsText) {
  EXPECT_EQ(request_head_text("GET / HTTP/1.1\r\nHost: h\r\n\r\nbody\r\n\r\n"), "GET / HTTP/1.1\r\nHost: h");
  EXPECT_EQ(request_head_text("GET /\xff"), "GET /\xEF\xBF\xBD");
}

TEST(CallbackRequest, RepliesAreExactToTheByte) {
  EXPECT_EQ(not_found_response(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Length: 9\r\nConnection: close\r\n\r\nNot found");
  EXPECT_EQ(bad_callback_response(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Length: 16\r\nConnection: close\r\n\r\nInvalid callback");
  EXPECT_EQ(expired_response(),
            "HTTP/1.1 410 Gone\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Length: 16\r\nConnection: close\r\n\r\nExpired callback");
  const std::string english_page =
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>You can return to Vocalith and close this "
      "tab.</body></html>";
  EXPECT_EQ(success_response(UiLanguage::English),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: default-src 'none'\r\nCache-Control: no-store\r\nContent-Length: " +
                std::to_string(english_page.size()) + "\r\nConnection: close\r\n\r\n" + english_page);
  const std::string spanish = success_response(UiLanguage::Spanish);
  const std::string body = spanish.substr(spanish.find("\r\n\r\n") + 4);
  EXPECT_NE(body.find("Ya puedes volver a Vocalith y cerrar esta pestaña."), std::string::npos);
  EXPECT_NE(spanish.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(body.size(), 127u) << "ñ counts as two bytes";
}

}  // namespace
}  // namespace vh
