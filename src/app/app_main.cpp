#include "app/app_main.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/app_menu.hpp"
#include "app/application.hpp"
#include "app/auth_wiring.hpp"
#include "auth/oauth.hpp"
#include "app/context_thread.hpp"
#include "app/exit.hpp"
#include "windows/page_scripts.hpp"
#include "app/setup.hpp"
#include "app/startup_thread.hpp"
#include "backend/runtime.hpp"
#include "bridge/page_bridge_script.hpp"
#include "capture/clip_commands.hpp"
#include "core/leak_check.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "pages/embedded_pages.hpp"
#include "platform/autostart.hpp"
#include "platform/folders.hpp"
#include "platform/gtk/gtk_app_menu.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_display_loss.hpp"
#include "platform/gtk/gtk_main_loop.hpp"
#include "platform/gtk/gtk_permissions.hpp"
#include "platform/gtk/gtk_recorder.hpp"
#include "platform/gtk/gtk_snapshot.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/gtk_screen.hpp"
#include "platform/gtk/gtk_timers.hpp"
#include "platform/gtk/gtk_windows.hpp"
#include "platform/services.hpp"
#include "platform/single_instance.hpp"
#include "tray/tray.hpp"
#include "updates/updates_wiring.hpp"
#include "windows/main_window.hpp"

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
  return platform::SchemeResponse{{page, &page->bytes}, std::string(page->content_type)};
}

// Benchmarks measure the program's idle cost with and without the tray's
// status poll; this switch exists for them alone.
void start_tray_status(const std::shared_ptr<Tray>& tray) {
  const char* poll = std::getenv("VH_TEST_TRAY_POLL");
  if (poll && std::string_view(poll) == "off") return;
  start_tray_poll(tray);
}

std::string current_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int app_main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Installed first, so that a quit signal during start-up still goes
  // through the exit path once the loop runs.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal_number, on_quit_signal, nullptr);
  std::vector<std::string> args(argv, argv + argc);

  // One instance per user session: a second launch shows the first one's
  // main window and ends.
  platform::SingleInstance single_instance(platform::SingleInstance::default_runtime_dir(), kStagingIdentifier);
  auto role = single_instance.acquire({args, current_folder()}, [](platform::SecondLaunch) { show_main_window(); });
  if (role == platform::SingleInstance::Role::HandedOver) return 0;
  if (role == platform::SingleInstance::Role::Unreachable) {
    // Starting anyway would only end in the ports dialog: the other instance holds them.
    std::fprintf(stderr,
                 "[desktop] single instance: Vocalith is already running but did not answer; not starting a "
                 "second instance\n");
    return 1;
  }
  if (role == platform::SingleInstance::Role::Failed)
    std::fprintf(stderr, "[desktop] single instance: could not take the instance lock; running unguarded\n");
  decode_embedded_pages_ahead();

  std::unique_ptr<platform::Autostart> autostart;
  if (auto config = platform::Autostart::default_config_dir(); config && platform::executable_path())
    autostart = std::make_unique<platform::Autostart>(*config, *platform::executable_path(), "vocalith");

  registry().emplace<Runtime>();
  registry().emplace<Clip>();
  registry().emplace<OAuth>();
  wire_oauth_host(registry().get<OAuth>());

  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "error while running application: failed to create the application context\n");
    return 101;
  }
  // Clips an earlier run left behind; the instance lock makes them no other run's.
  remove_leftover_clips(default_clips_folder(context->config.identifier));

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while building application: cannot open the display\n");
    return 1;
  }
  // The lock and the socket of the single instance go with the process.
  platform::gtk::on_display_lost([] { run_exit_path(); });
  set_preferred_languages_source(platform::preferred_languages_from_environment);
  platform::gtk::GtkMainLoop loop;
  platform::set_main_loop(&loop);
  platform::gtk::GtkWindows windows(resolve_page);
  platform::gtk::GtkDialogs dialogs;
  platform::XdgOpener opener;
  const auto& icon = *context->default_window_icon;
  platform::gtk::GtkAppMenu app_menu(windows, context->config.identifier, {icon.begin(), icon.end()}, kIconSize);
  app_menu.set_event_handler(on_menu_event);
  app_menu.set_quit_handler([] { request_exit(0); });
  platform::gtk::GtkScreen screen;
  platform::gtk::GtkTimers timers;
  platform::gtk::GtkTray tray;
  platform::gtk::GstScreenRecorder recorder(windows);
  platform::gtk::GtkWebSnapshots snapshots(windows);
  platform::gtk::SystemPermissions permissions(std::getenv("VH_PERMISSION_STATE"));
  platform::set_services({.windows = &windows, .dialogs = &dialogs, .opener = &opener, .app_menu = &app_menu, .tray = &tray,
                          .screen_recorder = &recorder, .web_snapshots = &snapshots, .permissions = &permissions,
                          .screen = &screen, .timers = &timers});

  auto application = std::make_unique<Application>(*context);
  application->channel().install(windows);
  registry().emplace<PageScripts>(PageScripts{{application->channel().runtime_script(), page_bridge_script()}});

  SetupInputs inputs{platform::resource_dir(), platform::user_data_dir(), args, autostart.get(),
                     application->telemetry_executor(),
                     [hooks = application->backend_hooks()] { start_startup_thread(hooks); }, start_tray_status};
  loop.post([&] { run_setup(*context, inputs); });

  int code = loop.run();
  run_exit_path();
  single_instance.release();
  relaunch_after_update(args);
  // Detached threads (start-up, watchdog, command tasks) may still be running
  // and refer to the loop and the windows; end the process here rather than
  // tear those down under them.
  std::fflush(nullptr);
  check_leaks_before_exit();
  std::_Exit(code);
}

}  // namespace vh
