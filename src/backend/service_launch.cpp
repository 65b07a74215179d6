#include "backend/service_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <variant>
#include <vector>

#include "backend/local_http.hpp"
#include "backend/output_reader.hpp"
#include "backend/service_stop.hpp"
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

// posix_spawn with the working folder, the standard streams and the signal set-up.
// The child stays in our process group: no setpgid, no setsid.
std::optional<pid_t> start_process(const Shell& shell, const EnvMap& env, int stdin_read, int stdout_write) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  const std::string dir = shell.backend_dir.string();
  bool ready = posix_spawn_file_actions_adddup2(&actions, stdin_read, STDIN_FILENO) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, stdout_write, STDOUT_FILENO) == 0 &&
               posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) == 0 &&
               reset_sigint_before_exec(attributes);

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

  pid_t pid = -1;
  if (ready) ready = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!ready) return std::nullopt;
  return pid;
}

}  // namespace

bool reset_sigint_before_exec(posix_spawnattr_t& attributes) {
  sigset_t defaults;
  sigset_t empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
         posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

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
  std::optional<pid_t> pid;
  if (input && output) pid = start_process(shell, env, input->read.get(), output->write.get());
  if (!pid) {
    if (hooks.report_error_event) hooks.report_error_event("backend_spawn_failed", {{"area", "backend"}});
    return did_not_start;
  }
  // Our copies of the child's ends must go, or the output would never reach its end.
  input->read.reset();
  output->write.reset();

  ServiceChild child;
  child.pid = *pid;
  child.stdin_pipe = std::move(input->write);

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
  if (!ready) {
    kill_child_and_close(child);
    return did_not_start;
  }

  std::lock_guard lock(runtime.service_child_mutex);
  runtime.service_child = std::move(child);
  return std::nullopt;
}

}  // namespace vh
