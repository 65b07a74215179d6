/*
 * Checks parse_url, which either returns a URL in the form a browser would write or refuses the
 * text. The tables cover the origin, the normalised href, relative texts resolved against a base,
 * and forms that must be refused. Refusals matter as much as results here, because a text that two
 * readers understand differently could pass a check and then lead elsewhere.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace vh {

TEST(UrlOrigin, SerialisesLikeTheUrlStandard) {
  // A null path means that the path is not checked for that row.
  struct Case { const char* url; const char* origin; const char* path; };
  // A port is dropped only when it is the default of its own scheme: 80 goes from http and ws, 443
  // from https and 21 from ftp, while 8443 stays. A blob URL takes the origin of the URL inside
  // it, and about, data and the program's own scheme give the text null.
  const Case cases[] = {
      {"http://127.0.0.1:18787/live", "http://127.0.0.1:18787", "/live"},
      {"http://127.0.0.1:18787/overlay.html?x=1#top", "http://127.0.0.1:18787", "/overlay.html"},
      {"HTTP://LocalHost:18787/", "http://localhost:18787", "/"},
      {"http://127.0.0.1:80/", "http://127.0.0.1", "/"},
      {"http://127.0.0.1/", "http://127.0.0.1", "/"},
      {"https://example.com:443/a", "https://example.com", "/a"},
      {"https://example.com:8443/a", "https://example.com:8443", "/a"},
      {"http://[::1]:18787/", "http://[::1]:18787", "/"},
      {"ws://h:80/", "ws://h", "/"},
      {"ftp://h:21/f", "ftp://h", "/f"},
      {"blob:http://127.0.0.1:18787/0b1e", "http://127.0.0.1:18787", nullptr},
      {"about:blank", "null", nullptr},
      {"data:text/html,hi", "null", nullptr},
      {"vocalith://localhost/index.html", "null", "/index.html"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(format_url_origin(*url), c.origin) << c.url;
    if (c.path) {
      EXPECT_EQ(url->path, c.path) << c.url;
    }
  }
}

// What the reader writes back, for the forms browsers normalise.
TEST(UrlReader, WritesUrlsBackAsABrowserDoes) {
  struct Case { const char* text; const char* href; };
  // Dot segments are resolved even when written as escapes: /a/./b/../c becomes /a/c, and %2e%2E
  // counts as two dots. Port 00443 is read as 443 and then dropped as the default. An IPv6 address
  // with two equal runs of zeros shortens the first one. An empty query or fragment keeps its
  // mark. Schemes such as vocalith get no slash added, and the quote in their query stays as it
  // is, while https writes it as %27.
  const Case cases[] = {
      {"HTTPS://Pay.Billing.EXAMPLE:443/x", "https://pay.billing.example/x"},
      {"https://billing.example", "https://billing.example/"},
      {"https://billing.example?a=1", "https://billing.example/?a=1"},
      {"https://billing.example/x?", "https://billing.example/x?"},
      {"https://billing.example/x#", "https://billing.example/x#"},
      {"https://h.example/a/./b/../c", "https://h.example/a/c"},
      {"https://h.example/a/%2e%2E/b/.", "https://h.example/b/"},
      {"https://h.example/a/..", "https://h.example/"},
      {"https://h.example/\"<>`{}?q=\"'<>#f\"<>`", "https://h.example/%22%3C%3E%60%7B%7D?q=%22%27%3C%3E#f%22%3C%3E%60"},
      {"https://h.example:00443/", "https://h.example/"},
      {"http://[0:0:0:0:0:0:0:1]:18787/", "http://[::1]:18787/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"vocalith://localhost", "vocalith://localhost"},
      {"vh:/a/../b?c'", "vh:/b?c'"},
      {"about:blank", "about:blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href, c.href);
  }
}

TEST(UrlReader, ResolvesRelativeTextsAgainstABase) {
  // The base has a path of two segments, a query and a fragment, so the rows can show which of
  // these each kind of text keeps.
  const auto base = parse_url("http://127.0.0.1:18788/auth/callback?b=1#f");
  ASSERT_TRUE(base);
  struct Case { const char* text; const char* href; };
  // A relative path replaces the last segment: ../x drops callback, then goes up from /auth/ to
  // /x. A lone query keeps the path, a lone fragment keeps the query too, and an empty text keeps
  // everything but the fragment. Two leading slashes keep only the scheme.
  const Case cases[] = {
      {"/auth/callback?code=x", "http://127.0.0.1:18788/auth/callback?code=x"},
      {"//localhost:18788/auth/callback", "http://localhost:18788/auth/callback"},
      {"other?x", "http://127.0.0.1:18788/auth/other?x"},
      {"../x", "http://127.0.0.1:18788/x"},
      {"?q", "http://127.0.0.1:18788/auth/callback?q"},
      {"#g", "http://127.0.0.1:18788/auth/callback?b=1#g"},
      {"", "http://127.0.0.1:18788/auth/callback?b=1"},
      {"https://x.example/p", "https://x.example/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text, *base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href, c.href);
  }
  // Browsers read extra slashes and backslashes as the start of a host, so these texts could leave
  // the base's origin while looking like paths. They are refused even with a base at hand.
  for (const char* refused : {"///evil.example/auth/callback", "http:/auth/callback", "\\\\evil.example/x", "/a\\b"})
    EXPECT_FALSE(parse_url(refused, *base)) << refused;
}

// Each of these is read one way by some reader and another way by a browser,
// is no URL at all to a browser, or stands too close to such forms to keep.
TEST(UrlReader, RefusesFormsWhoseReadingsDiffer) {
  const char* const cases[] = {
      "", "no scheme", "/relative", "1http://x/", "http://x:99999/", "http://a b/",
      // Backslashes, white space, controls and bytes outside ASCII.
      "http://evil.example\\@127.0.0.1:18788/auth/callback", "https://a.example\\b/", "https://a.example/\\",
      "https://a.example/\tb", "https://a.example/\nb", " https://a.example/", "https://a.example/\x01",
      "https://a.example/\x7f", "https://b\xc3\xa9.example/",
      // Special schemes without their two slashes, or with more.
      "https:billing.example/x", "https:/billing.example/x", "https:///billing.example/x",
      // User information.
      "https://user@billing.example/", "https://:pw@billing.example/", "https://@billing.example/",
      "https://a@b@billing.example/",
      // Host forms: escapes, forbidden code points, numbers that are not four
      // plain decimals, empty labels, punycode, empty hosts and ports.
      "https://a.b|.billing.example/", "https://billing%2Eexample/", "https://%62illing.example/",
      "https://bill<ing.example/", "https://bill^ing.example/", "https://bill*ing.example/",
      "http://127.1/", "http://0x7f.0.0.1/", "http://2130706433/", "http://0177.0.0.1/", "http://127.0.0.01/",
      "http://127.0.0.1.1/", "http://256.0.0.1/", "http://example.123/", "https://billing.example./",
      "https://a..billing.example/", "https://.billing.example/", "https://xn--bcher-kva.example/",
      "https:///", "https://:443/", "https://billing.example:/", "https://billing.example:4a/",
      "http://[::1/", "http://[::ffff:127.0.0.1]/", "http://[fe80::1%25eth0]/", "http://[::1]x/",
      // Paths whose escapes browsers of different ages write differently.
      "https://a.example/x^y",
      // File URLs.
      "file:///etc/passwd",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_url(text)) << text;
}

}  // namespace vh
