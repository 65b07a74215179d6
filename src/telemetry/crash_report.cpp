#include "telemetry/crash_report.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/failure_report.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {
namespace {

struct HookState {
  std::shared_ptr<Telemetry> telemetry;
  std::terminate_handler previous = nullptr;
};

// Never freed: the hook must stay usable until the very end of the process,
// and a thread may be reading an earlier state while a new one is installed.
// Every state stays listed here, so none of them is ever unreachable (a leak).
std::atomic<HookState*> g_hook{nullptr};
std::mutex g_install_mutex;
std::vector<HookState*>* const g_all_states = new std::vector<HookState*>();

struct PendingFailure {
  bool set = false;
  bool message_written = false;
  std::string message;
  PanicLocation where;
};
thread_local PendingFailure t_failure;
thread_local bool t_in_hook = false;
// Set on the crash-report thread: a failure there ends with the message alone,
// never with a report about the report.
thread_local bool t_is_report_thread = false;

std::string current_thread_name() {
  if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  return "<unnamed>";
}

void write_stderr(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

std::string describe_termination() {
  const auto current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

[[noreturn]] void hand_over(std::terminate_handler previous) {
  if (previous) previous();
  std::abort();
}

[[noreturn]] void crash_terminate_handler() noexcept {
  HookState* state = g_hook.load(std::memory_order_acquire);
  const std::terminate_handler previous = state ? state->previous : nullptr;
  if (t_in_hook) hand_over(previous);  // failing again while reporting: no second report
  t_in_hook = true;
  try {
    PendingFailure failure = t_failure;
    if (!failure.set) failure.message = describe_termination();
    if (!failure.message_written) write_stderr(standard_panic_message(current_thread_name(), failure.where, failure.message));
    if (state && state->telemetry && !t_is_report_thread) send_crash_report(*state->telemetry, failure.where);
  } catch (...) {
    // The report is best effort; the program ends the usual way regardless.
  }
  hand_over(previous);
}

// A failure the program survives, reported as the panic it would have been.
void report_recovered_failure(std::string_view what) {
  HookState* state = g_hook.load(std::memory_order_acquire);
  if (!state || !state->telemetry || t_is_report_thread || t_in_hook) return;
  (void)what;  // the report carries no message text, as a crash report does not
  send_crash_report(*state->telemetry, PanicLocation{});
}

}  // namespace

std::string standard_panic_message(std::string_view thread_name, const PanicLocation& where,
                                   std::string_view message) {
  std::string out = "thread '" + std::string(thread_name) + "' panicked";
  if (!where.file.empty())
    out += " at " + where.file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
  out += ":\n";
  out += message;
  out += "\n";
  return out;
}

void install_crash_report_hook(std::shared_ptr<Telemetry> telemetry) {
  std::lock_guard lock(g_install_mutex);
  auto* state = new HookState{std::move(telemetry), nullptr};
  g_all_states->push_back(state);
  HookState* before = g_hook.load(std::memory_order_acquire);
  const std::terminate_handler current = std::get_terminate();
  state->previous = current == crash_terminate_handler ? (before ? before->previous : nullptr) : current;
  g_hook.store(state, std::memory_order_release);
  std::set_terminate(crash_terminate_handler);
  set_failure_reporter(report_recovered_failure);
  // An earlier state is not freed: a thread may be reading it this instant.
}

void fatal(std::string_view message, SourcePosition where) {
  auto& failure = t_failure;
  failure.set = true;
  failure.message = std::string(message);
  failure.where = {where.file, where.line, where.column};
  // The message is written here so that it appears even before the hook exists.
  write_stderr(standard_panic_message(current_thread_name(), failure.where, failure.message));
  failure.message_written = true;
  std::terminate();
}

bool send_crash_report(Telemetry& t, const PanicLocation& where) {
  const auto errors = t.try_errors_consent();
  if (!errors || !*errors) return false;
  auto envelope = build_sentry_envelope(t, build_error_report_event(t, "main_exception", {}, where));
  if (!envelope) return false;
  try {
    std::thread reporter(run_crash_report_thread, std::cref(*envelope));
    reporter.join();
  } catch (...) {
    return false;  // no thread could be started: the report is dropped
  }
  return true;
}

void run_crash_report_thread(const SentryEnvelope& envelope) {
  t_is_report_thread = true;
  try {
    // The failing thread has just read the consent; taking the lock again here
    // could wait on a thread that waits on the failing one.
    deliver_crash_report(envelope, nullptr, /*check_consent=*/false);
  } catch (...) {
    // A failure of the report itself ends here.
  }
}

}  // namespace vh
