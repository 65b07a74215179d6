#pragma once
// The tray icon with its menu (a status notifier item on Linux desktops).
// Every call runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vh::platform {

// One entry of the tray menu as it is to be shown.
struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;     // check items only
  std::string accelerator;  // for example "CmdOrCtrl+Q"; empty for none
  bool operator==(const TrayMenuEntry&) const = default;
};

// An image of width x height pixels, 4 bytes a pixel (R, G, B, A), rows top to bottom.
struct TrayImage {
  std::string name;  // a short word that tells the images apart
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  TrayImage image;
  bool template_image = false;
  // Receives the id of the chosen item.
  std::function<void(const std::string& id)> on_menu_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the icon without a menu; answers the error text when it cannot be built.
  virtual std::optional<std::string> create(const TraySpec& item) = 0;
  // Builds a new menu and puts it in place of the previous one. False when it
  // could not be built: the previous menu then stays.
  virtual bool set_menu(const std::vector<TrayMenuEntry>& entries) = 0;
  // Failures are dropped.
  virtual void set_image(const TrayImage& image, bool template_image) = 0;
};

}  // namespace vh::platform
