#pragma once
// Recording one window of the program into an MP4 file (H.264 video).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vh::platform {

// What the recorder needs to know of a window; read on the main thread.
struct CaptureWindow {
  std::uint64_t native_id = 0;   // the window system's number for the window
  double width = 0, height = 0;  // logical points
};

// How the clip is encoded.
struct ClipEncoding {
  std::uint32_t width = 2, height = 2;  // pixels, even
  int max_frame_rate = 30;
  int average_bitrate = 1'500'000;  // bits per second
  int max_keyframe_interval = 60;   // frames
};

// Why recording failed. The texts go to standard error only.
struct ClipRecorderError {
  enum class Kind { Unsupported, WindowNotFound, NoFrames, Capture, VideoWriter };
  Kind kind = Kind::Capture;
  std::string detail;  // for Capture and VideoWriter

  std::string display_text() const {
    switch (kind) {
      case Kind::Unsupported: return "window clips are not supported on this platform";
      case Kind::WindowNotFound: return "window not found";
      case Kind::NoFrames: return "no frames were recorded";
      case Kind::Capture: return "capture failed: " + detail;
      case Kind::VideoWriter: return "video writer failed: " + detail;
    }
    return detail;
  }
};

// One running recording. Destroying it stops the capture and abandons the
// file without completing it; deleting the file is the caller's business.
class ScreenRecording {
 public:
  virtual ~ScreenRecording() = default;
  // Stops capturing new frames and waits (bounded) until the capture has
  // stopped; the failure's text otherwise.
  virtual std::optional<std::string> stop_capture() = 0;
  // True once a complete frame has reached the file.
  virtual bool has_frames() const = 0;
  // After stop_capture: completes the file within `limit`; the writer's
  // failure text otherwise ("unknown error" when it gave none).
  virtual std::optional<std::string> finish_file(std::chrono::milliseconds limit) = 0;
};

class ScreenRecorder {
 public:
  virtual ~ScreenRecorder() = default;
  // Main thread only: the window of that label, when it exists and is realized.
  virtual std::optional<CaptureWindow> capture_window(const std::string& label) = 0;
  // Starts capturing the window into a new file at `path` (waits, bounded,
  // for the capture to start). On failure no recording runs; the caller
  // removes whatever was written.
  virtual std::variant<std::unique_ptr<ScreenRecording>, ClipRecorderError> start(const CaptureWindow& window,
                                                                                  const ClipEncoding& encoding,
                                                                                  const std::filesystem::path& path) = 0;
};

}  // namespace vh::platform
