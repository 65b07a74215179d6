// The floors for start-up: a bare GTK window with one WebKitGTK web view that
// loads a page and reports when the load finished.
//
//   bench_bare_window URL         like the splash: 860x590, undecorated, shown at once
//   bench_bare_window --main URL  like the main window: 1400x880, decorated, kept
//                                 hidden until its page has loaded, then shown
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

bool g_show_when_loaded = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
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
  g_show_when_loaded = argc == 3 && std::strcmp(argv[1], "--main") == 0;
  if (argc != 2 && !g_show_when_loaded) {
    std::fprintf(stderr, "usage: bare_window [--main] URL\n");
    return 2;
  }
  const char* url = argv[argc - 1];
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
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  if (g_show_when_loaded)
    gtk_widget_show(view);
  else
    gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
