#include "app/app_main.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "app/context_thread.hpp"
#include "app/exit.hpp"
#include "app/setup.hpp"
#include "core/registry.hpp"
#include "core/ui_language.hpp"
#include "pages/embedded_pages.hpp"
#include "platform/folders.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_main_loop.hpp"
#include "platform/gtk/gtk_windows.hpp"
#include "platform/services.hpp"

namespace vh {
namespace {

// SIGINT, SIGTERM and SIGHUP end the program through its normal exit path.
gboolean on_quit_signal(gpointer) {
  request_exit(0);
  return G_SOURCE_CONTINUE;
}

std::optional<platform::SchemeResponse> resolve_page(const std::string& path) {
  auto page = serve_embedded_page(path);
  if (!page) return std::nullopt;
  return platform::SchemeResponse{std::string(page->bytes.begin(), page->bytes.end()), std::string(page->content_type)};
}

}  // namespace

int app_main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Installed first, so that a quit signal during start-up still goes
  // through the exit path once the loop runs.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal_number, on_quit_signal, nullptr);
  std::vector<std::string> args(argv, argv + argc);

  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "error while running application: failed to create the application context\n");
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while building application: cannot open the display\n");
    return 1;
  }
  set_preferred_languages_source(platform::preferred_languages_from_environment);
  platform::gtk::GtkMainLoop loop;
  platform::set_main_loop(&loop);
  platform::gtk::GtkWindows windows(resolve_page);
  platform::gtk::GtkDialogs dialogs;
  platform::set_services({&windows, &dialogs});

  SetupInputs inputs{platform::resource_dir(), platform::user_data_dir(), args};
  loop.post([&] {
    if (auto error = setup_app(*context, inputs)) {
      std::fprintf(stderr, "error while running application: setup failed: %s\n", error->c_str());
      request_exit(1);
    }
  });

  int code = loop.run();
  run_exit_path();
  platform::set_services({});
  return code;
}

}  // namespace vh
