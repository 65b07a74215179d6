#include "core/url.hpp"

#include <gtest/gtest.h>

namespace vh {

TEST(UrlOrigin, SerialisesLikeTheUrlStandard) {
  struct Case { const char* url; const char* origin; const char* path; };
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
      {"file:///etc/passwd", "null", nullptr},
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

TEST(UrlOrigin, RejectsTextsThatAreNotUrls) {
  for (const char* bad : {"", "no scheme", "/relative", "1http://x/", "http://x:99999/", "http://a b/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

}  // namespace vh
