#pragma once
#include <cstdint>

namespace vh {

// Which caller a command admits.
enum class OriginRule : std::uint8_t {
  MainWindow = 0,     // the service's interface in the window `main`
  OverlayWindow = 1,  // the overlay page in the window `overlay`
  MainOrOverlay = 2,  // either
};

}  // namespace vh
