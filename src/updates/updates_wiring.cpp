/*
 * Gathers the updater's settings, paths and service hooks into one shared state, exposes that
 * state as page commands, and restarts the program after an install. The handlers fetch the state
 * from the registry at each call instead of holding it. A restart command takes the prepared
 * update and installs it in a blocking step; the restart hook only asks the main loop to quit. The
 * process image is replaced later, by relaunch_after_update, which reads the flags left in the
 * same state.
 */
#include "updates/updates_wiring.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"
#include "backend/text_rules.hpp"
#include "commands/dispatcher.hpp"
#include "commands/opener_lane.hpp"
#include "commands/page_events.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/url.hpp"
#include "platform/folders.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "telemetry/analytics.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"
#include "updates/update_check.hpp"
#include "updates/update_install.hpp"

namespace vh {
namespace {

// Unset variables and values that are not valid UTF-8 both count as absent. The value is copied
// because a later change to the environment may invalidate the pointer getenv returns.
std::optional<std::string> process_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Links are resolved so that the bundle is worked out from the program's real place. If resolving
// fails the path is used as given, and an unknown path stays empty.
std::filesystem::path running_program() {
  auto exe = platform::executable_path();
  if (!exe) return {};
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(*exe, ec);
  return ec ? *exe : canonical;
}

// <bundle>/Contents/MacOS/<executable>
std::filesystem::path installed_bundle(const std::filesystem::path& program) {
  // Three parents up: from /apps/X.app/Contents/MacOS/x the steps are MacOS, Contents and then
  // /apps/X.app.
  return program.empty() ? program : program.parent_path().parent_path().parent_path();
}

// Does not return, so it must be called off the main thread: there the endless sleep would block
// the very loop that has to quit.
void restart_through_exit_path() {
  platform::run_on_main([] { platform::main_loop().quit(0); });
  // The exit path runs on the main thread and the process ends there.
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

// Keeps only the origin, so the feed's own path and query play no part in the result. Text that
// does not parse, or a scheme other than https, gives an empty root.
std::string download_root_for(const std::string& endpoint) {
  auto url = parse_url(endpoint);
  if (!url || url->scheme != "https") return {};
  return format_url_origin(*url) + "/download/";
}

// A setting of the wrong JSON type is skipped and the field keeps its default. The hooks look
// their services up when they run, not here, so a service registered later is still found and one
// that is absent turns the hook into a no-op.
std::shared_ptr<Updates> create_updates(const AppContext& context, const Shell& shell) {
  UpdaterEnvironment env;
  const auto settings = context.config.plugin_settings("updater");
  if (settings.is_object()) {
    if (auto endpoints = settings.find("endpoints"); endpoints != settings.end() && endpoints->is_array())
      for (const auto& endpoint : *endpoints)
        if (endpoint.is_string()) env.endpoints.push_back(endpoint.get<std::string>());
    if (auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) env.pubkey = *key;
    if (auto downgrades = settings.find("allowDowngrades"); downgrades != settings.end() && downgrades->is_boolean())
      env.allow_downgrades = *downgrades;
  }
  env.current_version = context.package.version;
  env.staging = shell.staging;
  // Order matters here: the first endpoint that was kept decides the download root. The empty test
  // guards front(), which is undefined on an empty vector.
  env.download_root = env.endpoints.empty() ? std::string() : download_root_for(env.endpoints.front());
  env.running_program = running_program();
  env.bundle_dir = installed_bundle(env.running_program);
  // This link leads to the file the process was started from, even after another file has taken
  // its path.
  env.running_executable = identity_of_file("/proc/self/exe");
  env.executable_name = context.config.executable_name;
  env.env = process_variable;
  env.send_event = [](const std::string& payload) { (void)emit_to_page("main", "updates-state", payload); };
  env.capture_event = [](std::string_view name, const EventProperties& properties) {
    if (auto telemetry = registry().try_get<Telemetry>()) capture_event(*telemetry, name, properties);
  };
  env.report_error = [](std::string_view name, const EventProperties& properties) {
    if (auto telemetry = registry().try_get<Telemetry>()) report_error_event(*telemetry, name, properties);
  };
  // Without a registered Shell the answer is "not ready".
  env.ui_ready = [] {
    auto s = registry().try_get<Shell>();
    return s && s->ui_ready.load();
  };
  env.stop_service = [] {
    if (auto runtime = registry().try_get<Runtime>()) stop_local_service(*runtime);
  };
  env.flush_telemetry = [] {
    if (auto telemetry = registry().try_get<Telemetry>()) flush_telemetry(*telemetry);
  };
  env.restart = restart_through_exit_path;
  env.open_url = [](const std::string& url) { return platform::opener().open(url); };
  return std::make_shared<Updates>(std::move(env), shell.app_version);
}

void install_update_commands(CommandDispatcher& dispatcher) {
  dispatcher.set_handler("updates_get", [](const CommandRequest&) -> HandlerOutcome {
    return updates_get(registry().get<Updates>());
  });
  dispatcher.set_handler("updates_check", [](const CommandRequest&) -> HandlerOutcome {
    return updates_check(registry().get<Updates>());
  });
  // The manual download opens its link with the system opener.
  auto lane = shared_opener_lane();
  dispatcher.set_handler("updates_download", [lane](const CommandRequest& request) -> HandlerOutcome {
    return lane->answer_on_lane(request.command, [] { return updates_download(registry().get<Updates>()); });
  });
  dispatcher.set_handler("updates_restart", [](const CommandRequest&) -> HandlerOutcome {
    auto updates = registry().try_get<Updates>();
    // Asking for a restart with nothing ready is answered as success and changes nothing.
    if (!updates || updates->snapshot().state != "ready") return CommandResult::success();
    // The state was read in a separate step, so the update may already have been taken by another
    // request; an empty result is answered like "not ready".
    auto update = updates->take_prepared();
    if (!update) return CommandResult::success();
    // Captures of a plain lambda are const; going through a shared_ptr lets the step move the
    // update out. It is therefore good for one run.
    auto taken = std::make_shared<PreparedUpdate>(std::move(*update));
    return HandlerOutcome::then_blocking([updates, taken] {
      install_update_blocking(*updates, std::move(*taken));
      return CommandResult::success();
    }, StepFailureAnswer::own_description());
  });
}

// On success this does not return, because execv replaces the process. Returning means that no
// relaunch was asked for or that starting the program failed.
void relaunch_after_update(const std::vector<std::string>& args) {
  auto updates = registry().try_get<Updates>();
  if (!updates || !updates->relaunch_requested.load()) return;
  // A refused install leaves no new program, and may have had no bundle to
  // put one in: the program then starts again from where it runs now.
  const auto executable = updates->installed.load()
                              ? updates->env.bundle_dir / "Contents/MacOS" / updates->env.executable_name
                              : updates->env.running_program;
  std::vector<std::string> arguments = args;
  // Guarantees a slot for argv[0], which is overwritten next.
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = executable.string();
  // The pointers lead into the strings of `arguments`, which must stay untouched until execv; the
  // closing null marks the end of the array.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered output would vanish with the old process image, so it is written out first.
  std::fflush(nullptr);
  // Only the standard streams cross into the new program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  std::fprintf(stderr, "[updater] the installed program could not be started: %s\n", executable.c_str());
}

}  // namespace vh
