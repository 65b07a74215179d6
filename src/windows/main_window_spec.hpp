#pragma once
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace vh {

struct Shell;

// The main window as the start-up thread builds it: hidden, centred, on the
// service's origin, with the page scripts injected.
platform::WindowSpec main_window_spec(const Shell& shell, const std::string& origin,
                                      std::vector<std::string> page_scripts);

// The user agent the service's pages see.
std::string main_window_user_agent(const std::string& app_version);

}  // namespace vh
