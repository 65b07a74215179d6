#pragma once
// The two kinds of outside pages the interface may open in the browser:
// checkout and account pages of the billing provider, and the maker's legal
// pages. The shell never opens an arbitrary link for a page.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_result.hpp"
#include "core/localized_text.hpp"
#include "telemetry/telemetry_settings.hpp"

namespace vh {

namespace platform {
class Opener;
}
class CommandDispatcher;

inline constexpr const char* kBillingDomainVariable = "VOCALITH_BILLING_DOMAIN";
inline constexpr const char* kLegalSiteVariable = "VOCALITH_LEGAL_SITE";
inline constexpr const char* kLinksConfigFile = "links-config.json";
inline constexpr std::size_t kMaxBillingLinkBytes = 8192;

inline constexpr LocalizedText kInvalidPaymentLink{"Enlace de pago inválido.", "Invalid payment link."};
inline constexpr LocalizedText kPageNotAvailable{"Página no disponible.", "Page not available."};

// Read once at setup. A setting that is missing, blank or not of its form is
// kept empty, and an empty setting refuses every link of its kind.
struct LinkSettings {
  std::string billing_domain;  // a lower-case host name of two labels or more
  std::string legal_site;      // an https origin, no trailing slash
};

// A lower-case host name of at least two labels: a single label would admit
// every host under a top-level domain.
bool is_billing_domain(std::string_view text);
// An https origin written the way it serialises ("https://host[:port]").
bool is_legal_site(std::string_view text);

// The environment variable when set and not empty, else the settings file's
// value (billingDomain, legalSite); null config: no file.
LinkSettings link_settings_from(const nlohmann::json& config, const EnvironmentLookup& env);
// Reads <resource_dir>/links-config.json and the environment. A file that
// exists but cannot be read or is not JSON turns both settings off.
LinkSettings load_link_settings(const std::filesystem::path& resource_dir,
                                const EnvironmentLookup& env = process_environment);

// The serialised link to open, when the argument passes every billing check
// in order (text of at most 8,192 bytes, absolute URL, host, https, no user
// name or password, the billing domain or one of its subdomains).
std::optional<std::string> accept_billing_link(const nlohmann::json* url, std::string_view billing_domain);

// The four legal pages (terms and privacy, Spanish then English); none when
// the site is not set.
std::vector<std::string> legal_addresses(std::string_view legal_site);

// Told each billing outcome: "opened", "failed" or "rejected".
using BillingOutcomeReport = std::function<void(const std::string& outcome)>;

// The commands' work once the caller passed the guard.
CommandResult open_billing_link(const nlohmann::json* url, const LinkSettings& settings, platform::Opener& opener,
                                UiLanguage language, const BillingOutcomeReport& report);
CommandResult open_legal_page(const nlohmann::json* url, const LinkSettings& settings, platform::Opener& opener,
                              UiLanguage language);

// billing_open and legal_open, with the registry's settings, the system opener
// and the telemetry report.
void install_link_commands(CommandDispatcher& dispatcher);

}  // namespace vh
