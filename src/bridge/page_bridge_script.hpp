#pragma once
// The page bridge injected into `main` and `overlay` after the IPC runtime.
#include <string>
#include <string_view>

namespace vh {

// The platform name the service's pages expect to read from the bridge.
inline constexpr std::string_view kBridgePlatform = "darwin";

// The script as built into the program, with its platform placeholder.
std::string_view page_bridge_template();

// The script to inject: the same text for every window and every run, with the
// placeholder filled in (made once).
std::string page_bridge_script();

}  // namespace vh
