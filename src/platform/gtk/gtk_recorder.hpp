#pragma once
#include "platform/screen_recorder.hpp"

namespace vh::platform::gtk {

class GtkWindows;

// Window clips with GStreamer on X11: ximagesrc on the window's X window,
// converted and scaled to I420, H.264 (x264enc, zero latency, High profile)
// into an MP4 with its index first (mp4mux, fast start).
class GstScreenRecorder : public ScreenRecorder {
 public:
  explicit GstScreenRecorder(GtkWindows& windows) : windows_(windows) {}
  std::optional<CaptureWindow> capture_window(const std::string& label) override;
  std::variant<std::unique_ptr<ScreenRecording>, ClipRecorderError> start(const CaptureWindow& window,
                                                                          const ClipEncoding& encoding,
                                                                          const std::filesystem::path& path) override;

 private:
  GtkWindows& windows_;
};

}  // namespace vh::platform::gtk
