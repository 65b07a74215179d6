/*
 * Decides whether the window and page behind a command fit that command's rule.
 * check_command_origin collects the facts in order (shell state, running service, current page)
 * and hands them to origin_rule_admits, which only compares. A fact that is missing at any step
 * ends in a refusal, so passing needs all of them.
 */
#include "commands/origin_guard.hpp"

#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "core/url.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"

namespace vh {

std::string service_origin(std::uint16_t service_port) {
  return "http://127.0.0.1:" + std::to_string(service_port);
}

bool origin_rule_admits(OriginRule rule, std::string_view label, const std::optional<std::string>& url,
                        std::uint16_t service_port) {
  if (!url) return false;
  auto parsed = parse_url(*url);
  return parsed && origin_rule_admits(rule, label, *parsed, service_port);
}

bool origin_rule_admits(OriginRule rule, std::string_view label, const Url& url, std::uint16_t service_port) {
  // Both sides are compared as text, so with port 18787 a page on port 18788 fails even though the
  // host is the same.
  const bool on_service = format_url_origin(url) == service_origin(service_port);
  const bool overlay_path = url.path == kOverlayPagePath;
  // The overlay page is refused in `main` even on the service's own origin, so the two tests
  // cannot both hold.
  const bool main_test = label == "main" && on_service && !overlay_path;
  const bool overlay_test = label == "overlay" && on_service && overlay_path;
  switch (rule) {
    case OriginRule::MainWindow:
      return main_test;
    case OriginRule::OverlayWindow:
      return overlay_test;
    case OriginRule::MainOrOverlay:
      return main_test || overlay_test;
  }
  // Reached only when the value is none of the enumerators; such a rule admits nobody.
  return false;
}

std::string localized_now(LocalizedText text) {
  // Before Shell is registered there is no stored choice, so the system's preferred languages
  // decide.
  if (auto shell = registry().try_get<Shell>()) return std::string(localized(*shell, text));
  return std::string(text.in(choose_ui_language_from("system", system_preferred_languages())));
}

std::optional<std::string> check_command_origin(const std::string& label, OriginRule rule,
                                                const ServiceRunning& service_running, const CallerPage* page_now) {
  auto refuse = [] { return std::optional<std::string>(localized_now(kUnauthorizedOrigin)); };
  auto shell = registry().try_get<Shell>();
  if (!shell) return refuse();
  // Read without holding anything across the wait for the main thread.
  const std::uint16_t port = shell->service_port;
  // Calling an empty std::function throws, so emptiness is tested first and counts as not running.
  if (!service_running || !service_running()) return refuse();
  if (page_now) {
    if (!page_now->parsed || !origin_rule_admits(rule, label, *page_now->parsed, port)) return refuse();
    return std::nullopt;
  }
  // Capturing `label` by reference relies on this call waiting until the lambda has run.
  auto url = platform::run_on_main_sync([&label] { return platform::windows().current_url(label); });
  if (!url) return refuse();  // the main loop no longer runs work
  if (!origin_rule_admits(rule, label, *url, port)) return refuse();
  return std::nullopt;
}

}  // namespace vh
