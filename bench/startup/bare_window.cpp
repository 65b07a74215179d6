// The floors for start-up: a bare GTK window with one WebKitGTK web view that
// loads a page and reports when the load finished.
//
//   bench_bare_window URL         like the splash: 860x590, undecorated, shown at once
//   bench_bare_window --main URL  like the main window: 1400x880, decorated, kept
//                                 hidden until its page has loaded, then shown
//   bench_bare_window --warm-main URL
//                                 the same, with its web process started first on
//                                 a blank page: "warm" on standard output then, and
//                                 the page is loaded when a line comes on standard input
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

bool g_show_when_loaded = false;
bool g_warming = false;
const char* g_url = nullptr;

gboolean on_input(GIOChannel*, GIOCondition, gpointer view) {
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return G_SOURCE_REMOVE;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_url);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (g_warming) {
    g_warming = false;
    std::printf("warm\n");
    std::fflush(stdout);
    g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN, on_input, view);
    return;
  }
  std::fprintf(stderr, "[bench] page loaded\n");
  std::fflush(stderr);
  if (g_show_when_loaded) {
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(GTK_WINDOW(window));
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_warming = argc == 3 && std::strcmp(argv[1], "--warm-main") == 0;
  g_show_when_loaded = g_warming || (argc == 3 && std::strcmp(argv[1], "--main") == 0);
  if (argc != 2 && !g_show_when_loaded) {
    std::fprintf(stderr, "usage: bare_window [--main|--warm-main] URL\n");
    return 2;
  }
  const char* url = argv[argc - 1];
  g_url = url;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (g_show_when_loaded) {
    gtk_window_set_title(GTK_WINDOW(window), "bench");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 880);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 860, 590);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  }
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_warming ? "about:blank" : url);
  if (g_show_when_loaded)
    gtk_widget_show(view);
  else
    gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
