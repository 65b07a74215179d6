#pragma once
// The application's menu bar: a plain model that the platform shows (on Linux
// a menu model exported on the session bus for desktops with a global menu,
// otherwise a bar in the main window) and the events of its own items.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vh::platform {

// Entries the platform carries out itself.
enum class StandardItem {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Zoom,
  BringAllToFront,
};

// A key with its modifiers; `primary` is Command on macOS and Control elsewhere.
struct Accelerator {
  bool primary = false;
  bool shift = false;
  bool alt = false;
  std::string key;  // lower case: "o", "f5", "plus"
  bool operator==(const Accelerator&) const = default;
};

struct MenuEntry {
  enum class Kind { Standard, Item, Separator };
  Kind kind = Kind::Separator;
  StandardItem standard = StandardItem::About;
  std::string id;    // items: reported to the event handler when chosen
  std::string text;  // items and standard entries: the title shown
  std::optional<Accelerator> accelerator;
  bool enabled = true;
  bool operator==(const MenuEntry&) const = default;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
  bool operator==(const Submenu&) const = default;
};

struct MenuBar {
  std::vector<Submenu> menus;
  // What the about dialog shows.
  std::string product_name;
  std::string version;
  bool operator==(const MenuBar&) const = default;
};

class AppMenu {
 public:
  virtual ~AppMenu() = default;
  // Main thread. Replaces the whole bar; on an error the previous one stays.
  virtual std::optional<std::string> set_menu(const MenuBar& bar) = 0;
  // Told the id of each chosen item, on the main thread.
  virtual void set_event_handler(std::function<void(const std::string& id)> handler) = 0;
  // What the standard Quit does.
  virtual void set_quit_handler(std::function<void()> handler) = 0;
};

}  // namespace vh::platform
