/*
 * Keeps the chosen policy in an atomic, so it can be read off the main thread, while the taskbar
 * hint is changed on the main thread.
 */
#include "platform/activation_policy.hpp"

#include <atomic>

#include "platform/main_loop.hpp"
#include "platform/services.hpp"

namespace vh::platform {
namespace {
std::atomic<ActivationPolicy> current{ActivationPolicy::Regular};
}

void set_activation_policy(ActivationPolicy policy) {
  current.store(policy);
  run_on_main([policy] { windows().set_skip_taskbar("main", policy == ActivationPolicy::Accessory); });
}

ActivationPolicy activation_policy() { return current.load(); }

}  // namespace vh::platform
