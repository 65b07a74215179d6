/*
 * Starts and ends one window recording and decides what becomes of its file. start() hands out a
 * recorder that owns the file, a successful finish() passes the file to the caller, and a failed
 * finish() or the destructor deletes it through cancel(). finish() must stop the capture before it
 * checks for frames and completes the file.
 */
#include "capture/window_clip_recorder.hpp"

#include <system_error>

#include "capture/capture_sizes.hpp"

namespace vh {
namespace {

void remove_file(const std::filesystem::path& path) {
  // With an error_code, a file that cannot be deleted does not throw, which the destructor relies
  // on.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::variant<std::unique_ptr<WindowClipRecorder>, ClipRecorderError> WindowClipRecorder::start(
    platform::ScreenRecorder& recorder, const platform::CaptureWindow& window, const std::filesystem::path& path) {
  const PixelSize size = clip_output_size(window.width, window.height);
  platform::ClipEncoding encoding;
  encoding.width = size.width;
  encoding.height = size.height;
  remove_file(path);
  std::variant<std::unique_ptr<platform::ScreenRecording>, ClipRecorderError> started;
  try {
    started = recorder.start(window, encoding, path);
  } catch (...) {
    remove_file(path);  // a start that throws is a failed start too
    throw;
  }
  if (auto* error = std::get_if<ClipRecorderError>(&started)) {
    remove_file(path);
    return *error;
  }
  auto recording = std::move(std::get<std::unique_ptr<platform::ScreenRecording>>(started));
  // A success can still hold a null pointer; refusing it here means a new recorder has a
  // recording.
  if (!recording) {
    remove_file(path);
    return ClipRecorderError{ClipRecorderError::Kind::Capture, "the recorder gave no recording"};
  }
  return std::unique_ptr<WindowClipRecorder>(new WindowClipRecorder(std::move(recording), path));
}

std::variant<std::filesystem::path, ClipRecorderError> WindowClipRecorder::finish() {
  // Null once finish() or cancel() has run, so a second finish() fails and leaves a completed file
  // alone.
  if (!recording_) return ClipRecorderError{ClipRecorderError::Kind::NoFrames, {}};
  if (auto error = recording_->stop_capture()) {
    cancel();
    return ClipRecorderError{ClipRecorderError::Kind::Capture, *error};
  }
  if (!recording_->has_frames()) {
    cancel();
    return ClipRecorderError{ClipRecorderError::Kind::NoFrames, {}};
  }
  if (auto error = recording_->finish_file(kClipFinishLimit)) {
    cancel();
    return ClipRecorderError{ClipRecorderError::Kind::VideoWriter, error->empty() ? "unknown error" : *error};
  }
  // Without this the destructor's cancel() would delete the completed file.
  active_ = false;
  recording_.reset();
  return path_;
}

void WindowClipRecorder::cancel() {
  recording_.reset();  // stops the capture and abandons the file
  if (active_) remove_file(path_);
  active_ = false;
}

WindowClipRecorder::~WindowClipRecorder() { cancel(); }

}  // namespace vh
