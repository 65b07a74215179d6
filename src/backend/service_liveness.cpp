#include "backend/service_liveness.hpp"

#include <sys/wait.h>

namespace vh {

bool verified_service_running(Runtime& runtime) {
  if (runtime.restarting.load(std::memory_order_acquire)) return true;
  const pid_t pid = runtime.service_pid.load(std::memory_order_acquire);
  if (pid <= 0) return false;
  // Looked at, not reaped: the child's owner reaps it. A child already reaped
  // (the call fails) or ended and not yet reaped counts as gone.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

}  // namespace vh
