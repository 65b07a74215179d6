/*
 * Fills the platform name into the bridge script on first use and hands out copies of that one
 * result.
 */
#include "bridge/page_bridge_script.hpp"

namespace vh {

extern const std::string_view kPageBridgeTemplate;

namespace {

constexpr std::string_view kPlatformPlaceholder = "__VH_PLATFORM__";

std::string fill_platform() {
  std::string script(kPageBridgeTemplate);
  // The search resumes behind the inserted name, so replaced text is not scanned again.
  for (auto at = script.find(kPlatformPlaceholder); at != std::string::npos;
       at = script.find(kPlatformPlaceholder, at + kBridgePlatform.size())) {
    script.replace(at, kPlatformPlaceholder.size(), kBridgePlatform);
  }
  return script;
}

}  // namespace

std::string_view page_bridge_template() { return kPageBridgeTemplate; }

std::string page_bridge_script() {
  static const std::string script = fill_platform();
  return script;
}

}  // namespace vh
