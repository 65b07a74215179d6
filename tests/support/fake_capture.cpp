/*
 * Stands in for screen capture, web-view snapshots and permissions, counting calls and replaying
 * the outcomes a test sets. Each recording that start() hands out keeps a reference to its
 * recorder and reports through the recorder's counters, so the recorder must outlive it. Recorder
 * and permission state is guarded by each fake's own mutex; the snapshot fake takes no lock.
 */
#include "support/fake_capture.hpp"

#include <fstream>

#include "platform/main_loop.hpp"

namespace vh::test {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FakeRecording : public platform::ScreenRecording {
 public:
  FakeRecording(FakeScreenRecorder& owner, std::filesystem::path path) : owner_(owner), path_(std::move(path)) {}
  ~FakeRecording() override {
    std::lock_guard lock(owner_.mutex);
    ++owner_.drops;
  }
  std::optional<std::string> stop_capture() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(owner_.mutex);
      ++owner_.stops;
      // Copied under the lock but run after its release: the mutex is not recursive, so a hook
      // that locks it would otherwise deadlock.
      hook = owner_.during_stop;
    }
    if (hook) hook();
    std::lock_guard lock(owner_.mutex);
    // Read after the hook, which can therefore still set the failure.
    return owner_.fail_stop;
  }
  bool has_frames() const override {
    std::lock_guard lock(owner_.mutex);
    return owner_.frames;
  }
  std::optional<std::string> finish_file(std::chrono::milliseconds) override {
    std::lock_guard lock(owner_.mutex);
    ++owner_.finishes;
    // Returning before the write leaves the "partial" bytes from start() in place.
    if (owner_.fail_finish) return owner_.fail_finish;
    write_file(path_, owner_.finished_bytes);
    return std::nullopt;
  }

 private:
  FakeScreenRecorder& owner_;
  std::filesystem::path path_;
};

}  // namespace

std::optional<platform::CaptureWindow> FakeScreenRecorder::capture_window(const std::string& label) {
  std::lock_guard lock(mutex);
  window_lookups.push_back(label);
  auto* loop = platform::current_main_loop();
  // Latches: one lookup off the main thread, or without a current loop, keeps it false.
  if (!loop || !loop->is_main_thread()) looked_up_on_main = false;
  return window;
}

std::variant<std::unique_ptr<platform::ScreenRecording>, platform::ClipRecorderError> FakeScreenRecorder::start(
    const platform::CaptureWindow& w, const platform::ClipEncoding& encoding, const std::filesystem::path& path) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex);
    starts.push_back({w, encoding, path});
    write_file(path, "partial");
    // A failed start has already been listed in `starts`.
    if (fail_start) return *fail_start;
    hook = during_start;
  }
  if (hook) hook();
  return std::unique_ptr<platform::ScreenRecording>(new FakeRecording(*this, path));
}

std::optional<platform::WebViewGeometry> FakeWebSnapshots::geometry(const std::string&) { return view; }

void FakeWebSnapshots::snapshot(const std::string&, int width, std::function<void(platform::SnapshotResult)> done) {
  widths.push_back(width);
  if (hold) {
    // Keeps earlier requests answerable: after three held snapshots, the first two are here in
    // order and the third is in `held`.
    if (held) held_before.push_back(std::move(held));
    held = std::move(done);
    return;
  }
  done(result);
}

bool FakePermissions::screen_capture_allowed() {
  std::lock_guard lock(mutex);
  return screen;
}

void FakePermissions::request_screen_capture() {
  std::lock_guard lock(mutex);
  ++screen_requests;
  if (screen_after_request) screen = *screen_after_request;
}

platform::MicrophoneAccess FakePermissions::microphone_access() {
  std::lock_guard lock(mutex);
  return microphone;
}

void FakePermissions::request_microphone_access() {
  std::lock_guard lock(mutex);
  ++microphone_requests;
  // An access already decided stays as it is, though the request still counts.
  if (microphone == platform::MicrophoneAccess::NotDetermined) microphone = microphone_answer;
}

}  // namespace vh::test
