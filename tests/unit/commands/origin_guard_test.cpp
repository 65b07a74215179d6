#include "commands/origin_guard.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace vh {
namespace {

using test::kMainUrl;
using test::kOverlayUrl;

TEST(OriginRuleAdmits, DecidesByLabelOriginAndPath) {
  struct Case {
    const char* label;
    std::optional<std::string> url;
    bool main, overlay, either;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      // The service's pages in their own windows.
      {"main", "http://127.0.0.1:18787/live", true, false, true},
      {"main", "http://127.0.0.1:18787/", true, false, true},
      {"main", "http://127.0.0.1:18787/live?tab=1#x", true, false, true},
      {"main", "HTTP://127.0.0.1:18787/live", true, false, true},  // parsing lower-cases the scheme
      {"overlay", "http://127.0.0.1:18787/overlay.html", false, true, true},
      {"overlay", "http://127.0.0.1:18787/overlay.html?shape=tira#top", false, true, true},
      // The overlay page in the main window, other pages in the overlay window.
      {"main", "http://127.0.0.1:18787/overlay.html", false, false, false},
      {"main", "http://127.0.0.1:18787/overlay.html?x#y", false, false, false},
      {"overlay", "http://127.0.0.1:18787/live", false, false, false},
      {"overlay", "http://127.0.0.1:18787/", false, false, false},
      {"overlay", "http://127.0.0.1:18787/Overlay.html", false, false, false},
      {"overlay", "http://127.0.0.1:18787/overlay.html/", false, false, false},
      // Other origins: host name, default port, other port, other scheme, IPv6.
      {"main", "http://localhost:18787/live", false, false, false},
      {"overlay", "http://localhost:18787/overlay.html", false, false, false},
      {"main", "http://127.0.0.1/live", false, false, false},
      {"main", "http://127.0.0.1:80/live", false, false, false},
      {"overlay", "http://127.0.0.1:80/overlay.html", false, false, false},
      {"main", "http://127.0.0.1:18788/live", false, false, false},
      {"main", "https://127.0.0.1:18787/live", false, false, false},
      {"main", "http://[::1]:18787/live", false, false, false},
      {"main", "http://127.0.0.1:18787@evil.example/live", false, false, false},
      // The embedded pages' scheme and opaque origins.
      {"main", "vocalith://localhost/index.html", false, false, false},
      {"overlay", "vocalith://localhost/overlay.html", false, false, false},
      {"main", "about:blank", false, false, false},
      {"main", "data:text/html,<p>hi</p>", false, false, false},
      {"main", "file:///overlay.html", false, false, false},
      {"overlay", "blob:http://127.0.0.1:18787/overlay.html", false, false, false},
      // A blob document has the origin of the page that made it.
      {"main", "blob:http://127.0.0.1:18787/0b1e", true, false, true},
      // Unreadable or unparsable URLs.
      {"main", none, false, false, false},
      {"main", "", false, false, false},
      {"main", "/live", false, false, false},
      {"main", "http://127.0.0.1:99999/live", false, false, false},
      // Windows that never pass, even on the service's pages.
      {"splash", "http://127.0.0.1:18787/live", false, false, false},
      {"overlay-guides", "http://127.0.0.1:18787/overlay.html", false, false, false},
      {"overlay-menu", "http://127.0.0.1:18787/live", false, false, false},
      {"Main", "http://127.0.0.1:18787/live", false, false, false},
      {"overlay ", "http://127.0.0.1:18787/overlay.html", false, false, false},
      {"", "http://127.0.0.1:18787/live", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url.value_or("(none)"));
    EXPECT_EQ(origin_rule_admits(OriginRule::MainWindow, c.label, c.url, 18787), c.main);
    EXPECT_EQ(origin_rule_admits(OriginRule::OverlayWindow, c.label, c.url, 18787), c.overlay);
    EXPECT_EQ(origin_rule_admits(OriginRule::MainOrOverlay, c.label, c.url, 18787), c.either);
  }
}

TEST(OriginRuleAdmits, ComparesWithTheConfiguredServicePort) {
  EXPECT_EQ(service_origin(18787), "http://127.0.0.1:18787");
  EXPECT_EQ(service_origin(80), "http://127.0.0.1:80");
  EXPECT_TRUE(origin_rule_admits(OriginRule::MainWindow, "main", "http://127.0.0.1:5000/", 5000));
  EXPECT_FALSE(origin_rule_admits(OriginRule::MainWindow, "main", "http://127.0.0.1:18787/", 5000));
  // With the service on port 80 its origin text keeps the port, a page's never does.
  EXPECT_FALSE(origin_rule_admits(OriginRule::MainWindow, "main", "http://127.0.0.1:80/", 80));
}

class CheckCommandOrigin : public test::CommandFixture {
 protected:
  std::optional<std::string> check(const std::string& label, OriginRule rule) {
    return check_command_origin(label, rule, [this] { return service_running.load(); });
  }
};

TEST_F(CheckCommandOrigin, ReadsTheUrlTheWebViewShowsNow) {
  EXPECT_FALSE(check("main", OriginRule::MainWindow));
  windows.navigate("main", "http://127.0.0.1:18787/overlay.html");
  EXPECT_TRUE(check("main", OriginRule::MainWindow));
  windows.navigate("main", "https://evil.example/");
  EXPECT_TRUE(check("main", OriginRule::MainOrOverlay));
  windows.navigate("main", kMainUrl);
  EXPECT_FALSE(check("main", OriginRule::MainOrOverlay));
  EXPECT_FALSE(check("overlay", OriginRule::OverlayWindow));
  EXPECT_TRUE(check("overlay-menu", OriginRule::MainOrOverlay));  // no such window
}

TEST_F(CheckCommandOrigin, RefusesEveryCallerWhileTheServiceIsNotRunning) {
  service_running = false;
  EXPECT_TRUE(check("main", OriginRule::MainWindow));
  EXPECT_TRUE(check("overlay", OriginRule::OverlayWindow));
  service_running = true;
  EXPECT_FALSE(check("main", OriginRule::MainWindow));
  EXPECT_TRUE(check_command_origin("main", OriginRule::MainWindow, nullptr));
}

TEST_F(CheckCommandOrigin, WordsTheRefusalInTheLanguageOfTheMoment) {
  shell.set_ui_language("en");
  EXPECT_EQ(check("splash", OriginRule::MainWindow), "Unauthorized origin.");
  shell.set_ui_language("es");
  EXPECT_EQ(check("splash", OriginRule::MainWindow), "Origen no autorizado.");
  shell.set_ui_language("system");
  set_preferred_languages_source([] { return std::vector<std::string>{"fr-FR", "es-419"}; });
  EXPECT_EQ(check("splash", OriginRule::MainWindow), "Origen no autorizado.");
  set_preferred_languages_source([] { return std::vector<std::string>{"zh-Hans"}; });
  EXPECT_EQ(check("splash", OriginRule::MainWindow), "Unauthorized origin.");
}

}  // namespace
}  // namespace vh
