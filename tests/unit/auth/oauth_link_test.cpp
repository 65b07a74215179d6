/*
 * Checks the sign-in link validator and two query helpers against literal expectations. `redirect`
 * builds a percent-encoded callback address and `link` puts a query behind the provider's
 * authorize path, so a case can spoil one part of a link that would otherwise pass. The big table
 * covers acceptance and the nonce handed back; the later tests cover the length limit, the
 * normalised link and the decoding of form-encoded pairs. Nonce, provider and port 18788 are
 * shared by builders and calls and have to agree.
 */
#include "auth/oauth_link.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

// 32 lower-case hex digits, the accepted form. The table derives its bad lengths from it:
// `substr(1)` gives 31 characters, and an appended "0" gives 33.
const std::string kNonce = "0123456789abcdef0123456789abcdef";
const std::string kProvider = "https://auth.example.com";

// Encodes just the delimiters, so that the inner `?`, `=` and `&` do not split the outer query. A
// `%` passes through untouched: a host given as `evil.example%5C%40127.0.0.1:18788` stays encoded
// once and decodes to one with `\@` in it.
std::string redirect(const std::string& query = "nonce=" + kNonce, const std::string& host = "127.0.0.1:18788",
                     const std::string& path = "/auth/callback") {
  // An empty query drops the `?` as well, which is how the "no nonce" case gets a bare callback
  // path.
  std::string r = "http://" + host + path + (query.empty() ? "" : "?" + query);
  std::string encoded;
  for (char c : r) {
    if (c == ':' || c == '/' || c == '?' || c == '=' || c == '&' || c == '#') {
      // Room for `%`, two hex digits and the terminating null, as in `%3A` for a colon.
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(c));
      encoded += buffer;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string link(const std::string& query) { return kProvider + "/auth/v1/authorize?" + query; }

// Rows are independent: each gives the link, the configured provider and the expected verdict.
// Most rejected rows differ from a passing link in a single part, so a wrong verdict points at the
// rule concerned.
TEST(AuthorizeLink, ChecksEveryPartInOrder) {
  struct Case {
    const char* name;
    std::string url;
    std::string provider;
    bool accepted;
  };
  // Has a redirect that passes, so rows built on it can fail only through the link itself or the
  // provider setting.
  const std::string good_query = "provider=google&redirect_to=" + redirect();
  const Case cases[] = {
      // Links that pass.
      {"google", link(good_query), kProvider, true},
      {"apple, other keys kept", link("provider=apple&redirect_to=" + redirect() + "&scopes=email"), kProvider, true},
      {"plain http on a loopback provider", "http://localhost:54321/auth/v1/authorize?" + good_query,
       "http://localhost:54321", true},
      {"redirect given unencoded", link("provider=google&redirect_to=http://127.0.0.1:18788/auth/callback%3Fnonce%3D" + kNonce),
       kProvider, true},
      // The link itself.
      {"another host", "https://evil.example.com/auth/v1/authorize?" + good_query, kProvider, false},
      {"another port", "https://auth.example.com:8443/auth/v1/authorize?" + good_query, kProvider, false},
      {"plain http while the provider is https", "http://auth.example.com/auth/v1/authorize?" + good_query, kProvider,
       false},
      {"plain http provider off the loopback", "http://auth.example.com/auth/v1/authorize?" + good_query,
       "http://auth.example.com", false},
      {"trailing slash", kProvider + "/auth/v1/authorize/?" + good_query, kProvider, false},
      {"user name", "https://ana@auth.example.com/auth/v1/authorize?" + good_query, kProvider, false},
      {"password", "https://:pw@auth.example.com/auth/v1/authorize?" + good_query, kProvider, false},
      {"fragment", link(good_query) + "#x", kProvider, false},
      {"github", link("provider=github&redirect_to=" + redirect()), kProvider, false},
      {"two providers", link("provider=google&provider=google&redirect_to=" + redirect()), kProvider, false},
      {"no provider", link("redirect_to=" + redirect()), kProvider, false},
      {"no redirect", link("provider=google"), kProvider, false},
      {"two redirects", link(good_query + "&redirect_to=" + redirect()), kProvider, false},
      {"relative link", "/auth/v1/authorize?" + good_query, kProvider, false},
      {"empty provider setting", link(good_query), "", false},
      {"provider setting not a URL", link(good_query), "auth.example.com", false},
      // The redirect address inside it.
      {"redirect on localhost", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "localhost:18788")),
       kProvider, false},
      {"redirect on another port", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "127.0.0.1:18789")),
       kProvider, false},
      {"redirect on another path",
       link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "127.0.0.1:18788", "/auth/callback/")),
       kProvider, false},
      {"redirect with a fragment", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce) + "%23f"),
       kProvider, false},
      {"a second key beside the nonce", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce + "&x=1")),
       kProvider, false},
      {"two nonces", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce + "&nonce=" + kNonce)),
       kProvider, false},
      {"no nonce", link("provider=google&redirect_to=" + redirect("")), kProvider, false},
      {"upper-case nonce", link("provider=google&redirect_to=" + redirect("nonce=0123456789ABCDEF0123456789abcdef")),
       kProvider, false},
      {"31-character nonce", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce.substr(1))), kProvider,
       false},
      {"33-character nonce", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce + "0")), kProvider,
       false},
      {"redirect not a URL", link("provider=google&redirect_to=callback"), kProvider, false},
      // Redirects a browser reads with another host than a lenient reader would.
      {"backslash before the user part",
       link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "evil.example%5C%40127.0.0.1:18788")),
       kProvider, false},
      {"user part", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "evil.example%40127.0.0.1:18788")),
       kProvider, false},
      {"shorthand loopback address", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "127.1:18788")),
       kProvider, false},
      {"no slashes after the scheme",
       link("provider=google&redirect_to=http%3A127.0.0.1%3A18788%2Fauth%2Fcallback%3Fnonce%3D" + kNonce), kProvider,
       false},
      {"tab inside the host", link("provider=google&redirect_to=" + redirect("nonce=" + kNonce, "127.0.0.1%09:18788")),
       kProvider, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is fixed here, which is what makes the row with 18789 a mismatch.
    auto checked = check_authorize_link(c.url, c.provider, 18788);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.url;
    // Guards the dereference: a good link wrongly refused is recorded as a failure above, and the
    // loop goes on to the remaining rows instead of reading an empty optional.
    if (checked) {
      EXPECT_EQ(checked->nonce, kNonce);
    }
  }
}

TEST(AuthorizeLink, TheLengthLimitComesFirstAndTheLinkOpenedIsTheNormalisedOne) {
  const std::string base = link("provider=google&redirect_to=" + redirect() + "&pad=");
  // Pads to exactly the limit. The subtraction is unsigned, so `base` must be shorter than the
  // limit. The extra `pad` key does no harm, as keys other than `provider` and `redirect_to` are
  // tolerated.
  const std::string at_limit = base + std::string(kMaxAuthorizeLinkBytes - base.size(), 'a');
  ASSERT_EQ(at_limit.size(), kMaxAuthorizeLinkBytes);
  EXPECT_TRUE(check_authorize_link(at_limit, kProvider, 18788));
  // One byte more is refused though nothing else changed, so the limit itself is inclusive.
  EXPECT_FALSE(check_authorize_link(at_limit + "a", kProvider, 18788));

  // Scheme and host come back in lower case and the default https port 443 is dropped, while the
  // encoded redirect keeps its spelling. Callers should open `checked->link`, not the text they
  // passed in.
  auto checked = check_authorize_link("HTTPS://Auth.Example.com:443/auth/v1/authorize?provider=google&redirect_to=" +
                                          redirect(),
                                      kProvider, 18788);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->link, "https://auth.example.com/auth/v1/authorize?provider=google&redirect_to=" + redirect());
}

TEST(QueryValues, ReadFormEncodedPairs) {
  // The empty piece between `&&` is skipped, `b` is ignored, `x+y%21` decodes to `x y!`, and the
  // bare `a` counts as an empty value. Values keep their order in the query.
  EXPECT_EQ(query_values_by_key("a=1&&b=2&a=x+y%21&a", "a"), (std::vector<std::string>{"1", "x y!", ""}));
  // Keys are decoded before they are compared, so `c%6Fde` matches `code`. The broken escape `%zz`
  // is kept as it stands.
  EXPECT_EQ(query_values_by_key("c%6Fde=v&code=%zz", "code"), (std::vector<std::string>{"v", "%zz"}));
  // True for a query without keys, so this helper alone does not prove that a nonce is present.
  EXPECT_TRUE(has_only_nonce_keys(""));
  EXPECT_TRUE(has_only_nonce_keys("nonce=1&&nonce"));
  EXPECT_FALSE(has_only_nonce_keys("nonce=1&n=2"));
}

}  // namespace
}  // namespace vh
