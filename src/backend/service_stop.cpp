/*
 * Ends a service child with SIGINT, a polled grace period and, if that runs out, SIGKILL. The
 * ServiceChild carries `reaped` and the wait status between these steps, because a reaped pid may
 * be reused by the system and must not be signalled again. At exit the child still being started
 * and the verified one both go this way, one after the other.
 */
#include "backend/service_stop.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace vh {

ChildWait try_wait_child(ServiceChild& child) {
  if (child.reaped) return {true, child.wait_status, false};
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return {};
  // `reaped` stays false here, so a later call still signals and waits.
  if (r < 0) return {true, 0, true};
  child.reaped = true;
  child.wait_status = status;
  return {true, status, false};
}

bool interrupt_and_wait(ServiceChild& child, std::chrono::seconds limit) {
  const ChildWait first = try_wait_child(child);
  if (first.exited && !first.wait_failed) return true;
  // An unobservable child is still asked to stop: only a reap proves it is gone.
  if (!child.reaped) ::kill(child.pid, SIGINT);
  // Only a failed wait gets here; polling would count it as exited anyway.
  if (first.exited) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (try_wait_child(child).exited) return true;
    std::this_thread::sleep_for(kExitPollInterval);
  }
  return false;
}

void kill_child_and_close(ServiceChild& child) {
  if (!child.reaped) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid) {
      child.reaped = true;
      child.wait_status = status;
    }
  }
  child.stdin_pipe.reset();
}

void stop_local_service(Runtime& runtime) {
  // Raised before the lock is taken: a launch that locks later sees it and starts nothing, and one
  // that locked earlier has left any child where the two takes below look.
  runtime.quitting.store(true, std::memory_order_release);
  std::optional<ServiceChild> starting;
  {
    std::lock_guard lock(runtime.starting_mutex);
    starting.swap(runtime.starting_child);
  }
  std::optional<ServiceChild> running = runtime.take_service_child();
  // A service still on its way up is stopped the same way; its start then fails.
  for (std::optional<ServiceChild>* child : {&starting, &running}) {
    if (*child && !interrupt_and_wait(**child, kStopGracePeriod)) kill_child_and_close(**child);
  }
}

}  // namespace vh
