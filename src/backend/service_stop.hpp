#pragma once
// Ending the service: an interrupt with a grace period, then a forced kill.
#include <chrono>

#include "backend/runtime.hpp"

namespace vh {

inline constexpr std::chrono::seconds kStopGracePeriod{5};
inline constexpr std::chrono::seconds kAccountSwitchGracePeriod{8};
inline constexpr std::chrono::milliseconds kExitPollInterval{25};

struct ChildWait {
  bool exited = false;
  int wait_status = 0;
  // The wait call itself failed: the process could not be observed. It counts as
  // exited for waiting purposes, but it was not reaped by us.
  bool wait_failed = false;
};

// Non-blocking: reaps the process when it has ended.
ChildWait try_wait_child(ServiceChild& child);

// SIGINT to the process alone, then polls every 25 ms until the limit.
// True when it has exited by then; it is never killed here.
bool interrupt_and_wait(ServiceChild& child, std::chrono::seconds limit);

// SIGKILL unless already reaped, a blocking reap, and the kept input pipe closed.
void kill_child_and_close(ServiceChild& child);

// Raises `quitting`, takes the service out of the runtime and ends it. Never fails.
void stop_local_service(Runtime& runtime);

}  // namespace vh
