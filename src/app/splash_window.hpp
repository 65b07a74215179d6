#pragma once
#include <optional>
#include <string>

namespace vh {

struct Shell;

// Opens the splash window in the interface language; answers the
// window-creation error when it cannot be built.
std::optional<std::string> open_splash_window(const Shell& shell);

}  // namespace vh
