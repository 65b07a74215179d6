/*
 * Shows a status icon with a menu through the AppIndicator library. create() comes first: it
 * prepares the image folder, writes the icon and makes the indicator; until then set_menu()
 * returns false and set_image() does nothing. The indicator takes its icon as a file path, so
 * image_file() turns raw pixels into a PNG file. set_menu() builds a whole new menu and swaps it
 * in, and a chosen entry reaches the caller's handler as its id through ItemData.
 */
#include "platform/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <vector>

namespace vh::platform::gtk {
namespace {

struct ItemData {
  std::string id;
  // Points at the tray's own on_menu_event_, so the menu items must not outlive the tray, whose
  // destructor destroys the menu.
  const std::function<void(const std::string&)>* handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->handler) (*item->handler)(item->id);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Turns "CmdOrCtrl+Shift+K" into GTK's form, Control and Shift in angle brackets followed by a
// small k: the parts before the last plus are modifiers, the rest is the key. A longer key name is
// kept as written. Empty text, an unknown modifier, a missing key as in "Ctrl+" or a key that GTK
// cannot parse gives an empty string.
std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string modifiers;
  std::string key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    std::string_view part = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const bool last = plus == std::string_view::npos;
    std::string word = lower(part);
    if (!last) {
      if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" || word == "control" || word == "cmd" ||
          word == "command")
        modifiers += "<Control>";
      else if (word == "shift")
        modifiers += "<Shift>";
      else if (word == "alt" || word == "option")
        modifiers += "<Alt>";
      else if (word == "super" || word == "meta")
        modifiers += "<Super>";
      else
        return {};
      start = plus + 1;
      continue;
    }
    key = part.size() == 1 ? lower(part) : std::string(part);
    break;
  }
  if (key.empty()) return {};
  std::string text = modifiers + key;
  guint code = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(text.c_str(), &code, &mods);
  return code == 0 ? std::string() : text;
}

GtkTray::~GtkTray() {
  if (menu_) {
    // Destroying the menu takes its items with it; the unref then gives back the reference that
    // set_menu() took.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (indicator_) g_object_unref(indicator_);
  if (accel_group_) g_object_unref(accel_group_);
}

std::optional<std::filesystem::path> GtkTray::image_file(const TrayImage& image) {
  // Four bytes a pixel with no row padding, so 22 by 22 needs exactly 1936 bytes. The pixbuf below
  // borrows this buffer without copying, and a shorter one would be read past its end.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return std::nullopt;
  auto path = image_dir_ / (image.name + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                               image.height, image.width * 4, nullptr, nullptr);
  if (!pixbuf) return std::nullopt;
  gchar* png = nullptr;
  gsize length = 0;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &length, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) return std::nullopt;
  // Written whole and renamed into place: a panel never reads half a file.
  const bool written = g_file_set_contents(path.c_str(), png, static_cast<gssize>(length), nullptr);
  g_free(png);
  if (!written) return std::nullopt;
  return path;
}

std::optional<std::string> GtkTray::create(const TraySpec& item) {
  if (indicator_) return "the tray icon exists already";
  // One folder per user session for the icon files, readable by the panel alone.
  // Without a runtime folder GLib answers the cache folder, which a new user may not have yet.
  const char* base = g_get_user_runtime_dir();
  (void)g_mkdir_with_parents(base, 0700);
  image_dir_ = std::filesystem::path(base) / ("vocalith-tray-" + std::to_string(::getuid()));
  if (::mkdir(image_dir_.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create the folder of the tray images: " + image_dir_.string();
  // An entry that existed already was let through above and is examined here. lstat() looks at the
  // entry itself, so a symbolic link fails the folder test even when it leads to a folder.
  struct stat info {};
  if (::lstat(image_dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return "the folder of the tray images is not ours: " + image_dir_.string();
  auto icon = image_file(item.image);
  if (!icon) return "cannot write the tray image into " + image_dir_.string();

  // Made after the folder and the icon, so that a failure there leaves indicator_ empty and
  // create() can be called again.
  indicator_ = app_indicator_new(item.id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return "the status notifier item could not be created";
  // Kept because set_image() passes it along as the description of the new icon.
  tooltip_ = item.tooltip;
  app_indicator_set_title(indicator_, item.tooltip.c_str());
  // A new indicator starts out passive, which keeps it hidden.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  on_menu_event_ = item.on_menu_event;
  accel_group_ = gtk_accel_group_new();
  return std::nullopt;
}

bool GtkTray::set_menu(const std::vector<TrayMenuEntry>& entries) {
  if (!indicator_) return false;
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return false;
  // Sinks the floating reference, so that the tray holds the menu in its own right.
  g_object_ref_sink(menu);
  gtk_menu_set_accel_group(GTK_MENU(menu), accel_group_);
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayMenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        if (item) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case TrayMenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    // The half-built menu goes together with the items already in it; the indicator keeps the
    // previous one.
    if (!item) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      return false;
    }
    if (entry.kind != TrayMenuEntry::Kind::Separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      // An accelerator that cannot be translated leaves the entry without a shortcut but does not
      // fail the menu.
      if (auto accel = gtk_accelerator_text(entry.accelerator); !accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        gtk_widget_add_accelerator(item, "activate", accel_group_, key, mods, GTK_ACCEL_VISIBLE);
      }
      // Connected after the check mark is set, so that setting it is no choice.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemData{entry.id, &on_menu_event_},
                            free_item_data, GConnectFlags(0));
    }
    // GTK 3 widgets start hidden, so an item that is not shown would be absent from the menu.
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // The new menu is installed before the old one is destroyed, so that the indicator is not left
  // with a destroyed menu.
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // The indicator let go of the previous menu; a menu is a toplevel of its own
  // and stays alive until it is destroyed.
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
  return true;
}

void GtkTray::set_image(const TrayImage& image, bool) {
  // Panels on Linux do not tint template images to their colours: the images
  // themselves are drawn to read on dark and light panels alike.
  if (!indicator_) return;
  // When the file cannot be written, the current icon stays.
  if (auto path = image_file(image)) app_indicator_set_icon_full(indicator_, path->c_str(), tooltip_.c_str());
}

}  // namespace vh::platform::gtk
