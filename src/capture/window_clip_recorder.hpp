#pragma once
// One running recording of a window and the file it writes. The file belongs
// to the recording until it has been finished: dropping the recording before
// that stops the capture and deletes the file.
#include <filesystem>
#include <memory>
#include <variant>

#include "platform/screen_recorder.hpp"

namespace vh {

using platform::ClipRecorderError;

// The longest wait for the file to be completed after the capture stopped.
inline constexpr std::chrono::seconds kClipFinishLimit{10};

class WindowClipRecorder {
 public:
  // Starts recording `window` into a new file at `path`, at the clip size of
  // the window. On failure nothing is left at `path`.
  static std::variant<std::unique_ptr<WindowClipRecorder>, ClipRecorderError> start(
      platform::ScreenRecorder& recorder, const platform::CaptureWindow& window, const std::filesystem::path& path);

  // Stops the capture and completes the file: its path, or the failure (the
  // file is then deleted). The recording is over either way.
  std::variant<std::filesystem::path, ClipRecorderError> finish();

  // Dropping: stops the capture and, unless finish() completed the file,
  // deletes it. Never fails.
  ~WindowClipRecorder();
  WindowClipRecorder(const WindowClipRecorder&) = delete;
  WindowClipRecorder& operator=(const WindowClipRecorder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  WindowClipRecorder(std::unique_ptr<platform::ScreenRecording> recording, std::filesystem::path path)
      : recording_(std::move(recording)), path_(std::move(path)) {}
  void cancel();

  std::unique_ptr<platform::ScreenRecording> recording_;
  std::filesystem::path path_;
  bool active_ = true;  // the file belongs to the recording
};

}  // namespace vh
