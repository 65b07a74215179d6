#include "app/links.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../commands/command_fixture.hpp"
#include "core/registry.hpp"

namespace vh {
namespace {

const LinkSettings kSettings{"billing.example", "https://vocalith.example"};

EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LinkSettingsValues, OnlyWellFormedValuesAreKept) {
  struct Case {
    const char* text;
    bool domain, site;
  };
  const Case cases[] = {
      {"billing.example", true, false},
      {"pay.billing-co.example", true, false},
      {"https://vocalith.example", false, true},
      {"https://vocalith.example:8443", false, true},
      // A single label would admit every host under it.
      {"example", false, false},
      {"Billing.Example", false, false},
      {".billing.example", false, false},
      {"billing..example", false, false},
      {"billing.example.", false, false},
      {"-billing.example", false, false},
      {"bill_ing.example", false, false},
      {"", false, false},
      {"https://vocalith.example/", false, false},
      {"https://Vocalith.example", false, false},
      {"http://vocalith.example", false, false},
      {"https://vocalith.example:443", false, false},
      {"https://user@vocalith.example", false, false},
      {"https://vocalith.example/legal", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_billing_domain(c.text), c.domain) << c.text;
    EXPECT_EQ(is_legal_site(c.text), c.site) << c.text;
  }
}

TEST(LinkSettingsLoad, EnvironmentWinsThenTheFileAndBadValuesAreOff) {
  test::TempDir resources;
  const auto file = resources.path() / kLinksConfigFile;
  struct Case {
    const char* name;
    std::optional<std::string> file_text;
    std::map<std::string, std::string> env;
    LinkSettings expected;
  };
  const std::string both = R"({"billingDomain": "billing.example", "legalSite": "https://vocalith.example"})";
  const Case cases[] = {
      {"file only", both, {}, {"billing.example", "https://vocalith.example"}},
      {"environment wins",
       both,
       {{kBillingDomainVariable, "pay.other.example"}, {kLegalSiteVariable, "https://maker.example"}},
       {"pay.other.example", "https://maker.example"}},
      {"empty variables fall back to the file",
       both,
       {{kBillingDomainVariable, ""}, {kLegalSiteVariable, ""}},
       {"billing.example", "https://vocalith.example"}},
      {"no file", std::nullopt, {{kBillingDomainVariable, "billing.example"}}, {"billing.example", ""}},
      {"nothing anywhere", std::nullopt, {}, {"", ""}},
      {"blank values", R"({"billingDomain": " ", "legalSite": ""})", {}, {"", ""}},
      {"invalid environment value is not replaced by the file",
       both,
       {{kBillingDomainVariable, "example"}},
       {"", "https://vocalith.example"}},
      {"values of the wrong kind", R"({"billingDomain": 1, "legalSite": ["https://vocalith.example"]})", {}, {"", ""}},
      {"not JSON turns even the environment off",
       "{billingDomain",
       {{kBillingDomainVariable, "billing.example"}},
       {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (c.file_text) std::ofstream(file) << *c.file_text;
    auto got = load_link_settings(resources.path(), environment(c.env));
    EXPECT_EQ(got.billing_domain, c.expected.billing_domain);
    EXPECT_EQ(got.legal_site, c.expected.legal_site);
  }
  // A folder in the file's place is unreadable: both off.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  auto got = load_link_settings(resources.path(), environment({{kBillingDomainVariable, "billing.example"}}));
  EXPECT_EQ(got.billing_domain, "");
}

TEST(BillingLink, EachCheckInOrder) {
  const std::string base = "https://pay.billing.example/c?session=";
  const std::string at_limit = base + std::string(kMaxBillingLinkBytes - base.size(), 'a');
  struct Case {
    const char* name;
    nlohmann::json url;  // null: the argument is absent
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      // Accepted, opened as parsed.
      {"the domain itself", "https://billing.example/checkout", "https://billing.example/checkout"},
      {"a subdomain", "https://pay.billing.example/s/1?x=2#f", "https://pay.billing.example/s/1?x=2#f"},
      {"a deeper subdomain", "https://a.b.billing.example/", "https://a.b.billing.example/"},
      {"capital scheme and host", "HTTPS://Pay.Billing.EXAMPLE/x", "https://pay.billing.example/x"},
      {"no path", "https://billing.example", "https://billing.example/"},
      {"default port dropped", "https://billing.example:443/x", "https://billing.example/x"},
      {"8,192 bytes", at_limit, at_limit},
      // Refused.
      {"8,193 bytes", at_limit + "a", std::nullopt},
      {"absent", nullptr, std::nullopt},
      {"a number", 12, std::nullopt},
      {"an object", nlohmann::json{{"url", "https://billing.example/"}}, std::nullopt},
      {"not a URL", "billing.example/checkout", std::nullopt},
      {"relative", "/checkout", std::nullopt},
      {"no host", "https:///checkout", std::nullopt},
      {"http", "http://billing.example/checkout", std::nullopt},
      {"another scheme", "javascript://billing.example/%0aalert(1)", std::nullopt},
      {"user name", "https://user@billing.example/", std::nullopt},
      {"password", "https://:secret@billing.example/", std::nullopt},
      {"user and password", "https://user:secret@billing.example/", std::nullopt},
      {"empty user part", "https://@billing.example/", std::nullopt},
      {"letters of the domain without a dot", "https://evilbilling.example/", std::nullopt},
      {"the domain inside another host", "https://billing.example.evil.test/", std::nullopt},
      {"the parent of the domain", "https://example/", std::nullopt},
      {"trailing dot", "https://billing.example./", std::nullopt},
      {"space", "https://billing.example/a b", std::nullopt},
      {"line break", "https://billing.example/\n", std::nullopt},
      {"raw UTF-8", "https://billing.example/caf\xc3\xa9", std::nullopt},
      // Read otherwise by a browser: it finds a host here, or none at all.
      {"no slashes after the scheme", "https:billing.example/x", std::nullopt},
      {"a forbidden code point in the host", "https://a.b|.billing.example/", std::nullopt},
      {"a backslash before the host's end", "https://evil.example\\.billing.example/", std::nullopt},
      {"an escaped host", "https://pay%2ebilling.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accept_billing_link(c.url.is_null() ? nullptr : &c.url, "billing.example"), c.opened);
  }
  // Without a billing domain every link is refused.
  nlohmann::json good = "https://billing.example/checkout";
  EXPECT_EQ(accept_billing_link(&good, ""), std::nullopt);
}

struct Recorded {
  test::FakeOpener opener;
  std::vector<std::string> outcomes;
  BillingOutcomeReport report() {
    return [this](const std::string& outcome) { outcomes.push_back(outcome); };
  }
};

TEST(BillingOpen, OpensTheParsedLinkAndReportsEachOutcome) {
  Recorded r;
  nlohmann::json url = "HTTPS://Billing.Example/checkout";
  auto result = open_billing_link(&url, kSettings, r.opener, UiLanguage::English, r.report());
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(r.opener.opened, std::vector<std::string>{"https://billing.example/checkout"});

  nlohmann::json refused = "http://billing.example/checkout";
  EXPECT_EQ(open_billing_link(&refused, kSettings, r.opener, UiLanguage::English, r.report()).error,
            "Invalid payment link.");
  EXPECT_EQ(open_billing_link(nullptr, kSettings, r.opener, UiLanguage::Spanish, r.report()).error,
            "Enlace de pago inválido.");
  EXPECT_EQ(r.opener.opened.size(), 1u);

  r.opener.fail = "xdg-open failed with exit status 4";
  EXPECT_EQ(open_billing_link(&url, kSettings, r.opener, UiLanguage::Spanish, r.report()).error,
            "xdg-open failed with exit status 4");
  EXPECT_EQ(r.outcomes, (std::vector<std::string>{"opened", "rejected", "rejected", "failed"}));
}

TEST(LegalOpen, OnlyTheFourAddressesByteForByte) {
  Recorded r;
  const char* addresses[] = {"https://vocalith.example/terminos/", "https://vocalith.example/privacidad/",
                             "https://vocalith.example/en/terms/", "https://vocalith.example/en/privacy/"};
  for (const char* address : addresses) {
    nlohmann::json url = address;
    EXPECT_TRUE(open_legal_page(&url, kSettings, r.opener, UiLanguage::English).ok) << address;
  }
  EXPECT_EQ(r.opener.opened, std::vector<std::string>(std::begin(addresses), std::end(addresses)));

  const nlohmann::json refused[] = {
      "https://vocalith.example/en/terms",          "https://vocalith.example/EN/terms/",
      "HTTPS://vocalith.example/en/terms/",         "https://vocalith.example/en/terms/?x=1",
      "https://vocalith.example/en/terms/#top",     "https://vocalith.example/",
      "https://billing.example/checkout",           " https://vocalith.example/en/terms/",
      12,                                           nlohmann::json::array({"https://vocalith.example/en/terms/"}),
  };
  for (const auto& url : refused)
    EXPECT_EQ(open_legal_page(&url, kSettings, r.opener, UiLanguage::English).error, "Page not available.")
        << url.dump();
  EXPECT_EQ(open_legal_page(nullptr, kSettings, r.opener, UiLanguage::Spanish).error, "Página no disponible.");
  // Without the site no page opens, not even one that looks like a legal path.
  nlohmann::json bare = "/en/terms/";
  EXPECT_EQ(open_legal_page(&bare, LinkSettings{}, r.opener, UiLanguage::English).error, "Page not available.");
  EXPECT_EQ(r.opener.opened.size(), 4u);

  r.opener.fail = "xdg-open was not found on PATH";
  nlohmann::json url = addresses[2];
  EXPECT_EQ(open_legal_page(&url, kSettings, r.opener, UiLanguage::Spanish).error, "xdg-open was not found on PATH");
  EXPECT_TRUE(r.outcomes.empty());  // legal pages record nothing
}

class LinkCommands : public test::CommandFixture {
 protected:
  LinkCommands() {
    platform::set_services({&windows, nullptr, &opener});
    registry().manage(std::make_shared<LinkSettings>(kSettings));
    install_link_commands(*dispatcher);
  }
  ~LinkCommands() override { registry().manage(std::make_shared<LinkSettings>()); }
  test::FakeOpener opener;
};

TEST_F(LinkCommands, TasksFromTheMainWindowOpenAndTheOverlayIsRefused) {
  auto billing = call_and_wait("billing_open", {{"url", "https://pay.billing.example/x"}});
  EXPECT_TRUE(test::is_null_success(billing->result));
  EXPECT_TRUE(billing->on_main);  // task answers arrive on the main thread
  auto legal = call_and_wait("legal_open", {{"url", "https://vocalith.example/privacidad/"}});
  EXPECT_TRUE(test::is_null_success(legal->result));
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://pay.billing.example/x", "https://vocalith.example/privacidad/"}));

  for (const char* command : {"billing_open", "legal_open"}) {
    auto refused = call_and_wait(command, {{"url", "https://vocalith.example/privacidad/"}}, "overlay");
    EXPECT_EQ(refused->result.error, "Unauthorized origin.") << command;
  }
  EXPECT_EQ(opener.opened.size(), 2u);
}

}  // namespace
}  // namespace vh
