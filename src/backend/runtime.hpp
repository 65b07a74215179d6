#pragma once
// The running local service and what belongs to its run. Each field carries its
// own lock; they are taken only for short reads and updates.
#include <sys/types.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/unique_fd.hpp"

namespace vh {

// The service's child process as the shell holds it. Only this handle reaps the
// process, so "reaped" is the truth about whether the pid is still ours to signal.
// Dropping it closes the kept input pipe; it never signals the process.
struct ServiceChild {
  pid_t pid = -1;
  bool reaped = false;
  int wait_status = 0;  // the raw status once reaped
  UniqueFd stdin_pipe;  // write end of the service's standard input, kept open, never written
};

struct Runtime {
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  mutable std::mutex service_child_mutex;
  std::optional<ServiceChild> service_child;
  // The pid of the child in `service_child` (0 when empty), kept in step with it
  // under its lock, so that the origin guard can ask whether our service runs
  // without waiting for the lock (the output reader and the account switch hold
  // it for seconds).
  std::atomic<pid_t> service_pid{0};

  // Under `service_child_mutex`, held by the caller: places the child (or none)
  // and keeps `service_pid` in step. Answers what was there before.
  std::optional<ServiceChild> replace_service_child_locked(std::optional<ServiceChild> child);
  // The same, taking the lock itself.
  void record_service_child(ServiceChild child);
  std::optional<ServiceChild> take_service_child();

  // A child that has been spawned but not yet verified. The exit path takes and
  // stops it as well; `spawn_local_service` moves it into `service_child` while
  // it holds this lock, so a child is always in one slot or the other. Lock
  // order: this one, then `service_child_mutex`.
  mutable std::mutex starting_mutex;
  std::optional<ServiceChild> starting_child;

  mutable std::mutex token_mutex;
  std::string token;

  mutable std::mutex account_mutex;
  std::optional<std::string> account;

  std::atomic<bool> restarting{false};
  std::atomic<bool> quitting{false};

  // The output readers of this run's starts. Joined when the record goes away,
  // which happens before the fields above are destroyed.
  void adopt_reader(std::jthread reader, std::shared_ptr<std::atomic<bool>> finished);
  // Whether every reader adopted so far has ended: its output reached its end
  // and whatever it had to record about the exit has been recorded.
  bool readers_finished();

 private:
  struct Reader {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex readers_mutex_;
  std::list<Reader> readers_;
};

}  // namespace vh
