/*
 * Reads the monitors, the pointer and the animation setting afresh on each call; nothing is
 * cached. Without a display the monitor list is empty and the pointer is nullopt, and without GTK
 * settings reduced motion counts as off.
 */
#include "platform/gtk/gtk_screen.hpp"

#include <gtk/gtk.h>

namespace vh::platform::gtk {

std::vector<Monitor> GtkScreen::monitors() {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    // At scale 2 a work area of 1920 by 1050 is reported as 3840 by 2100, with its origin doubled
    // likewise.
    list.push_back({{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                    scale,
                    gdk_monitor_is_primary(monitor) != FALSE});
  }
  return list;
}

std::optional<PointerState> GtkScreen::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_get_default_root_window();
  if (!device || !root) return std::nullopt;
  // The root window's query reports buttons and modifiers even while another
  // client (the window manager during a resize) holds the pointer.
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(root, device, &x, &y, &mask);
  // Button 1 is the primary button, and MOD1 is normally the Alt key.
  return PointerState{x, y, (mask & GDK_BUTTON1_MASK) != 0, (mask & GDK_MOD1_MASK) != 0};
}

bool GtkScreen::reduce_motion() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  // The setting says whether animations run, so the answer is its opposite.
  return !animations;
}

}  // namespace vh::platform::gtk
