// The floor for opening the overlay: a bare GTK window with a WebKitGTK web view
// whose page asks, by a script message, for a second window in the same process
// (undecorated, transparent, kept above, the overlay's default size and place)
// that loads a second page. The pages stamp the times; this prints them.
//
//   bench_bare_overlay MAIN_URL SECOND_URL
//
// Messages: "open" (the stamp taken before asking) opens the second window,
// "close" closes it, "mark" is echoed; the second page's "loaded" carries its
// load stamp. Output lines: "open T", "loaded T", "mark WHAT".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string g_second_url;
GtkWidget* g_second = nullptr;

std::string text_of(WebKitJavascriptResult* result) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void say(const char* what, const std::string& value) {
  std::printf("%s %s\n", what, value.c_str());
  std::fflush(stdout);
}

void on_loaded(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) { say("loaded", text_of(value)); }

void open_second() {
  if (g_second) return;
  g_second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(g_second);
  gtk_window_set_title(window, "bench second");
  gtk_window_set_decorated(window, FALSE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(g_second)))
    gtk_widget_set_visual(g_second, visual);
  gtk_widget_set_app_paintable(g_second, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_default_size(window, 900, 326);
  gtk_window_move(window, 350, 622);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "loaded");
  g_signal_connect(content, "script-message-received::loaded", G_CALLBACK(on_loaded), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(g_second), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_second_url.c_str());
  gtk_widget_show_all(g_second);
  gtk_window_present(window);
}

void on_open(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) {
  say("open", text_of(value));
  open_second();
}

void on_close(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (g_second) gtk_widget_destroy(g_second);
  g_second = nullptr;
}

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) { say("mark", text_of(value)); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_overlay MAIN_URL SECOND_URL\n");
    return 2;
  }
  g_second_url = argv[2];
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const char* name : {"open", "close", "mark"}) webkit_user_content_manager_register_script_message_handler(content, name);
  g_signal_connect(content, "script-message-received::open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(content, "script-message-received::close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(content, "script-message-received::mark", G_CALLBACK(on_mark), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 880);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
