// Every URL the shell accepts from outside input, read again by an independent
// WHATWG URL parser (node's): a browser must find the same scheme, host, port
// and path in the text as given and in what the shell hands on.
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/links.hpp"
#include "auth/callback_request.hpp"
#include "auth/oauth_link.hpp"
#include "core/url.hpp"
#include "support/node_script.hpp"
#include "updates/manifest.hpp"
#include "updates/update_check.hpp"

namespace vh {
namespace {

constexpr std::uint16_t kPort = 18788;
const std::string kNonce = "0123456789abcdef0123456789abcdef";
const std::string kProvider = "https://auth.example.com";
const std::string kBillingDomain = "billing.example";

// Runs the reading script over the items; node's answers, one per item.
nlohmann::json node_readings(const nlohmann::json& items) {
  if (VH_NODE_PATH[0] == '\0' || ::access(VH_NODE_PATH, X_OK) != 0) {
    ADD_FAILURE() << "node is needed to compare the URL reader with a browser's reading (scripts/install-deps)";
    return nullptr;
  }
  return test::run_node_script(VH_NODE_PATH, VH_URL_READING_SCRIPT, items, "the reading script");
}

void expect_same_reading(const nlohmann::json& node, const Url& ours) {
  ASSERT_TRUE(node.is_object()) << "node refuses " << ours.href;
  EXPECT_EQ(node["scheme"], ours.scheme);
  EXPECT_EQ(node["host"], ours.host);
  EXPECT_EQ(node["port"], ours.port ? std::to_string(*ours.port) : "");
  EXPECT_EQ(node["path"], ours.path);
  EXPECT_EQ(node["href"], ours.href);
}

// encodeURIComponent, as a page builds its sign-in link.
std::string component(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      out += escaped;
    }
  }
  return out;
}

std::string sign_in(const std::string& redirect) {
  return kProvider + "/auth/v1/authorize?provider=google&redirect_to=" + component(redirect);
}
std::string callback(const std::string& host_and_path = "127.0.0.1:18788/auth/callback") {
  return "http://" + host_and_path + "?nonce=" + kNonce;
}

enum class Use { Billing, SignIn, Callback, UpdatePackage, UpdateOverride, Page };

struct Variant {
  Use use;
  std::string text;
  bool accepted;
};

// What the shell makes of one variant: nothing when refused, else the URL it
// hands on (billing, sign-in and update links) and, for a sign-in link, the
// redirect address it judged.
struct Verdict {
  bool accepted = false;
  std::optional<std::string> handed_on;
  std::optional<Url> redirect;
  std::optional<std::string> code;
};

Verdict judge(const Variant& v) {
  Verdict verdict;
  switch (v.use) {
    case Use::Billing: {
      const nlohmann::json text = v.text;
      verdict.handed_on = accept_billing_link(&text, kBillingDomain);
      verdict.accepted = verdict.handed_on.has_value();
      break;
    }
    case Use::SignIn:
      if (auto link = check_authorize_link(v.text, kProvider, kPort)) {
        verdict.accepted = true;
        verdict.handed_on = link->link;
        verdict.redirect = parse_url(query_values_by_key(parse_url(v.text)->query, "redirect_to").front());
      }
      break;
    case Use::Callback: {
      const auto judgement = judge_callback_request("GET " + v.text + " HTTP/1.1\r\nHost: 127.0.0.1:18788", kPort, kNonce);
      if (auto* code = std::get_if<OAuthCode>(&judgement)) verdict.code = code->code;
      verdict.accepted = verdict.code || std::holds_alternative<OAuthError>(judgement);
      break;
    }
    case Use::UpdatePackage: {
      const nlohmann::json manifest = {
          {"version", "2.0.0"}, {"platforms", {{std::string(kUpdateTarget), {{"url", v.text}, {"signature", "s"}}}}}};
      const auto read = read_release_manifest(manifest.dump());
      if (auto* release = std::get_if<ReleaseManifest>(&read)) {
        verdict.accepted = true;
        verdict.handed_on = release->url;
      }
      break;
    }
    case Use::UpdateOverride: {
      UpdaterEnvironment env;
      env.env = [&v](const char*) { return std::optional<std::string>(v.text); };
      auto endpoints = update_endpoints(env);
      if (auto* list = std::get_if<std::vector<std::string>>(&endpoints)) {
        verdict.accepted = true;
        verdict.handed_on = list->front();
      }
      break;
    }
    case Use::Page:
      verdict.accepted = parse_url(v.text).has_value();
      break;
  }
  return verdict;
}

TEST(UrlReading, EveryAcceptedLinkReadsTheSameToABrowser) {
  const std::string code_query = "?code=4%2F0Ab-x.y_z~&nonce=" + kNonce;
  const std::vector<Variant> variants = {
      // Billing links on billing.example.
      {Use::Billing, "https://billing.example/checkout", true},
      {Use::Billing, "https://pay.billing.example/s/1?x=2#f", true},
      {Use::Billing, "HTTPS://Pay.Billing.EXAMPLE:443/x", true},
      {Use::Billing, "https://billing.example", true},
      {Use::Billing, "https://billing.example:8443/a/../b/./c/%2e%2E/d", true},
      {Use::Billing, "https://billing.example/p\"<>`{}|?q='\"<>`{}|#f\"<>`{}|", true},
      {Use::Billing, "https://0x7f.b_c.billing.example/", true},
      {Use::Billing, "https://-a-.billing.example/", true},
      {Use::Billing, "https:billing.example/x", false},
      {Use::Billing, "https:/billing.example/x", false},
      {Use::Billing, "https:///billing.example/x", false},
      {Use::Billing, "https://a.b|.billing.example/", false},
      {Use::Billing, "https://evil.example\\@billing.example/", false},
      {Use::Billing, "https://billing.example\\.evil.example/", false},
      {Use::Billing, "https://evil.example%2ebilling.example/", false},
      {Use::Billing, "https://evil.example%2F.billing.example/", false},
      {Use::Billing, "https://billing.example:443@evil.example/", false},
      {Use::Billing, "https://evil.example#.billing.example/", false},
      {Use::Billing, "https://evil.example?.billing.example/", false},
      {Use::Billing, "https://evil.example/.billing.example", false},
      {Use::Billing, "https://pay.billing.example\t/", false},
      {Use::Billing, "https://pay.billing.exam\nple/", false},
      {Use::Billing, "https://xn--pay-9na.billing.example/", false},
      {Use::Billing, "https://billing.example./", false},
      {Use::Billing, "https://pay.billing.example.evil.example/", false},
      {Use::Billing, "https://1.2.3.4/billing.example", false},
      // Sign-in links of the provider https://auth.example.com, and their redirects.
      {Use::SignIn, sign_in(callback()), true},
      {Use::SignIn, "HTTPS://Auth.Example.com:443/auth/v1/./authorize?provider=apple&redirect_to=" + callback(), true},
      {Use::SignIn, sign_in(callback("127.0.0.1:18788/auth/x/../callback")), true},
      {Use::SignIn, sign_in("HTTP://127.0.0.1:18788/auth/callback?nonce=" + kNonce), true},
      {Use::SignIn, sign_in(callback("evil.example\\@127.0.0.1:18788/auth/callback")), false},
      {Use::SignIn, sign_in(callback("127.0.0.1:18788\\@evil.example/auth/callback")), false},
      {Use::SignIn, sign_in(callback("evil.example%5C@127.0.0.1:18788/auth/callback")), false},
      {Use::SignIn, sign_in(callback("evil.example@127.0.0.1:18788/auth/callback")), false},
      {Use::SignIn, kProvider + "/auth/v1/authorize?provider=google&redirect_to=" + callback("evil.example\\@127.0.0.1:18788/auth/callback"), false},
      {Use::SignIn, sign_in(callback("127.1:18788/auth/callback")), false},
      {Use::SignIn, sign_in(callback("2130706433:18788/auth/callback")), false},
      {Use::SignIn, sign_in(callback("0x7f.0.0.1:18788/auth/callback")), false},
      {Use::SignIn, sign_in(callback("127.0.0.1.:18788/auth/callback")), false},
      {Use::SignIn, sign_in(callback("127.0.0.1:18788/auth/%63allback")), false},
      {Use::SignIn, sign_in(callback("[::ffff:7f00:1]:18788/auth/callback")), false},
      {Use::SignIn, sign_in("http:127.0.0.1:18788/auth/callback?nonce=" + kNonce), false},
      {Use::SignIn, sign_in("http:\\\\127.0.0.1:18788/auth/callback?nonce=" + kNonce), false},
      {Use::SignIn, sign_in("http://127.0.0.1\t:18788/auth/callback?nonce=" + kNonce), false},
      {Use::SignIn, "https://auth.example.com\\@evil.example/auth/v1/authorize?provider=google&redirect_to=" + component(callback()), false},
      {Use::SignIn, "https://evil.example\\@auth.example.com/auth/v1/authorize?provider=google&redirect_to=" + component(callback()), false},
      {Use::SignIn, "https:auth.example.com/auth/v1/authorize?provider=google&redirect_to=" + component(callback()), false},
      // Callback requests' targets, read against the callback address.
      {Use::Callback, "/auth/callback" + code_query, true},
      {Use::Callback, "http://127.0.0.1:18788/auth/callback" + code_query, true},
      {Use::Callback, "//127.0.0.1:18788/auth/callback" + code_query, true},
      {Use::Callback, "/x/../auth/./callback" + code_query, true},
      {Use::Callback, "callback" + code_query, true},
      {Use::Callback, "/auth/callback?code='\"<>`&nonce=" + kNonce, true},
      {Use::Callback, "/auth/callback?error=access_denied&nonce=" + kNonce, true},
      {Use::Callback, "/auth\\callback" + code_query, false},
      {Use::Callback, "http://127.0.0.1:18788\\@evil.example/auth/callback" + code_query, false},
      {Use::Callback, "http://evil.example\\@127.0.0.1:18788/auth/callback" + code_query, false},
      {Use::Callback, "///127.0.0.1:18788/auth/callback" + code_query, false},
      {Use::Callback, "http:/auth/callback" + code_query, false},
      {Use::Callback, "//evil.example/auth/callback" + code_query, false},
      {Use::Callback, "http://127.1:18788/auth/callback" + code_query, false},
      {Use::Callback, "/auth/%63allback" + code_query, false},
      {Use::Callback, "/auth/callback" + code_query + "#f", false},
      // The update feed's package address and the address that overrides the feed.
      {Use::UpdatePackage, "https://updates.example/v/2.0.0/pkg.tar.gz", true},
      {Use::UpdatePackage, "HTTPS://Updates.Example:8443/a/../pkg.tar.gz?x=1", true},
      {Use::UpdatePackage, "https://updates.example\\@evil.example/pkg.tar.gz", false},
      {Use::UpdatePackage, "https:updates.example/pkg.tar.gz", false},
      {Use::UpdatePackage, "https://up|dates.example/pkg.tar.gz", false},
      {Use::UpdatePackage, "pkg.tar.gz", false},
      {Use::UpdateOverride, "https://feed.example/latest.json", true},
      {Use::UpdateOverride, "https://feed.example:8443/a/./latest.json?v=1", true},
      {Use::UpdateOverride, "https://feed.example\\@evil.example/latest.json", false},
      {Use::UpdateOverride, "http://feed.example/latest.json", false},
      // Pages the windows show, as the origin guard reads them.
      {Use::Page, "http://127.0.0.1:18787/live", true},
      {Use::Page, "http://127.0.0.1:18787/overlay.html?x=1#top", true},
      {Use::Page, "http://[::1]:18787/", true},
      {Use::Page, "vocalith://localhost/menu.html", true},
      {Use::Page, "about:blank", true},
      {Use::Page, "blob:http://127.0.0.1:18787/0b1e", true},
      {Use::Page, "data:text/html,<b>hi</b>", true},
      {Use::Page, "http://127.0.0.1:18787\\@evil.example/", false},
      {Use::Page, "http://0x7f.0.0.1:18787/", false},
  };

  nlohmann::json items = nlohmann::json::array();
  std::vector<std::pair<std::string, std::function<void(const nlohmann::json&)>>> checks;
  auto compare = [&](const std::string& label, nlohmann::json item, std::function<void(const nlohmann::json&)> check) {
    items.push_back(std::move(item));
    checks.emplace_back(label, std::move(check));
  };
  const Url callback_base = *parse_url(oauth_callback_address(kPort));

  for (const auto& v : variants) {
    SCOPED_TRACE(v.text);
    const Verdict verdict = judge(v);
    EXPECT_EQ(verdict.accepted, v.accepted);
    // Whatever the reader itself reads, a browser reads alike.
    const bool relative = v.use == Use::Callback;
    auto ours = relative ? parse_url(v.text, callback_base) : parse_url(v.text);
    if (!ours) continue;
    nlohmann::json item = {{"text", v.text}, {"params", {"code", "nonce"}}};
    if (relative) item["base"] = callback_base.href;
    if (v.use == Use::SignIn) item["inner"] = "redirect_to";
    compare(v.text, item, [ours = *ours, verdict](const nlohmann::json& node) {
      expect_same_reading(node, ours);
      if (verdict.redirect) {
        ASSERT_TRUE(node.contains("inner")) << "node finds no redirect";
        expect_same_reading(node["inner"], *verdict.redirect);
      }
      if (verdict.code) {
        EXPECT_EQ(node["params"]["code"], nlohmann::json::array({*verdict.code}));
        EXPECT_EQ(node["params"]["nonce"], nlohmann::json::array({kNonce}));
      }
    });
    // What the shell opens or fetches reads the same as what it judged.
    if (verdict.handed_on) {
      nlohmann::json again = {{"text", *verdict.handed_on}};
      if (v.use == Use::SignIn) again["inner"] = "redirect_to";
      compare("handed on: " + *verdict.handed_on, again, [ours = *ours, verdict](const nlohmann::json& node) {
        expect_same_reading(node, ours);
        if (verdict.redirect) {
          ASSERT_TRUE(node.contains("inner"));
          expect_same_reading(node["inner"], *verdict.redirect);
        }
      });
    }
  }

  const nlohmann::json readings = node_readings(items);
  ASSERT_TRUE(readings.is_array());
  ASSERT_EQ(readings.size(), checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(checks[i].first);
    checks[i].second(readings[i]);
  }
}

}  // namespace
}  // namespace vh
