#pragma once
#include "platform/screen.hpp"

namespace vh::platform::gtk {

// Monitors from GDK (work areas come in logical pixels: scaled back to physical
// ones here, so that every monitor is described the same way), the pointer
// from the default seat, reduced motion from GTK's animation setting.
class GtkScreen : public Screen {
 public:
  std::vector<Monitor> monitors() override;
  std::optional<PointerState> pointer() override;
  bool reduce_motion() override;
};

}  // namespace vh::platform::gtk
