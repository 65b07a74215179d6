// The floor for a page's command round trip: a bare GTK window with one
// WebKitGTK web view whose page posts its messages to a
// script-message-with-reply handler ("bench") that answers each at once with
// a JSON value. The page hands its result to a plain handler ("done") as text;
// it is printed on standard output and the program ends.
//
//   bench_bare_roundtrip URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The shape of the program's answer to `local_credential`: a 64-hex string.
constexpr const char* kAnswerJson = "\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"";

// Made on the first call, not at start: a JavaScriptCore context created
// before the view's first load keeps the view from ever loading.
JSCContext* g_context = nullptr;

gboolean on_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
  if (!g_context) g_context = jsc_context_new();
  JSCValue* value = jsc_value_new_from_json(g_context, kAnswerJson);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_bare_roundtrip URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 880);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  if (g_context) g_object_unref(g_context);
  return 0;
}
