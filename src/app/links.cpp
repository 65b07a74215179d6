#include "app/links.hpp"

#include "app/telemetry_wiring.hpp"
#include "commands/dispatcher.hpp"
#include "commands/opener_lane.hpp"
#include "core/file_reader.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "core/url.hpp"
#include "platform/opener.hpp"
#include "platform/services.hpp"
#include "telemetry/analytics.hpp"

namespace vh {
namespace {

// Far above any real settings file; a larger one reads as unreadable.
constexpr std::size_t kMaxLinksConfigBytes = 64 * 1024;

bool is_host_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_billing_domain(std::string_view text) {
  if (text.size() > 253) return false;
  std::size_t labels = 0;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    if (!is_host_label(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

bool is_legal_site(std::string_view text) {
  auto url = parse_url(text);
  return url && url->scheme == "https" && !url->host.empty() && format_url_origin(*url) == text;
}

LinkSettings link_settings_from(const nlohmann::json& config, const EnvironmentLookup& env) {
  LinkSettings settings;
  if (auto domain = config_value(config, env, kBillingDomainVariable, "billingDomain"); domain && is_billing_domain(*domain))
    settings.billing_domain = *domain;
  if (auto site = config_value(config, env, kLegalSiteVariable, "legalSite"); site && is_legal_site(*site))
    settings.legal_site = *site;
  return settings;
}

LinkSettings load_link_settings(const std::filesystem::path& resource_dir, const EnvironmentLookup& env) {
  auto read = read_small_file(resource_dir / kLinksConfigFile, kMaxLinksConfigBytes, LinkPolicy::Follow);
  if (read.missing()) return link_settings_from(nullptr, env);
  if (!read.text) return {};
  auto config = nlohmann::json::parse(*read.text, nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded()) return {};
  return link_settings_from(config, env);
}

std::optional<std::string> accept_billing_link(const nlohmann::json* url, std::string_view billing_domain) {
  if (billing_domain.empty()) return std::nullopt;
  if (!url || !url->is_string()) return std::nullopt;
  const auto& text = url->get_ref<const std::string&>();
  if (text.size() > kMaxBillingLinkBytes) return std::nullopt;
  // Read as the browser will read it; no user name or password ever parses.
  auto link = parse_url(text);
  if (!link || link->host.empty()) return std::nullopt;
  if (link->scheme != "https") return std::nullopt;
  const std::string suffix = "." + std::string(billing_domain);
  if (link->host != billing_domain && !ends_with(link->host, suffix)) return std::nullopt;
  return link->href;
}

std::vector<std::string> legal_addresses(std::string_view legal_site) {
  if (legal_site.empty()) return {};
  const std::string site(legal_site);
  return {site + "/terminos/", site + "/privacidad/", site + "/en/terms/", site + "/en/privacy/"};
}

CommandResult open_billing_link(const nlohmann::json* url, const LinkSettings& settings, platform::Opener& opener,
                                UiLanguage language, const BillingOutcomeReport& report) {
  auto link = accept_billing_link(url, settings.billing_domain);
  if (!link) {
    report("rejected");
    return CommandResult::failure(std::string(kInvalidPaymentLink.in(language)));
  }
  if (auto error = opener.open(*link)) {
    report("failed");
    return CommandResult::failure(*error);
  }
  report("opened");
  return CommandResult::success();
}

CommandResult open_legal_page(const nlohmann::json* url, const LinkSettings& settings, platform::Opener& opener,
                              UiLanguage language) {
  if (url && url->is_string()) {
    for (const auto& address : legal_addresses(settings.legal_site)) {
      if (url->get_ref<const std::string&>() != address) continue;
      if (auto error = opener.open(address)) return CommandResult::failure(*error);
      return CommandResult::success();
    }
  }
  return CommandResult::failure(std::string(kPageNotAvailable.in(language)));
}

void install_link_commands(CommandDispatcher& dispatcher) {
  auto settings = [] {
    auto stored = registry().try_get<LinkSettings>();
    return stored ? *stored : LinkSettings{};
  };
  auto lane = shared_opener_lane();
  dispatcher.set_handler("billing_open", [settings, lane](const CommandRequest& request) -> HandlerOutcome {
    return lane->answer_on_lane(request.command, [settings, args = request.args] {
      return open_billing_link(args.get("url"), settings(), platform::opener(),
                               choose_ui_language(require_shell_state()), [](const std::string& outcome) {
                                 with_telemetry([&](Telemetry& t) { report_billing_open(t, outcome); });
                               });
    });
  });
  dispatcher.set_handler("legal_open", [settings, lane](const CommandRequest& request) -> HandlerOutcome {
    return lane->answer_on_lane(request.command, [settings, args = request.args] {
      return open_legal_page(args.get("url"), settings(), platform::opener(),
                             choose_ui_language(require_shell_state()));
    });
  });
}

}  // namespace vh
