/*
 * Turns the plain menu model into one GMenu, one action group and one accelerator group that stay
 * the same objects throughout. set_menu changes their content in place, so the bus export and the
 * bar in the main window follow without being made again. A choice arrives at run_item or
 * run_standard either through an action's activate signal or through an accelerator closure, which
 * first filters out key repeats. Windows come in through the created hook, and their signals keep
 * windows_ in focus order, which decides the window a standard action works on.
 */
#include "platform/gtk/gtk_app_menu.hpp"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace vh::platform::gtk {
namespace {

// How a standard entry appears here. Services, Hide Others and Show All act
// on other programs on macOS and have no counterpart: they are left out.
struct StandardAction {
  StandardItem item;
  const char* action;  // nullptr: left out
  const char* accel;   // shown beside the title; nullptr: none
};
constexpr StandardAction kStandardActions[] = {
    {StandardItem::About, "about", nullptr},
    {StandardItem::Services, nullptr, nullptr},
    {StandardItem::Hide, "hide", nullptr},
    {StandardItem::HideOthers, nullptr, nullptr},
    {StandardItem::ShowAll, nullptr, nullptr},
    {StandardItem::Quit, "quit", "<Primary>q"},
    // The web view handles these keys itself; the menu only names them.
    {StandardItem::Undo, "undo", "<Primary>z"},
    {StandardItem::Redo, "redo", "<Primary><Shift>z"},
    {StandardItem::Cut, "cut", "<Primary>x"},
    {StandardItem::Copy, "copy", "<Primary>c"},
    {StandardItem::Paste, "paste", "<Primary>v"},
    {StandardItem::SelectAll, "select-all", "<Primary>a"},
    {StandardItem::Minimize, "minimize", nullptr},
    {StandardItem::Zoom, "zoom", nullptr},
    {StandardItem::BringAllToFront, "bring-all-to-front", nullptr},
};

// Answers nullptr both for an entry without an action and for one missing from the table, so
// set_menu has a single case to skip.
const StandardAction* standard_action(StandardItem item) {
  for (const auto& s : kStandardActions)
    if (s.item == item) return s.action ? &s : nullptr;
  return nullptr;
}

struct AccelTarget {
  GtkAppMenu* menu;
  std::string id;  // an item id, or empty for Quit
};

// Returning TRUE marks the key press as handled, so a swallowed repeat does not travel on to the
// web view either.
gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* target = static_cast<AccelTarget*>(data);
  // A held chord acts once; the presses the keyboard repeats are swallowed.
  if (!target->menu->first_press_of_current_key()) return TRUE;
  if (target->id.empty())
    target->menu->run_standard("quit");
  else
    target->menu->run_item(target->id);
  return TRUE;
}

// The closure owns its target: the finalizer deletes it when the accelerator group lets go of the
// closure, so disconnecting is all the cleanup needed.
GClosure* accel_closure(GtkAppMenu* menu, std::string id) {
  return g_cclosure_new(G_CALLBACK(on_accel), new AccelTarget{menu, std::move(id)},
                        [](gpointer data, GClosure*) { delete static_cast<AccelTarget*>(data); });
}

// Answers false when the key has no GDK key value; set_menu then keeps the item but gives it no
// shortcut. GDK names function keys with a capital, so "f5" is looked up as "F5".
bool to_gtk(const Accelerator& a, guint& key, GdkModifierType& mods) {
  if (a.key.size() == 1) {
    // The cast through unsigned char keeps a byte above 127 from turning into a huge code point by
    // sign extension.
    key = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(a.key[0])));
  } else {
    std::string name = a.key;
    name[0] = static_cast<char>(g_ascii_toupper(name[0]));
    key = gdk_keyval_from_name(name.c_str());
  }
  if (key == 0 || key == GDK_KEY_VoidSymbol) return false;
  mods = static_cast<GdkModifierType>((a.primary ? GDK_CONTROL_MASK : 0) | (a.shift ? GDK_SHIFT_MASK : 0) |
                                      (a.alt ? GDK_MOD1_MASK : 0));
  return true;
}

// Written the way the standard entries' keys are: "<Primary><Shift>o".
std::string accel_text(const Accelerator& a, guint key) {
  std::string text;
  if (a.primary) text += "<Primary>";
  if (a.shift) text += "<Shift>";
  if (a.alt) text += "<Alt>";
  // The lower-case name is used because Shift is already spelled out as a modifier.
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(key));
  return text + (name ? name : "");
}

void on_item_activate(GSimpleAction* action, GVariant*, gpointer data) {
  static_cast<GtkAppMenu*>(data)->run_item(g_action_get_name(G_ACTION(action)));
}

void on_standard_activate(GSimpleAction* action, GVariant*, gpointer data) {
  static_cast<GtkAppMenu*>(data)->run_standard(g_action_get_name(G_ACTION(action)));
}

void on_window_destroy(GtkWidget* window, gpointer data) { static_cast<GtkAppMenu*>(data)->forget(window); }

// FALSE lets GTK carry on with its own focus handling; the key release handler does the same.
gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer data) {
  static_cast<GtkAppMenu*>(data)->focused(window);
  return FALSE;
}

void on_realize(GtkWidget* window, gpointer data) { static_cast<GtkAppMenu*>(data)->publish_to(window); }

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  static_cast<GtkAppMenu*>(data)->key_released(event->hardware_keycode);
  return FALSE;
}

// The most time between two presses of a held key: the keyboard's repeat
// delay, with room for a busy display server.
std::uint32_t longest_repeat_gap_ms() {
  unsigned delay = 660, interval = 40;  // the X server's defaults
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display))
    XkbGetAutoRepeatRate(gdk_x11_display_get_xdisplay(display), XkbUseCoreKbd, &delay, &interval);
  // With the defaults this is max(660, 40) + 500 = 1160 ms. The larger of the two is taken because
  // the first repeat comes after the delay and later ones after the interval.
  return std::max(delay, interval) + 500;
}

// Only a window with a taskbar entry can be brought back once iconified: the
// overlay and its helper windows have none.
bool has_taskbar_entry(GtkWidget* window) { return !gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)); }

bool shell_shows_menubar() {
  GtkSettings* settings = gtk_settings_get_default();
  // Starts as FALSE, so without settings the bar goes into the main window.
  gboolean shows = FALSE;
  if (settings) g_object_get(settings, "gtk-shell-shows-menubar", &shows, nullptr);
  return shows;
}

}  // namespace

GtkAppMenu::GtkAppMenu(GtkWindows& windows, std::string application_id, std::vector<unsigned char> icon_rgba,
                       int icon_size)
    : application_id_(std::move(application_id)),
      icon_rgba_(std::move(icon_rgba)),
      icon_size_(icon_size),
      repeats_(longest_repeat_gap_ms()) {
  bar_ = g_menu_new();
  actions_ = g_simple_action_group_new();
  accels_ = gtk_accel_group_new();
  add_standard_actions();
  // Quit's key belongs to the program and not to a menu entry: it works before any set_menu, and
  // since it is not in item_accels_, set_menu never disconnects it.
  gtk_accel_group_connect(accels_, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0), accel_closure(this, ""));

  // Without a session bus the bar is still shown in the main window.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_) {
    // Both exports happen once. Later changes to the group and the menu are announced on the bus
    // by GIO, so set_menu has nothing to export again. An id of 0 means that the export failed,
    // which the destructor checks.
    actions_export_ = g_dbus_connection_export_action_group(bus_, kObjectPath, G_ACTION_GROUP(actions_), nullptr);
    menu_export_ = g_dbus_connection_export_menu_model(bus_, kMenuBarPath, G_MENU_MODEL(bar_), nullptr);
  }
  windows.set_created_hook([this](const WindowSpec& options, GtkWidget* window, GtkWidget* view) {
    attach(options, window, view);
  });
}

GtkAppMenu::~GtkAppMenu() {
  // Windows may outlive this object, and their handlers carry a bare pointer to it. Destroyed
  // windows have already left the list through forget, so only live ones are touched.
  for (const auto& w : windows_) g_signal_handlers_disconnect_by_data(w.window, this);
  if (bus_) {
    if (menu_export_) g_dbus_connection_unexport_menu_model(bus_, menu_export_);
    if (actions_export_) g_dbus_connection_unexport_action_group(bus_, actions_export_);
    g_object_unref(bus_);
  }
  g_object_unref(accels_);
  g_object_unref(actions_);
  g_object_unref(bar_);
}

void GtkAppMenu::add_standard_actions() {
  for (const auto& s : kStandardActions) {
    if (!s.action) continue;
    GSimpleAction* action = g_simple_action_new(s.action, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_standard_activate), this);
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
    // The group holds its own reference, so ours is given up at once.
    g_object_unref(action);
  }
}

void GtkAppMenu::set_event_handler(std::function<void(const std::string& id)> handler) { on_item_ = std::move(handler); }
void GtkAppMenu::set_quit_handler(std::function<void()> handler) { on_quit_ = std::move(handler); }

std::optional<std::string> GtkAppMenu::set_menu(const MenuBar& bar) {
  // All ids are checked before anything is changed, which is what lets an error leave the previous
  // bar in place.
  for (const auto& menu : bar.menus)
    for (const auto& entry : menu.entries) {
      if (entry.kind != MenuEntry::Kind::Item) continue;
      if (!g_action_name_is_valid(entry.id.c_str())) return "not a usable menu item id: " + entry.id;
      // Standard and item actions share one group, so a name found there is a clash only if the
      // last set_menu did not add it. "copy" is refused, while an id from the previous bar may
      // come again.
      if (g_action_map_lookup_action(G_ACTION_MAP(actions_), entry.id.c_str()) &&
          std::find(item_actions_.begin(), item_actions_.end(), entry.id) == item_actions_.end())
        return "the menu item id is taken by a standard entry: " + entry.id;
    }

  // Built whole before anything shown changes.
  std::vector<std::pair<std::string, GMenu*>> submenus;
  for (const auto& menu : bar.menus) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    // Separators are expressed as sections, between which GTK draws the line. Empty sections are
    // skipped, so leading, trailing or doubled separators leave no trace. A fresh section is made
    // each time, which is why one remains to be released after the last call.
    auto end_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& entry : menu.entries) {
      if (entry.kind == MenuEntry::Kind::Separator) {
        end_section();
        continue;
      }
      std::string action, accel;
      if (entry.kind == MenuEntry::Kind::Standard) {
        const auto* s = standard_action(entry.standard);
        if (!s) continue;
        action = s->action;
        if (s->accel) accel = s->accel;
      } else {
        action = entry.id;
        guint key = 0;
        GdkModifierType mods{};
        if (entry.accelerator && to_gtk(*entry.accelerator, key, mods)) accel = accel_text(*entry.accelerator, key);
      }
      // The "app." prefix has to match the group name that place_bar_above_view inserts into the
      // window; global menus look for the same prefix.
      GMenuItem* item = g_menu_item_new(entry.text.c_str(), ("app." + action).c_str());
      if (!accel.empty()) g_menu_item_set_attribute(item, "accel", "s", accel.c_str());
      g_menu_append_item(section, item);
      g_object_unref(item);
    }
    end_section();
    g_object_unref(section);
    submenus.emplace_back(menu.title, submenu);
  }

  // The items' actions and keys.
  for (const auto& name : item_actions_) g_action_map_remove_action(G_ACTION_MAP(actions_), name.c_str());
  item_actions_.clear();
  for (GClosure* closure : item_accels_) gtk_accel_group_disconnect(accels_, closure);
  item_accels_.clear();
  for (const auto& menu : bar.menus)
    for (const auto& entry : menu.entries) {
      if (entry.kind != MenuEntry::Kind::Item) continue;
      GSimpleAction* action = g_simple_action_new(entry.id.c_str(), nullptr);
      g_simple_action_set_enabled(action, entry.enabled);
      g_signal_connect(action, "activate", G_CALLBACK(on_item_activate), this);
      g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
      g_object_unref(action);
      item_actions_.push_back(entry.id);
      guint key = 0;
      GdkModifierType mods{};
      // A disabled item keeps its action, shown greyed out, but gets no key: the closure calls
      // run_item directly and would bypass the action's enabled state.
      if (entry.enabled && entry.accelerator && to_gtk(*entry.accelerator, key, mods)) {
        GClosure* closure = accel_closure(this, entry.id);
        gtk_accel_group_connect(accels_, key, mods, GtkAccelFlags(0), closure);
        item_accels_.push_back(closure);
      }
    }

  // The bar is refilled only now, when the actions its entries name already exist.
  g_menu_remove_all(bar_);
  for (auto& [title, submenu] : submenus) {
    g_menu_append_submenu(bar_, title.c_str(), G_MENU_MODEL(submenu));
    // The bar holds its own reference to the submenu, so the one from g_menu_new is released.
    g_object_unref(submenu);
  }
  // Kept for the about dialog, which reads the product name and version from it.
  current_ = bar;
  return std::nullopt;
}

void GtkAppMenu::attach(const WindowSpec& options, GtkWidget* window, GtkWidget* view) {
  // A new window goes to the front, as the least recently focused, until a focus event moves it to
  // the back.
  windows_.insert(windows_.begin(), Attached{window, view});
  gtk_window_add_accel_group(GTK_WINDOW(window), accels_);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), this);
  if (options.label == "main" && !shell_shows_menubar()) place_bar_above_view(options, window, view);
}

void GtkAppMenu::place_bar_above_view(const WindowSpec& options, GtkWidget* window, GtkWidget* view) {
  // The bar is placed only once, while the window is being built. With an empty menu the window
  // stays without one, so set_menu must run before the main window is created.
  if (g_menu_model_get_n_items(G_MENU_MODEL(bar_)) == 0 || gtk_widget_get_parent(view) != window) return;
  GtkWidget* menubar = gtk_menu_bar_new_from_model(G_MENU_MODEL(bar_));
  gtk_widget_insert_action_group(window, "app", G_ACTION_GROUP(actions_));
  // The window's reference may be the only one to the view. Without this extra one, removing the
  // view from its container would destroy it before the box takes it.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window), view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  g_object_unref(view);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);
  // The theme's dark text would vanish on a dark window background.
  const auto& bg = options.background;
  // This is the usual weighted brightness, with weights that add up to 1. A grey of 30 in each
  // channel gives 30, which is below 128 and counts as dark.
  if (0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b < 128) {
    gtk_widget_set_name(menubar, "vh-dark-menubar");
    // The static makes the provider load and register once, however often a dark bar is built. Its
    // rule reaches only a widget with the name set above.
    static GtkCssProvider* css = [] {
      GtkCssProvider* provider = gtk_css_provider_new();
      gtk_css_provider_load_from_data(provider, "#vh-dark-menubar > menuitem { color: rgba(255,255,255,0.86); }", -1,
                                      nullptr);
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      return provider;
    }();
    (void)css;
  }

  // The web view keeps the size the window was asked for; the bar adds to it.
  int bar_height = 0;
  gtk_widget_get_preferred_height(menubar, nullptr, &bar_height);
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  // An unset default height is reported as -1 and must stay unset. A window asked for at 600 with
  // a bar of 25 becomes 625, leaving the view its 600.
  if (height > 0) gtk_window_set_default_size(GTK_WINDOW(window), width, height + bar_height);
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    // Adding 0.5 before the cast rounds to the nearest pixel, so 479.6 becomes 480. A minimum that
    // was not given counts as 0.
    hints.min_width = static_cast<int>(options.min_width.value_or(0) + 0.5);
    hints.min_height = static_cast<int>(options.min_height.value_or(0) + 0.5) + bar_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
}

void GtkAppMenu::forget(GtkWidget* window) {
  std::erase_if(windows_, [window](const Attached& w) { return w.window == window; });
}

void GtkAppMenu::focused(GtkWidget* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [window](const Attached& w) { return w.window == window; });
  // A window that is no longer in the list is ignored.
  if (it == windows_.end()) return;
  Attached moved = *it;
  windows_.erase(it);
  windows_.push_back(moved);
}

// Runs on realize, because the properties need the X11 window that exists only from then on. Under
// Wayland, or without a bus, nothing is published.
void GtkAppMenu::publish_to(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!bus_ || !gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  // The properties a desktop's global menu reads to find the bar.
  gdk_x11_window_set_utf8_property(gdk_window, "_GTK_APPLICATION_ID", application_id_.c_str());
  gdk_x11_window_set_utf8_property(gdk_window, "_GTK_UNIQUE_BUS_NAME", g_dbus_connection_get_unique_name(bus_));
  gdk_x11_window_set_utf8_property(gdk_window, "_GTK_APPLICATION_OBJECT_PATH", kObjectPath);
  gdk_x11_window_set_utf8_property(gdk_window, "_GTK_MENUBAR_OBJECT_PATH", kMenuBarPath);
}

// Prefers the window that has the focus now, then the visible one that had it last. The second
// step matters when the choice comes from a global menu or while a dialog is active. The pointer
// goes into windows_ and holds only until that list changes.
GtkAppMenu::Attached* GtkAppMenu::active() {
  for (auto& w : windows_)
    if (gtk_window_is_active(GTK_WINDOW(w.window))) return &w;
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (gtk_widget_get_visible(it->window)) return &*it;
  return nullptr;
}

bool GtkAppMenu::first_press_of_current_key() {
  GdkEvent* event = gtk_get_current_event();
  // Outside of event handling there is no press to judge, so the action may run.
  if (!event) return true;
  bool first = true;
  if (event->type == GDK_KEY_PRESS) {
    const unsigned keycode = event->key.hardware_keycode;
    first = repeats_.first_press(keycode, event->key.time);
    // The chord's action may close the window the key was pressed in, and its
    // release then reaches no window of ours: once the action has run, the
    // server says whether the key is still down.
    if (first) g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, check_key_still_down, new PressedKey{this, keycode},
                               [](gpointer data) { delete static_cast<PressedKey*>(data); });
  }
  gdk_event_free(event);
  return first;
}

int GtkAppMenu::check_key_still_down(void* data) {
  const auto* pressed = static_cast<PressedKey*>(data);
  GdkDisplay* display = gdk_display_get_default();
  // The server's key map is 32 bytes with one bit per key code, hence the limit of 256.
  if (display && GDK_IS_X11_DISPLAY(display) && pressed->keycode < 256) {
    char keys[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
    // Key code 38 is bit 6 of byte 4. A clear bit means the key is already up, so the release is
    // reported here in case no window saw it; otherwise the next real press could pass for a
    // repeat.
    if (!(keys[pressed->keycode / 8] & (1 << (pressed->keycode % 8)))) pressed->menu->key_released(pressed->keycode);
  }
  return G_SOURCE_REMOVE;
}

void GtkAppMenu::key_released(unsigned keycode) { repeats_.released(keycode); }

void GtkAppMenu::run_item(const std::string& id) {
  if (on_item_) on_item_(id);
}

// Quit, about, hide and bring-all-to-front come first because they need no active window. The rest
// work on the one that active() finds and do nothing without it.
void GtkAppMenu::run_standard(const std::string& action) {
  if (action == "quit") {
    if (on_quit_) on_quit_();
    return;
  }
  if (action == "about") {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), current_.product_name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), current_.version.c_str());
    // The pixels are used only if there are exactly four bytes for each: a size of 128 needs
    // 65536. An empty icon leaves the dialog without this logo.
    if (icon_size_ > 0 && icon_rgba_.size() == static_cast<std::size_t>(icon_size_) * icon_size_ * 4) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_rgba_.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size_,
                                                 icon_size_, icon_size_ * 4, nullptr, nullptr);
      // The first pixbuf only borrows icon_rgba_, while the scaled one has pixels of its own, so
      // the dialog does not depend on this object's buffer.
      GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, 64, 64, GDK_INTERP_BILINEAR);
      gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), logo);
      g_object_unref(logo);
      g_object_unref(icon);
    }
    if (auto* w = active()) gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(w->window));
    // The dialog is shown without blocking and destroys itself on its first response, so no
    // pointer to it is kept.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
    return;
  }
  if (action == "hide" || action == "bring-all-to-front") {
    for (const auto& w : windows_) {
      if (!gtk_widget_get_visible(w.window)) continue;
      if (action == "bring-all-to-front")
        gtk_window_present(GTK_WINDOW(w.window));
      else if (has_taskbar_entry(w.window))  // the overlay stays up, as its state and the tray say
        gtk_window_iconify(GTK_WINDOW(w.window));
    }
    return;
  }
  Attached* w = active();
  if (!w) return;
  if (action == "minimize") {
    // The same rule as for hide: a window without a taskbar entry is left alone.
    if (has_taskbar_entry(w->window)) gtk_window_iconify(GTK_WINDOW(w->window));
  } else if (action == "zoom") {
    if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
      gtk_window_unmaximize(GTK_WINDOW(w->window));
    else
      gtk_window_maximize(GTK_WINDOW(w->window));
  } else {
    static const std::map<std::string, const char*> editing{
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    auto it = editing.find(action);
    // Editing is left to the web view, which applies the command to its own focus and selection. A
    // name not in the table has no effect.
    if (it != editing.end()) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(w->view), it->second);
  }
}

}  // namespace vh::platform::gtk
