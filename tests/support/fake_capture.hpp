#pragma once
// Recording fakes of the screen recorder, the web-view snapshots and the
// permission layer.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/permissions.hpp"
#include "platform/screen_recorder.hpp"
#include "platform/web_snapshot.hpp"

namespace vh::test {

// Writes a partial file at start and the finished bytes when the file is
// finished, as a real recorder would; every step can be made to fail.
class FakeScreenRecorder : public platform::ScreenRecorder {
 public:
  struct Start {
    platform::CaptureWindow window;
    platform::ClipEncoding encoding;
    std::filesystem::path path;
  };

  std::optional<platform::CaptureWindow> capture_window(const std::string& label) override;
  std::variant<std::unique_ptr<platform::ScreenRecording>, platform::ClipRecorderError> start(
      const platform::CaptureWindow& window, const platform::ClipEncoding& encoding,
      const std::filesystem::path& path) override;

  // Test controls.
  std::optional<platform::CaptureWindow> window = platform::CaptureWindow{0x3a00007, 1400, 880};
  std::optional<platform::ClipRecorderError> fail_start;  // after writing a partial file
  std::optional<std::string> fail_stop;
  std::optional<std::string> fail_finish;
  bool frames = true;
  std::string finished_bytes = "finished clip";
  std::function<void()> during_start;  // runs inside start(), e.g. to hold it
  std::function<void()> during_stop;   // runs inside a recording's stop_capture(), e.g. to throw

  // What happened.
  std::mutex mutex;
  std::vector<std::string> window_lookups;  // labels
  bool looked_up_on_main = true;
  std::vector<Start> starts;
  int stops = 0, finishes = 0, drops = 0;
};

// Answers each snapshot with `result`, or holds it for the test to answer.
class FakeWebSnapshots : public platform::WebSnapshots {
 public:
  std::optional<platform::WebViewGeometry> geometry(const std::string& label) override;
  void snapshot(const std::string& label, int width, std::function<void(platform::SnapshotResult)> done) override;

  std::optional<platform::WebViewGeometry> view = platform::WebViewGeometry{1400, 880, 1};
  platform::SnapshotResult result = platform::SnapshotPng{"png bytes"};
  bool hold = false;
  std::vector<int> widths;  // of every snapshot asked for
  std::function<void(platform::SnapshotResult)> held;  // the last request held
  std::vector<std::function<void(platform::SnapshotResult)>> held_before;
};

class FakePermissions : public platform::Permissions {
 public:
  bool screen_capture_allowed() override;
  void request_screen_capture() override;
  platform::MicrophoneAccess microphone_access() override;
  void request_microphone_access() override;

  std::mutex mutex;
  bool screen = true;
  std::optional<bool> screen_after_request;  // what the screen becomes once asked
  platform::MicrophoneAccess microphone = platform::MicrophoneAccess::Granted;
  platform::MicrophoneAccess microphone_answer = platform::MicrophoneAccess::Granted;  // the person's decision
  int screen_requests = 0, microphone_requests = 0;
};

}  // namespace vh::test
