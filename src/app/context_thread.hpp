#pragma once
#include <optional>

#include "config/app_config.hpp"

namespace vh {

inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it; nothing when the thread cannot start or building fails.
std::optional<AppContext> build_context_on_thread();

}  // namespace vh
