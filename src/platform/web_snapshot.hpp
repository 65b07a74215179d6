#pragma once
// Pictures of a window's web view.
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vh::platform {

// The PNG bytes of the picture, or a short failure text.
struct SnapshotPng {
  std::string bytes;
};
struct SnapshotFailure {
  std::string text;
};
using SnapshotResult = std::variant<SnapshotPng, SnapshotFailure>;

struct WebViewGeometry {
  double width = 0, height = 0;  // logical points
  double scale = 1;              // device pixels per point of its window (1 without a window)
};

class WebSnapshots {
 public:
  virtual ~WebSnapshots() = default;
  // Main thread only, like snapshot().
  virtual std::optional<WebViewGeometry> geometry(const std::string& label) = 0;
  // Main thread only. Takes a picture of the visible part of the web view of
  // `label`, `width` points wide with its aspect kept, rendered at its
  // window's scale. `done` is called once, on the main thread, possibly
  // before this returns.
  virtual void snapshot(const std::string& label, int width, std::function<void(SnapshotResult)> done) = 0;
};

}  // namespace vh::platform
