#include "config/access_tables.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

AccessTables tables_with_backend_origin() {
  AccessTables t = build_access_tables();
  EXPECT_EQ(t.add_capability(backend_origin_capability(18787)), std::nullopt);
  return t;
}

}  // namespace

TEST(BackendOrigin, PermissionListStartsWithPageEventDefaults) {
  auto c = backend_origin_capability(18787);
  ASSERT_EQ(c.permissions.size(), 37u);
  EXPECT_EQ(c.permissions.front(), "core:event:default");
  EXPECT_EQ(c.permissions[1], "allow-toggle-overlay");
  EXPECT_EQ(c.permissions.back(), "allow-startup-ready");
  EXPECT_EQ(c.remote_urls, std::vector<std::string>{"http://127.0.0.1:18787/*"});
  EXPECT_EQ(backend_origin_capability(9000).remote_urls.front(), "http://127.0.0.1:9000/*");
  EXPECT_FALSE(c.local);
  EXPECT_EQ(c.windows, (std::vector<std::string>{"main", "overlay"}));
}

TEST(AppPermissionSet, OneAllowAndOneDenyRecordPerCommand) {
  auto t = build_access_tables();
  const auto& app = t.sets.at(kAppSetName);
  EXPECT_EQ(app.records.size(), 72u);
  EXPECT_FALSE(app.default_list);
  EXPECT_EQ(application_commands().size(), 36u);
  for (const auto& command : application_commands()) {
    const auto& allow = app.records.at(allow_identifier(command));
    EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{command});
    EXPECT_TRUE(allow.commands_denied.empty());
    const auto& deny = app.records.at(deny_identifier(command));
    EXPECT_EQ(deny.commands_denied, std::vector<std::string>{command});
    EXPECT_TRUE(deny.commands_allowed.empty());
  }
  EXPECT_EQ(allow_identifier("oauth_redirect_url"), "allow-oauth-redirect-url");
  EXPECT_EQ(allow_identifier("open_privacy_settings"), "allow-open-privacy-settings");
  EXPECT_EQ(t.sets.size(), 15u);
  EXPECT_EQ(t.sets.at("core:event").records.size(), 8u);
  EXPECT_EQ(t.sets.at("core:event").default_list->permissions.size(), 4u);
}

TEST(AccessCheck, AdmitsOnlyMainAndOverlayOnTheServiceOrigin) {
  auto t = tables_with_backend_origin();
  struct Case { const char* label; const char* url; bool embedded; const char* command; bool admitted; };
  const Case cases[] = {
      {"main", "http://127.0.0.1:18787/", false, "auth_read", true},
      {"main", "http://127.0.0.1:18787/live/prep?x=1#y", false, "startup_ready", true},
      {"overlay", "http://127.0.0.1:18787/overlay.html", false, "toggle_overlay", true},
      {"main", "http://127.0.0.1:18787/", false, kEventListen, true},
      {"overlay", "http://127.0.0.1:18787/", false, kEventEmitTo, true},
      {"splash", "vocalith://localhost/index.html", true, "startup_ready", false},
      {"splash", "http://127.0.0.1:18787/", false, "startup_ready", false},
      {"overlay-guides", "http://127.0.0.1:18787/", false, "auth_read", false},
      {"overlay-menu", "http://127.0.0.1:18787/", false, "auth_read", false},
      {"main", "http://localhost:18787/", false, "auth_read", false},
      {"main", "http://127.0.0.1:18788/", false, "auth_read", false},
      {"main", "https://127.0.0.1:18787/", false, "auth_read", false},
      {"main", "https://example.com/", false, "auth_read", false},
      {"main", "vocalith://localhost/index.html", true, "auth_read", false},
      {"main", "http://127.0.0.1:18787/", false, "Auth_read", false},
      {"main", "http://127.0.0.1:18787/", false, "auth_read ", false},
      {"main", "http://127.0.0.1:18787/", false, "no_such_command", false},
      {"main", "http://127.0.0.1:18787/", false, "plugin:opener|open_url", false},
      {"main", "http://127.0.0.1:18787/", false, "plugin:window|set_position", false},
      {"main", "http://127.0.0.1:18787/", false, "plugin:updater|check", false},
  };
  for (const auto& c : cases) {
    auto refusal = t.check(c.label, c.url, c.embedded, c.command);
    EXPECT_EQ(!refusal.has_value(), c.admitted) << c.label << " " << c.url << " " << c.command;
    if (refusal) {
      EXPECT_NE(refusal->find(c.command), std::string::npos) << *refusal;
    }
  }
}

TEST(AccessCheck, NothingIsAdmittedBeforeTheCapabilityIsAdded) {
  auto t = build_access_tables();
  EXPECT_TRUE(t.check("main", "http://127.0.0.1:18787/", false, "auth_read"));
}

TEST(AccessCheck, UnknownPermissionFailsTheCapabilityAndChangesNothing) {
  auto t = build_access_tables();
  auto c = backend_origin_capability(18787);
  c.permissions.push_back("allow-no-such-command");
  EXPECT_TRUE(t.add_capability(c));
  EXPECT_TRUE(t.check("main", "http://127.0.0.1:18787/", false, "auth_read"));
  EXPECT_TRUE(t.capability_permissions("backend-origin").empty());
}

TEST(UrlPattern, MatchesSchemeHostPortAndPathGlob) {
  EXPECT_TRUE(url_matches_pattern("http://127.0.0.1:18787/*", "http://127.0.0.1:18787/a/b"));
  EXPECT_TRUE(url_matches_pattern("http://127.0.0.1:18787/*", "http://127.0.0.1:18787"));
  EXPECT_FALSE(url_matches_pattern("http://127.0.0.1:18787/*", "http://127.0.0.1/a"));
  EXPECT_FALSE(url_matches_pattern("http://127.0.0.1:18787/*", "about:blank"));
  EXPECT_TRUE(url_matches_pattern("http://127.0.0.1:80/*", "http://127.0.0.1/x"));
  EXPECT_FALSE(url_matches_pattern("http://127.0.0.1:18787/a*", "http://127.0.0.1:18787/b"));
}

}  // namespace vh
