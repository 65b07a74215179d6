#pragma once
// The tray icon as a status notifier item through libayatana-appindicator3:
// its menu is exported as com.canonical.dbusmenu on the session bus while a
// panel's tray host watches, with the library's XEmbed icon as its fallback.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace vh::platform::gtk {

// "CmdOrCtrl+Q" in GTK's accelerator syntax ("<Control>q"); empty when it has no key.
std::string gtk_accelerator_text(std::string_view accelerator);

class GtkTray : public Tray {
 public:
  GtkTray() = default;
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  std::optional<std::string> create(const TraySpec& item) override;
  bool set_menu(const std::vector<TrayMenuEntry>& entries) override;
  void set_image(const TrayImage& image, bool template_image) override;

 private:
  // The indicator takes images by file: each image is written once as PNG.
  std::optional<std::filesystem::path> image_file(const TrayImage& image);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  std::filesystem::path image_dir_;
  std::function<void(const std::string&)> on_menu_event_;
  std::string tooltip_;
};

}  // namespace vh::platform::gtk
