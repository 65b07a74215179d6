#include "backend/service_launch.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>
#include <vector>

#include "backend/local_http.hpp"
#include "backend/output_reader.hpp"
#include "backend/service_child.hpp"
#include "backend/service_stop.hpp"
#include "backend/spawn_thread.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"

namespace vh {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A descriptor of ours moved to 3 or above, so that placing it on 0, 1 or 2 in
// the child is never a no-op that keeps its close-on-exec flag.
bool lift_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  UniqueFd lifted(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!lifted.valid()) return false;
  fd = std::move(lifted);
  return true;
}

// Starts the service with the working folder, the standard streams and the
// signal set-up; the pid once the exec has succeeded. The child stays in our
// process group: no setpgid, no setsid.
std::optional<pid_t> start_process(const Shell& shell, const EnvMap& env, int stdin_read, int stdout_write) {
  const std::string dir = shell.backend_dir.string();
  const std::string program = shell.python.string();
  std::vector<std::string> env_lines;
  env_lines.reserve(env.size());
  for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  std::string arg1 = "server.py";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  auto errors = make_pipe();
  if (!errors) return std::nullopt;
  const ChildPlan plan{program.c_str(), argv,         envp.data(),          dir.c_str(),
                       stdin_read,      stdout_write, errors->write.get(), ::getpid()};

  std::optional<pid_t> started;
  // Started from the spawn thread, which lives as long as the process: the
  // child's parent-death signal is tied to the thread that created it.
  run_on_spawn_thread([&] {
    const pid_t pid = spawn_service_child(plan);
    if (pid > 0) started = pid;
  });
  if (!started) return std::nullopt;

  errors->write.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(errors->read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return started;  // the exec closed the pipe: the service runs

  // The exec failed: reap the child, which has ended.
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(*started, &status, 0);
  } while (r < 0 && errno == EINTR);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> spawn_local_service(const Shell& shell, Runtime& runtime, const BackendHooks& hooks,
                                               const std::optional<std::string>& account,
                                               const SpawnOptions& options) {
  const UiLanguage language = choose_ui_language(shell);
  const std::string did_not_start(kServiceDidNotStart.in(language));

  const EnvMap snapshot = options.environment ? *options.environment : environment_snapshot();
  auto cloud = load_cloud_config(shell.backend_dir, snapshot);
  if (auto* error = std::get_if<std::string>(&cloud)) return *error;

  const ServiceTelemetrySettings telemetry =
      hooks.telemetry_settings ? hooks.telemetry_settings() : ServiceTelemetrySettings{};
  const std::string token = make_access_token();
  const EnvMap env = build_service_environment(
      {shell, snapshot, std::get<CloudConfig>(cloud), telemetry, account, token});

  {
    std::lock_guard lock(runtime.token_mutex);
    runtime.token = token;
  }

  auto input = make_pipe();
  auto output = make_pipe();
  const bool pipes = input && output && lift_above_standard_streams(input->read) &&
                     lift_above_standard_streams(output->write);

  std::unique_lock starting(runtime.starting_mutex);
  // Once the exit path has begun, nothing new starts: it could not stop it.
  if (runtime.quitting.load(std::memory_order_acquire)) return did_not_start;
  std::optional<pid_t> pid;
  if (pipes) pid = start_process(shell, env, input->read.get(), output->write.get());
  if (!pid) {
    starting.unlock();
    if (hooks.report_error_event) hooks.report_error_event("backend_spawn_failed", {{"area", "backend"}});
    return did_not_start;
  }
  // Our copies of the child's ends must go, or the output would never reach its end.
  input->read.reset();
  output->write.reset();

  // Until it is verified, the child waits where the exit path finds it too.
  runtime.starting_child.emplace();
  runtime.starting_child->pid = *pid;
  runtime.starting_child->stdin_pipe = std::move(input->write);
  starting.unlock();

  auto readiness = std::make_shared<ReadinessSignal>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  OutputReaderJob job{std::move(output->read), readiness, *pid, shell.service_port, &runtime, hooks};
  runtime.adopt_reader(std::jthread([job = std::move(job), finished](std::stop_token stop) mutable {
                         read_backend_output(stop, std::move(job));
                         finished->store(true, std::memory_order_release);
                       }),
                       finished);

  const bool ready = readiness->wait_for(options.readiness_limit) == ReadinessSignal::Outcome::Signalled &&
                     probe_local_service(shell.service_port, token, shell.instance_id);

  starting.lock();
  // Gone from the slot: the exit path took it and stops it.
  if (!runtime.starting_child || runtime.starting_child->pid != *pid) return did_not_start;
  ServiceChild child = std::move(*runtime.starting_child);
  runtime.starting_child.reset();
  if (ready) {
    // Recorded before the starting lock goes, so that the exit path finds it in one place or the other.
    runtime.record_service_child(std::move(child));
    return std::nullopt;
  }
  starting.unlock();
  kill_child_and_close(child);
  return did_not_start;
}

}  // namespace vh
