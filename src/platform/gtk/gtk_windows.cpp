#include "platform/gtk/gtk_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/main_loop.hpp"

namespace vh::platform::gtk {

struct GtkWindows::Entry {
  GtkWindows* owner = nullptr;
  std::string label;
  WindowSpec options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* css = nullptr;
  bool load_failed = false;
  std::string failed_uri;  // the page whose load failed; WebKit shows its error page under the same address
  std::optional<Rect> last_frame;  // tells a move from a resize
  bool prepared = false;  // built ahead of its create(), in prepared_
  // Loading the blank page that starts the web process of a prepared window.
  // What that page does is nobody's business: its calls are dropped, its
  // events untold, and the window's own page waits until it has ended.
  bool warming = false;
  bool load_pending = false;  // created while warming: loads its page once that ends
};

namespace {

// One reply to a page's call, answered at most once, on the main thread, and
// released there.
struct ReplyState {
  WebKitScriptMessageReply* reply = nullptr;
  bool done = false;

  // ok: resolve the page's promise with the answer (JSON text); otherwise
  // reject it with the message.
  void send(bool ok, const std::string& json) {
    if (done) return;
    done = true;
    if (!ok) {
      webkit_script_message_reply_return_error_message(reply, json.c_str());
      return;
    }
    JSCContext* context = reply_context();
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    if (!value) value = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // The answers are built in one context kept for the whole run (main thread
  // only): a context per answer would start and tear down a JavaScript VM each time.
  static JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
  }
};

std::shared_ptr<ReplyState> make_reply_state(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  return std::shared_ptr<ReplyState>(new ReplyState{reply}, [](ReplyState* state) {
    auto finish = [state] {
      // A message the shell dropped stays unanswered; the reply is only released.
      webkit_script_message_reply_unref(state->reply);
      delete state;
    };
    if (main_loop().is_main_thread() || !main_loop().post(finish)) finish();
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  auto state = make_reply_state(reply);
  auto handler = entry->owner->ipc_handler();
  // Dropped (the reply is released unanswered): no handler, not a string, or
  // no page of the window's yet.
  if (!handler || !jsc_value_is_string(value) || entry->prepared || entry->warming) return TRUE;
  char* text = jsc_value_to_string(value);
  IpcCall call{entry->label, text ? text : "", [state](bool ok, const std::string& json) {
                 if (main_loop().is_main_thread())
                   state->send(ok, json);
                 else
                   main_loop().post([state, ok, json] { state->send(ok, json); });
               }};
  g_free(text);
  (*handler)(std::move(call));
  return TRUE;
}

std::optional<Rect> outer_frame(GtkWidget* widget) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window && gtk_widget_get_mapped(widget)) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk_window, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
  }
  // Not on screen yet: what it was asked to be.
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  return Rect{double(x), double(y), double(w), double(h)};
}

// Every handler that was handed the record: the web view's, its content
// manager's and the window's.
void disconnect_handlers(GtkWindows::Entry* entry) {
  g_signal_handlers_disconnect_by_data(entry->view, entry);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(entry->view), entry);
  if (entry->window) g_signal_handlers_disconnect_by_data(entry->window, entry);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  // Destroyed by the window manager (close() disconnects before it destroys):
  // the web view and its content manager may outlive the window, and must not
  // reach the record freed here.
  disconnect_handlers(entry);
  entry->window = nullptr;
  // A prepared window was never the caller's: its going is no event of theirs.
  auto on_event = entry->prepared ? nullptr : entry->options.on_window_event;
  entry->owner->forget(entry);  // frees the entry
  if (on_event) on_event(WindowEvent::Destroyed);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (!entry->options.on_window_event) return FALSE;
  auto now = outer_frame(widget);
  if (!now) return FALSE;
  const auto before = entry->last_frame;
  entry->last_frame = now;
  if (!before) return FALSE;
  auto on_event = entry->options.on_window_event;  // the handler may close the window
  const bool moved = before->x != now->x || before->y != now->y;
  const bool resized = before->width != now->width || before->height != now->height;
  if (resized) on_event(WindowEvent::Resized);
  else if (moved) on_event(WindowEvent::Moved);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (entry->options.on_window_event) {
    auto on_event = entry->options.on_window_event;
    on_event(WindowEvent::FocusLost);
  }
  return FALSE;
}

// Undecorated windows have no frame to resize them by: a press within a few
// pixels of an edge, or in the bottom-right corner the page leaves free, hands
// the resize to the window manager. The web view never sees that press.
gboolean on_border_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  constexpr double border = 6, corner = 16;
  const double w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
  const double x = event->x, y = event->y;
  const bool left = x < border, right = x >= w - border, top = y < border, bottom = y >= h - border;
  GdkWindowEdge edge;
  if (x >= w - corner && y >= h - corner) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(entry->window), edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void apply_level(GtkWidget* widget, WindowLevel level) {
  gtk_window_set_keep_above(GTK_WINDOW(widget), level != WindowLevel::Normal);
  // Among kept-above windows the last raised is on top.
  if (level == WindowLevel::AboveOverlay) {
    if (GdkWindow* w = gtk_widget_get_window(widget)) gdk_window_raise(w);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (!entry->options.allow_new_windows) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // The blank page of the warm-up is the only navigation then.
  if (entry->warming) return FALSE;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !entry->options.allow_navigation) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (entry->options.allow_navigation(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  // Diagnostic lines for the start-up benchmark and tests, off unless asked for.
  static const bool trace = g_getenv("VH_TRACE_LOADS") != nullptr;
  if (entry->warming) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (trace) std::fprintf(stderr, "[desktop] blank page loaded: %s\n", entry->label.c_str());
    entry->owner->finish_warm_up(entry);
    return;
  }
  if (event == WEBKIT_LOAD_STARTED) {
    if (trace) std::fprintf(stderr, "[desktop] page load started: %s\n", entry->label.c_str());
    // The stock error page that follows a failed load is no success.
    const char* uri = webkit_web_view_get_uri(entry->view);
    if (entry->failed_uri.empty() || !uri || entry->failed_uri != uri) entry->load_failed = false;
    entry->failed_uri.clear();
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (trace) std::fprintf(stderr, "[desktop] page loaded: %s\n", entry->label.c_str());
  if (entry->options.on_load_finished) entry->options.on_load_finished(!entry->load_failed);
}

// A warm-up whose web process ended never finishes: the page must not wait
// for it (its own load starts a new process).
void on_warm_up_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (entry->warming) entry->owner->finish_warm_up(entry);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (entry->warming) return FALSE;  // the warm-up's end follows as a finished load
  entry->load_failed = true;
  entry->failed_uri = uri ? uri : "";
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<GtkWindows::Entry*>(data);
  if (!entry->options.on_close_requested) return FALSE;
  entry->options.on_close_requested();
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& resolver = *static_cast<SchemeResolver*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = resolver ? resolver(path ? path : "") : std::nullopt;
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page at %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  using Held = std::shared_ptr<const std::vector<unsigned char>>;
  auto* held = new Held(std::move(page->bytes));
  const gsize size = *held ? (*held)->size() : 0;
  GBytes* bytes = g_bytes_new_with_free_func(size ? (*held)->data() : nullptr, size,
                                             [](gpointer owned) { delete static_cast<Held*>(owned); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), page->content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A hidden window is never allocated a size, and its page would lay itself out
// for 0 x 0: realizing the window sizes it and its view (to the size asked for;
// the window manager's say comes at the mapping) without putting it on screen.
void size_while_hidden(GtkWidget* window) {
  if (!gtk_widget_get_visible(window)) gtk_widget_realize(window);
}

std::string css_colour(const Rgba& c) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
  return buffer;
}

}  // namespace

GtkWindows::GtkWindows(SchemeResolver pages) : pages_(std::move(pages)) {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, kPageScheme, on_scheme_request, &pages_, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

GtkWindows::~GtkWindows() {
  closing_all_ = true;
  while (!prepared_.empty()) discard_prepared(prepared_.begin()->first);
  while (!windows_.empty()) close(windows_.begin()->first);
  if (context_) g_object_unref(context_);
}

void GtkWindows::forget(const Entry* entry) {
  for (auto* map : {&windows_, &prepared_}) {
    auto it = map->find(entry->label);
    if (it == map->end() || it->second.get() != entry) continue;
    if (it->second->css) g_object_unref(it->second->css);
    map->erase(it);
    return;
  }
}

GtkWindows::Entry* GtkWindows::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkWindows::set_ipc_handler(std::function<void(IpcCall)> handler) {
  if (!handler) return;
  ipc_handler_ = std::make_shared<std::function<void(IpcCall)>>(std::move(handler));
}

std::unique_ptr<GtkWindows::Entry> GtkWindows::build(const WindowSpec& options) {
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->label = options.label;
  entry->options = options;
  Entry* e = entry.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : options.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (options.ipc) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vh", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vh", G_CALLBACK(on_script_message), e);
  }

  e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(e->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!options.gpu_drawing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
                     options.background.a / 255.0};
  webkit_web_view_set_background_color(e->view, &background);

  e->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(e->window);
  if (options.transparent) {
    // An alpha visual lets a compositor show what lies behind the page.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(e->window)))
      gtk_widget_set_visual(e->window, visual);
    gtk_widget_set_app_paintable(e->window, TRUE);
  }
  if (options.level != WindowLevel::Normal) gtk_window_set_keep_above(window, TRUE);
  if (options.sticky) gtk_window_stick(window);
  if (options.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
  if (!options.focusable) gtk_window_set_accept_focus(window, FALSE);
  if (!options.focused) gtk_window_set_focus_on_map(window, FALSE);
  if (options.click_through) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(e->window, nothing);
    cairo_region_destroy(nothing);
  }
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_default_size(window, static_cast<int>(options.width + 0.5), static_cast<int>(options.height + 0.5));
  if (!options.resizable) gtk_widget_set_size_request(e->window, static_cast<int>(options.width + 0.5), static_cast<int>(options.height + 0.5));
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_width.value_or(0) + 0.5);
    hints.min_height = static_cast<int>(options.min_height.value_or(0) + 0.5);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.x && options.y)
    gtk_window_move(window, static_cast<int>(*options.x + 0.5), static_cast<int>(*options.y + 0.5));
  else
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  e->css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(e->css, css_colour(options.background).c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(e->window), GTK_STYLE_PROVIDER(e->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));

  g_signal_connect(e->view, "decide-policy", G_CALLBACK(on_decide_policy), e);
  g_signal_connect(e->view, "create", G_CALLBACK(on_create), e);
  g_signal_connect(e->view, "load-changed", G_CALLBACK(on_load_changed), e);
  g_signal_connect(e->view, "load-failed", G_CALLBACK(on_load_failed), e);
  g_signal_connect(e->window, "delete-event", G_CALLBACK(on_delete_event), e);
  g_signal_connect(e->window, "destroy", G_CALLBACK(on_destroy), e);
  if (options.on_window_event) {
    g_signal_connect(e->window, "configure-event", G_CALLBACK(on_configure), e);
    g_signal_connect(e->window, "focus-out-event", G_CALLBACK(on_focus_out), e);
  }
  if (options.resize_border) {
    gtk_widget_add_events(GTK_WIDGET(e->view), GDK_BUTTON_PRESS_MASK);
    g_signal_connect(e->view, "button-press-event", G_CALLBACK(on_border_press), e);
  }
  if (created_hook_) created_hook_(options, e->window, GTK_WIDGET(e->view));
  gtk_widget_show(GTK_WIDGET(e->view));
  return entry;
}

std::optional<std::string> GtkWindows::create(const WindowSpec& options) {
  if (windows_.count(options.label)) return "a window with the label `" + options.label + "` already exists";
  std::unique_ptr<Entry> entry;
  if (auto it = prepared_.find(options.label); it != prepared_.end()) {
    // Taken as it was prepared; only the page is new.
    entry = std::move(it->second);
    prepared_.erase(it);
    entry->prepared = false;
    entry->options.url = options.url;
  } else {
    entry = build(options);
  }
  Entry* e = entry.get();
  windows_.emplace(options.label, std::move(entry));
  // A page load started now would cancel the warm-up's, whose late events
  // could then not be told from the page's own.
  if (!e->options.visible) size_while_hidden(e->window);
  if (e->warming)
    e->load_pending = true;
  else
    webkit_web_view_load_uri(e->view, e->options.url.c_str());
  if (e->options.visible) {
    gtk_widget_show_all(e->window);
    if (e->options.focused) gtk_window_present(GTK_WINDOW(e->window));
  }
  return std::nullopt;
}

std::optional<std::string> GtkWindows::prepare(const WindowSpec& options) {
  if (windows_.count(options.label) || prepared_.count(options.label))
    return "a window with the label `" + options.label + "` already exists";
  auto entry = build(options);
  entry->prepared = true;
  entry->warming = true;
  Entry* e = entry.get();
  prepared_.emplace(options.label, std::move(entry));
  g_signal_connect(e->view, "web-process-terminated", G_CALLBACK(on_warm_up_process_ended), e);
  size_while_hidden(e->window);
  // WebKit starts a view's web process with its first load; the blank page
  // starts it now, and the window's own page later reuses that process.
  webkit_web_view_load_uri(e->view, "about:blank");
  return std::nullopt;
}

void GtkWindows::finish_warm_up(Entry* entry) {
  entry->warming = false;
  if (!entry->load_pending) return;
  entry->load_pending = false;
  webkit_web_view_load_uri(entry->view, entry->options.url.c_str());
}

void GtkWindows::discard_prepared(const std::string& label) {
  auto it = prepared_.find(label);
  if (it == prepared_.end()) return;
  auto entry = std::move(it->second);
  prepared_.erase(it);
  destroy(std::move(entry));  // its web process ends with its only view
}

void GtkWindows::destroy(std::unique_ptr<Entry> entry) {
  if (entry->window) {
    disconnect_handlers(entry.get());
    gtk_widget_destroy(entry->window);
  }
  if (entry->css) g_object_unref(entry->css);
}

bool GtkWindows::exists(const std::string& label) { return find(label) != nullptr; }

GtkWidget* GtkWindows::toplevel(const std::string& label) {
  auto* e = find(label);
  return e ? e->window : nullptr;
}

WebKitWebView* GtkWindows::web_view(const std::string& label) {
  auto* e = find(label);
  return e ? e->view : nullptr;
}

void GtkWindows::show(const std::string& label) {
  auto* e = find(label);
  if (!e) return;
  gtk_widget_show_all(e->window);
  if (e->options.level == WindowLevel::AboveOverlay) apply_level(e->window, e->options.level);
}

void GtkWindows::hide(const std::string& label) {
  if (auto* e = find(label)) gtk_widget_hide(e->window);
}

void GtkWindows::focus(const std::string& label) {
  if (auto* e = find(label)) gtk_window_present(GTK_WINDOW(e->window));
}

void GtkWindows::close(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto entry = std::move(it->second);
  windows_.erase(it);
  auto on_event = closing_all_ ? nullptr : entry->options.on_window_event;
  destroy(std::move(entry));
  if (on_event) on_event(WindowEvent::Destroyed);
}

bool GtkWindows::is_visible(const std::string& label) {
  auto* e = find(label);
  return e && gtk_widget_get_visible(e->window);
}

std::optional<std::string> GtkWindows::current_url(const std::string& label) {
  auto* e = find(label);
  if (!e) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(e->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void GtkWindows::navigate(const std::string& label, const std::string& url) {
  if (auto* e = find(label)) webkit_web_view_load_uri(e->view, url.c_str());
}

void GtkWindows::evaluate_script(const std::string& label, const std::string& script) {
  if (auto* e = find(label))
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWindows::set_skip_taskbar(const std::string& label, bool skip) {
  if (auto* e = find(label)) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(e->window), skip);
}

std::optional<Rect> GtkWindows::primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

std::optional<Rect> GtkWindows::frame(const std::string& label) {
  auto* e = find(label);
  if (!e || !e->window) return std::nullopt;
  return outer_frame(e->window);
}

void GtkWindows::set_frame(const std::string& label, const Rect& frame) {
  auto* e = find(label);
  if (!e || !e->window) return;
  GtkWindow* window = GTK_WINDOW(e->window);
  gtk_window_move(window, static_cast<int>(frame.x + (frame.x < 0 ? -0.5 : 0.5)),
                  static_cast<int>(frame.y + (frame.y < 0 ? -0.5 : 0.5)));
  const int w = static_cast<int>(frame.width + 0.5), h = static_cast<int>(frame.height + 0.5);
  if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(e->window, w, h);
  gtk_window_resize(window, w, h);
}

void GtkWindows::set_level(const std::string& label, WindowLevel level) {
  auto* e = find(label);
  if (!e || !e->window) return;
  e->options.level = level;
  apply_level(e->window, level);
}

void GtkWindows::set_sticky(const std::string& label, bool sticky) {
  auto* e = find(label);
  if (!e || !e->window) return;
  if (sticky)
    gtk_window_stick(GTK_WINDOW(e->window));
  else
    gtk_window_unstick(GTK_WINDOW(e->window));
}

std::optional<std::string> GtkWindows::begin_move_drag(const std::string& label) {
  auto* e = find(label);
  if (!e || !e->window) return "no window with the label `" + label + "`";
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return std::string("no pointer device");
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(gdk_get_default_root_window(), device, &x, &y, &mask);
  // The page asks after the press; when the button is already up, a move
  // started now would follow the pointer until the next click.
  if (!(mask & GDK_BUTTON1_MASK)) return std::nullopt;
  gtk_window_begin_move_drag(GTK_WINDOW(e->window), 1, static_cast<int>(x), static_cast<int>(y), GDK_CURRENT_TIME);
  return std::nullopt;
}

}  // namespace vh::platform::gtk
