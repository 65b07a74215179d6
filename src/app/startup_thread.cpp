#include "app/startup_thread.hpp"

#include <sys/stat.h>

#include <memory>
#include <thread>
#include <variant>

#include "windows/page_scripts.hpp"
#include "app/exit.hpp"
#include "app/splash_window.hpp"
#include "app/startup_failure.hpp"
#include "app/startup_ready.hpp"
#include "auth/session_store.hpp"
#include "backend/backend_hooks.hpp"
#include "backend/local_http.hpp"
#include "backend/port_probe.hpp"
#include "backend/runtime.hpp"
#include "backend/service_launch.hpp"
#include "core/localized_text.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "core/url.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "updates/update_check.hpp"
#include "windows/main_window_spec.hpp"

namespace vh {
namespace {

constexpr LocalizedText kPortsTaken{
    "Otra aplicación está usando los puertos de Vocalith. Cierra la otra instancia y vuelve a abrir la aplicación.",
    "Another application is using the Vocalith ports. Close the other instance and reopen the application."};
constexpr LocalizedText kPythonTitle{"Falta el entorno de Python", "Python environment missing"};
constexpr LocalizedText kPythonMessage{
    "No se encontró el entorno virtual .venv.\n\nCréalo desde la raíz del proyecto:\n\n  python3.12 -m venv .venv && "
    ".venv/bin/pip install -r requirements.txt",
    "The virtualenv at .venv was not found.\n\nCreate it from the repo root:\n\n  python3.12 -m venv .venv && "
    ".venv/bin/pip install -r requirements.txt"};

// The main window, built hidden while the service starts, so that once it is
// ready the window has only the page to load. Built once the splash's page has
// loaded, which it would otherwise compete with. Dropped with its web process
// on every way out of the start-up but the window's creation. Both ends run on
// the main thread, in order: the start-up never waits for the build.
class PreparedMainWindow {
 public:
  PreparedMainWindow(const platform::WindowSpec* options, std::shared_ptr<SplashLoad> splash) {
    if (!options) return;
    label_ = options->label;
    // A failure to prepare costs only the head start: create() builds it anew.
    if (!platform::run_on_main([state = state_, options = *options, splash] {
          auto prepare = [state, options] {
            if (state->dropped || exit_requested()) return;
            state->built = !platform::windows().prepare(options);
          };
          // Queued behind what the splash's load has left to do, not run inside it.
          if (splash)
            splash->then([prepare] { platform::run_on_main(prepare); });
          else
            prepare();
        }))
      label_.clear();
  }
  PreparedMainWindow(const PreparedMainWindow&) = delete;
  PreparedMainWindow& operator=(const PreparedMainWindow&) = delete;
  ~PreparedMainWindow() { drop(); }

  void drop() {
    if (label_.empty()) return;
    platform::run_on_main([state = state_, label = label_] {
      state->dropped = true;
      if (state->built) platform::windows().discard_prepared(label);
    });
    label_.clear();
  }
  // Main thread, in create(): what was prepared is taken, and a build still
  // waiting on the splash never comes.
  void taken() {
    state_->dropped = true;
    label_.clear();
  }

 private:
  // Main thread only.
  struct State {
    bool dropped = false;
    bool built = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::string label_;
};

// The main window's options; known before the service starts, since the
// origin comes from the shell's own ports. An error text for an origin that
// does not parse.
std::variant<platform::WindowSpec, std::string> main_window_options(const Shell& shell) {
  const std::string origin_text = format_ui_origin(shell);
  auto origin = parse_url(origin_text + "/");
  if (!origin) return "relative URL without a base: " + origin_text;
  return main_window_spec(shell, format_url_origin(*origin), registry().get<PageScripts>().scripts);
}

}  // namespace

void start_backend_and_main_window(const BackendHooks& hooks) {
  Shell& shell = require_shell_state();
  const UiLanguage language = choose_ui_language(shell);
  if (exit_requested()) return;

  const auto options = main_window_options(shell);
  // Absent when no splash was opened (launched at login): nothing to wait for.
  const auto splash = registry().try_get<SplashLoad>();
  PreparedMainWindow prepared(std::get_if<platform::WindowSpec>(&options), splash);

  if (!probe_port_free(shell.service_port) || !probe_port_free(shell.ws_port)) {
    prepared.drop();
    fail_startup(std::string(kPortsTaken.in(language)), "ports");
    return;
  }

  struct stat info {};
  if (::stat(shell.python.c_str(), &info) != 0) {
    prepared.drop();
    show_startup_failure(std::string(kPythonTitle.in(language)), std::string(kPythonMessage.in(language)), "python");
    return;
  }

  if (auto error = spawn_local_service(shell, registry().get<Runtime>(), hooks, std::nullopt)) {
    prepared.drop();
    // A quit while the service started stopped it: that is no start-up failure.
    if (!exit_requested()) fail_startup(*error, "backend");
    return;
  }

  if (auto store = registry().try_get<Store>()) preload_session_key(*store);

  if (const auto* error = std::get_if<std::string>(&options)) {
    fail_startup(*error, "window");
    return;
  }
  // Its page must not load beside the splash's. The splash ends its own wait
  // at the limit; ours is only a bound in case the main loop no longer runs.
  if (splash) splash->wait_for(kSplashLoadLimit);
  // Created on the main thread, where quitting begins: no window once it has.
  std::optional<std::string> failure;
  const auto created = platform::run_on_main_sync([&] {
    if (exit_requested()) return false;
    failure = platform::windows().create(std::get<platform::WindowSpec>(options));
    if (!failure) prepared.taken();
    return !failure;
  });
  if (failure) {
    prepared.drop();
    fail_startup(*failure, "window");
    return;
  }
  // Not created, with no failure: the program is quitting, which is no start-up failure.
  if (!created || !*created) return;

  start_startup_watchdog();
  // Only with a public key configured; otherwise no check ever runs.
  if (auto updates = registry().try_get<Updates>()) start_update_checks(*updates);
}

void start_startup_thread(const BackendHooks& hooks) {
  std::thread([hooks] { start_backend_and_main_window(hooks); }).detach();
}

}  // namespace vh
