// Page URLs as a web view may report them: parsing, the origin text, the path,
// and the guard's decision for every window label and rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/origin_guard.hpp"
#include "core/url.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kLabels[] = {"main", "overlay", "splash", "overlay-guides", "overlay-menu", "Main", ""};
constexpr vh::OriginRule kRules[] = {vh::OriginRule::MainWindow, vh::OriginRule::OverlayWindow,
                                     vh::OriginRule::MainOrOverlay};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the service port; the rest is the URL text.
  const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::optional<std::string> url(text);

  auto parsed = vh::parse_url(text);
  std::string origin;
  if (parsed) {
    origin = vh::format_url_origin(*parsed);
    check(origin == "null" || origin.find("://") != std::string::npos);
    check(origin.find('/', origin.find("://") + 3) == std::string::npos || origin == "null");
    // What the reader writes back reads back the same.
    auto again = vh::parse_url(parsed->href);
    check(again.has_value() && again->href == parsed->href && vh::format_url_origin(*again) == origin);
  }
  const std::string service = vh::service_origin(port);

  for (auto label : kLabels) {
    const bool main = vh::origin_rule_admits(vh::OriginRule::MainWindow, label, url, port);
    const bool overlay = vh::origin_rule_admits(vh::OriginRule::OverlayWindow, label, url, port);
    const bool either = vh::origin_rule_admits(vh::OriginRule::MainOrOverlay, label, url, port);
    check(either == (main || overlay));
    check(!(main && overlay));
    if (main || overlay) {
      // Admitted: a parsed URL on exactly the service's origin, from its own window.
      check(parsed.has_value());
      check(origin == service);
      check(main ? label == "main" && parsed->path != vh::kOverlayPagePath
                 : label == "overlay" && parsed->path == vh::kOverlayPagePath);
    }
    for (auto rule : kRules) check(!vh::origin_rule_admits(rule, label, std::nullopt, port));
  }
  return 0;
}
