#include "backend/service_liveness.hpp"

#include "backend/service_stop.hpp"

namespace vh {

bool verified_service_running(Runtime& runtime) {
  if (runtime.restarting.load(std::memory_order_acquire)) return true;
  std::unique_lock lock(runtime.service_child_mutex, std::try_to_lock);
  // The output reader holds the lock only while the service's output has ended
  // and it waits for the exit: the service is going away then.
  if (!lock.owns_lock() || !runtime.service_child) return false;
  return !try_wait_child(*runtime.service_child).exited;
}

}  // namespace vh
