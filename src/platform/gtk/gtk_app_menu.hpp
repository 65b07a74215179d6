#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/app_menu.hpp"
#include "platform/gtk/gtk_windows.hpp"
#include "platform/key_repeat.hpp"

typedef struct _GMenu GMenu;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _GClosure GClosure;

namespace vh::platform::gtk {

// The menu bar as one GMenu whose content each set_menu replaces. It is
// exported on the session bus (org.gtk.Menus and org.gtk.Actions) and named in
// every window's X11 properties, as GTK applications do, for desktops that
// show a global menu; elsewhere the main window shows it above its web view.
// Its item accelerators work in every window of the program. Main thread only.
class GtkAppMenu : public AppMenu {
 public:
  // Hooks itself into the windows the program builds from now on. The icon
  // (square, RGBA rows, `icon_size` pixels a side) is the about dialog's logo.
  GtkAppMenu(GtkWindows& windows, std::string application_id, std::vector<unsigned char> icon_rgba = {},
             int icon_size = 0);
  ~GtkAppMenu() override;
  GtkAppMenu(const GtkAppMenu&) = delete;
  GtkAppMenu& operator=(const GtkAppMenu&) = delete;

  std::optional<std::string> set_menu(const MenuBar& bar) override;
  void set_event_handler(std::function<void(const std::string& id)> handler) override;
  void set_quit_handler(std::function<void()> handler) override;

  static constexpr const char* kObjectPath = "/org/vocalith/Desktop";
  static constexpr const char* kMenuBarPath = "/org/vocalith/Desktop/menus/menubar";

  // Called by the GTK signal handlers.
  void attach(const WindowSpec& options, GtkWidget* window, GtkWidget* view);
  void forget(GtkWidget* window);
  void focused(GtkWidget* window);
  void publish_to(GtkWidget* window);
  void run_item(const std::string& id);
  void run_standard(const std::string& action);
  // False while the event being handled is a press the keyboard repeats.
  bool first_press_of_current_key();
  void key_released(unsigned keycode);

 private:
  struct Attached {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
  };
  struct PressedKey {
    GtkAppMenu* menu;
    unsigned keycode;
  };
  static int check_key_still_down(void* data);  // a GSourceFunc
  Attached* active();
  void add_standard_actions();
  void place_bar_above_view(const WindowSpec& options, GtkWidget* window, GtkWidget* view);

  std::string application_id_;
  std::vector<unsigned char> icon_rgba_;
  int icon_size_ = 0;
  GMenu* bar_ = nullptr;
  GSimpleActionGroup* actions_ = nullptr;
  GtkAccelGroup* accels_ = nullptr;
  std::vector<GClosure*> item_accels_;
  std::vector<std::string> item_actions_;
  GDBusConnection* bus_ = nullptr;
  unsigned menu_export_ = 0;
  unsigned actions_export_ = 0;
  std::vector<Attached> windows_;  // most recently focused last
  KeyRepeatFilter repeats_;
  MenuBar current_;
  std::function<void(const std::string&)> on_item_;
  std::function<void()> on_quit_;
};

}  // namespace vh::platform::gtk
