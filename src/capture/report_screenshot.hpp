#pragma once
// `report_screenshot`: a PNG picture of the main window's web view, as a data
// URL, for problem reports.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "commands/origin_guard.hpp"
#include "core/command_result.hpp"
#include "core/localized_text.hpp"
#include "platform/web_snapshot.hpp"

namespace vh {

class CommandDispatcher;

inline constexpr LocalizedText kScreenshotFailed{"No se pudo capturar la pantalla.", "Could not capture the screen."};
inline constexpr LocalizedText kScreenshotTooLarge{"La captura supera los 5 MB.", "The screenshot exceeds 5 MB."};
inline constexpr std::size_t kMaxScreenshotBytes = 5'242'880;
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Shared by the command and the main-thread work: the first delivery takes
// the callback out, so that only one result is ever passed on; a slot
// released without a delivery passes on a failure.
class SnapshotSlot {
 public:
  explicit SnapshotSlot(std::function<void(platform::SnapshotResult)> callback) : callback_(std::move(callback)) {}
  ~SnapshotSlot();
  SnapshotSlot(const SnapshotSlot&) = delete;
  SnapshotSlot& operator=(const SnapshotSlot&) = delete;
  void deliver(platform::SnapshotResult result);

 private:
  std::mutex mutex_;
  std::function<void(platform::SnapshotResult)> callback_;
};

// Main thread: asks for the picture of the main window's web view at the
// width of the screenshot rule; the result goes through the slot.
void request_webview_snapshot(const std::shared_ptr<SnapshotSlot>& slot);

// The command's work once its caller passed the guard: asks the main thread
// for the picture and answers from there once it came, failed, or did not come
// within `wait_limit`. `label` is checked again after the picture was taken.
void take_report_screenshot(const std::string& label, UiLanguage language, const ServiceRunning& service_running,
                            std::chrono::milliseconds wait_limit, std::function<void(CommandResult)> answer);

void install_report_screenshot_command(CommandDispatcher& dispatcher, ServiceRunning service_running);

}  // namespace vh
