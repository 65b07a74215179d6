#pragma once
// The monitors, the pointer and the user's motion preference, as the window
// system reports them. Main thread only.
#include <optional>
#include <vector>

#include "platform/windows.hpp"

namespace vh::platform {

// A monitor's work area (what panels and docks leave free) in physical
// pixels, with its scale factor.
struct Monitor {
  Rect physical_work_area;
  double scale = 1;
  bool primary = false;
};

// Where the pointer is (logical points) and what is held down now.
struct PointerState {
  double x = 0, y = 0;
  bool left_button = false;
  bool alt = false;  // the Option key's place on this keyboard
};

class Screen {
 public:
  virtual ~Screen() = default;
  // In the order the window system lists them; empty when they cannot be read.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<PointerState> pointer() = 0;
  // True when the user asked for less motion (no animations).
  virtual bool reduce_motion() = 0;
};

}  // namespace vh::platform
