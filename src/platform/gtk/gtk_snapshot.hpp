#pragma once
#include "platform/web_snapshot.hpp"

namespace vh::platform::gtk {

class GtkWindows;

// Pictures of a web view through WebKitGTK's snapshot, scaled with cairo and
// encoded as PNG.
class GtkWebSnapshots : public WebSnapshots {
 public:
  explicit GtkWebSnapshots(GtkWindows& windows) : windows_(windows) {}
  std::optional<WebViewGeometry> geometry(const std::string& label) override;
  void snapshot(const std::string& label, int width, std::function<void(SnapshotResult)> done) override;

 private:
  GtkWindows& windows_;
};

}  // namespace vh::platform::gtk
