/*
 * Drains the service's standard output, turns each matching readiness line into a message for
 * whoever waits on the start, then works out how the process ended. read_backend_output drives it:
 * read_lines polls the pipe and feeds a LineSplitter whose sink sends on the ReadinessSignal, and
 * afterwards the child recorded in Runtime is polled under its mutex until it is reaped. The
 * signal is closed before that wait, so a waiting starter learns at once that no more lines will
 * come.
 */
#include "backend/output_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "backend/readiness_line.hpp"
#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"

namespace vh {

void ReadinessSignal::send() {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  changed_.notify_all();
}

void ReadinessSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

ReadinessSignal::Outcome ReadinessSignal::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return pending_ > 0 || closed_; })) return Outcome::TimedOut;
  // Pending messages come before the closed flag, so a line read just before the stream ended
  // still counts: with one message pending on a closed channel, the first wait answers Signalled
  // and the next Closed.
  if (pending_ > 0) {
    --pending_;
    return Outcome::Signalled;
  }
  return Outcome::Closed;
}

// Takes the raw wait status, not an exit code: exit code 3 arrives as 0x300 and gives Error, death
// by SIGKILL arrives as 9 and gives Signal.
ExitReason classify_exit(int raw_wait_status) {
  if (raw_wait_status == 0) return ExitReason::Clean;
  if (WIFSIGNALED(raw_wait_status)) return ExitReason::Signal;
  return ExitReason::Error;
}

const char* exit_reason_word(ExitReason reason) {
  switch (reason) {
    case ExitReason::Clean: return "clean";
    case ExitReason::Signal: return "signal";
    case ExitReason::Error: return "error";
  }
  return "error";
}

namespace {

// Reads the stream to its end, handing every line to the sink. Answers false
// when a stop was requested before the end.
bool read_lines(int fd, const std::stop_token& stop, const LineSplitter::Sink& sink) {
  // Makes a stop request visible to poll, which would otherwise sleep until the service writes or
  // closes its output.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [&] {
    if (wake.valid()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    }
  });
  LineSplitter lines(sink);
  std::vector<char> buffer(kOutputBufferSize);
  for (;;) {
    if (stop.stop_requested()) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    // Without the eventfd only the pipe is polled, and a 100 ms timeout brings the loop back to
    // the stop check.
    const int ready = ::poll(fds, wake.valid() ? 2 : 1, wake.valid() ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    // A wake-up from the eventfd alone leaves the pipe's revents at zero. A hang-up sets them, so
    // the read below then sees the end of the stream.
    if (ready <= 0 || fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream or read error
    lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  lines.finish();
  return true;
}

// A diagnostic line for the start-up benchmark, off unless asked for: the
// moment the readiness line was read, on the clock the benchmark stamps with.
void trace_service_ready() {
  static const bool trace = std::getenv("VH_TRACE_LOADS") != nullptr;
  if (!trace) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "[desktop] service ready: %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
  std::fflush(stderr);
}

}  // namespace

void read_backend_output(std::stop_token stop, OutputReaderJob job) {
  const auto expected_port = job.expected_port;
  auto& readiness = *job.readiness;
  const bool reached_end = read_lines(job.output.get(), stop, [&](std::string_view line) {
    if (is_readiness_line(line, expected_port)) {
      trace_service_ready();
      readiness.send();
    }
  });
  job.output.reset();
  readiness.close();
  if (!reached_end) return;

  Runtime& runtime = *job.runtime;
  // The shell is ending the service itself here, so the exit is no event to report.
  if (runtime.quitting.load(std::memory_order_acquire) || runtime.restarting.load(std::memory_order_acquire))
    return;

  int status = 0;
  {
    std::lock_guard lock(runtime.service_child_mutex);
    // The record may have been taken, or replaced by a later start, since this reader began;
    // another child's exit must not be reported as this one's.
    if (!runtime.service_child || runtime.service_child->pid != job.pid) return;
    // The end of the output can come before the process is reapable, so the exit is polled for a
    // limited time.
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
      const ChildWait wait = try_wait_child(*runtime.service_child);
      if (wait.exited) {
        status = wait.wait_status;
        // It stays recorded, but it no longer runs: its pid may come back as another process's.
        runtime.service_pid.store(0, std::memory_order_release);
        break;
      }
      if (std::chrono::steady_clock::now() - began >= kExitWaitLimit || stop.stop_requested()) return;
      std::this_thread::sleep_for(kExitPollInterval);
    }
  }

  const char* reason = exit_reason_word(classify_exit(status));
  // A clean exit reaches capture_event alone, any other exit both hooks. Either hook may be empty,
  // and the child's lock is already released.
  if (std::string_view(reason) != "clean" && job.hooks.report_error_event)
    job.hooks.report_error_event("backend_exited", {{"area", "backend"}, {"reason", reason}});
  if (job.hooks.capture_event) job.hooks.capture_event("backend_exited", {{"reason", reason}});
}

}  // namespace vh
