/*
 * Holds the shared registry as a function-local static, built on first use.
 */
#include "core/registry.hpp"

namespace vh {

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace vh
