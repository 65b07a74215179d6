/*
 * Fetches the Shell from the registry, which throws until it is placed.
 */
#include "core/shell_state.hpp"

#include "core/registry.hpp"

namespace vh {

Shell& require_shell_state() { return registry().get<Shell>(); }

}  // namespace vh
