#include "app/startup_thread.hpp"

#include <sys/stat.h>

#include <thread>

#include "windows/page_scripts.hpp"
#include "app/exit.hpp"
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

}  // namespace

void start_backend_and_main_window(const BackendHooks& hooks) {
  Shell& shell = require_shell_state();
  const UiLanguage language = choose_ui_language(shell);
  if (exit_requested()) return;

  if (!probe_port_free(shell.service_port) || !probe_port_free(shell.ws_port)) {
    fail_startup(std::string(kPortsTaken.in(language)), "ports");
    return;
  }

  struct stat info {};
  if (::stat(shell.python.c_str(), &info) != 0) {
    show_startup_failure(std::string(kPythonTitle.in(language)), std::string(kPythonMessage.in(language)), "python");
    return;
  }

  if (auto error = spawn_local_service(shell, registry().get<Runtime>(), hooks, std::nullopt)) {
    // A quit while the service started stopped it: that is no start-up failure.
    if (!exit_requested()) fail_startup(*error, "backend");
    return;
  }

  if (auto store = registry().try_get<Store>()) preload_session_key(*store);

  const std::string origin_text = format_ui_origin(shell);
  auto origin = parse_url(origin_text + "/");
  if (!origin) {
    fail_startup("relative URL without a base: " + origin_text, "window");
    return;
  }
  auto options = main_window_spec(shell, format_url_origin(*origin), registry().get<PageScripts>().scripts);
  // Created on the main thread, where quitting begins: no window once it has.
  std::optional<std::string> failure;
  const auto created = platform::run_on_main_sync([&] {
    if (exit_requested()) return false;
    failure = platform::windows().create(options);
    return !failure;
  });
  if (failure) {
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
