/*
 * Takes a PNG of the main window's web view and answers with it as a data URL. The command posts
 * its work to the main thread, which requests the snapshot and starts a timer; both lead to one
 * SnapshotSlot, and whichever delivers first decides the answer. The slot's callback checks the
 * caller's origin again, since the page may have changed meanwhile, and only then looks at the
 * picture and encodes it.
 */
#include "capture/report_screenshot.hpp"

#include "capture/base64.hpp"
#include "capture/capture_sizes.hpp"
#include "capture/platform_wait.hpp"
#include "commands/dispatcher.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "windows/main_window.hpp"

namespace vh {
namespace {

CommandResult fail(UiLanguage language, LocalizedText text) { return CommandResult::failure(std::string(text.in(language))); }

// The steps after the picture: the guard again, then the answer.
CommandResult screenshot_answer(const std::string& label, UiLanguage language, const ServiceRunning& service_running,
                                const platform::SnapshotResult& result) {
  // Checked before the result is looked at, so a refused caller is not even told whether the
  // picture failed.
  if (auto refusal = check_command_origin(label, OriginRule::MainWindow, service_running))
    return CommandResult::failure(*refusal);
  const auto* png = std::get_if<platform::SnapshotPng>(&result);
  if (!png || png->bytes.empty()) return fail(language, kScreenshotFailed);
  // The limit counts raw PNG bytes: exactly 5,242,880 still passes and becomes 6,990,508 base64
  // characters after the prefix.
  if (png->bytes.size() > kMaxScreenshotBytes) return fail(language, kScreenshotTooLarge);
  return CommandResult::success(std::string(kPngDataUrlPrefix) + base64_encode(png->bytes));
}

}  // namespace

// No lock is needed, as the last owner is gone and nobody else can deliver. After a delivery
// callback_ is empty, so nothing is sent twice.
SnapshotSlot::~SnapshotSlot() {
  // Released by the platform without a result: that is a failure too.
  if (callback_) callback_(platform::SnapshotFailure{"the snapshot was dropped"});
}

void SnapshotSlot::deliver(platform::SnapshotResult result) {
  std::function<void(platform::SnapshotResult)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = std::move(callback_);
    // A moved-from std::function has no specified state, so it is emptied explicitly for the tests
    // here and in the destructor.
    callback_ = nullptr;
  }
  // Called outside the lock, because a callback that came back to this slot would otherwise
  // deadlock.
  if (callback) callback(std::move(result));
}

void request_webview_snapshot(const std::shared_ptr<SnapshotSlot>& slot) {
  if (!platform::main_loop().is_main_thread()) return slot->deliver(platform::SnapshotFailure{"not on main thread"});
  auto& snapshots = platform::web_snapshots();
  auto geometry = snapshots.geometry(kMainLabel);
  if (!geometry) return slot->deliver(platform::SnapshotFailure{"no web view"});
  const int width = snapshot_width(geometry->width, geometry->height, geometry->scale);
  // The completion shares ownership of the slot, so if the platform destroys it uncalled, the
  // slot's destructor can report the failure.
  snapshots.snapshot(kMainLabel, width, [slot](platform::SnapshotResult result) { slot->deliver(std::move(result)); });
}

void take_report_screenshot(const std::string& label, UiLanguage language, const ServiceRunning& service_running,
                            std::chrono::milliseconds wait_limit, std::function<void(CommandResult)> answer) {
  // Every step from here runs on the main thread, the snapshot's completion
  // included: nothing waits, so no thread is held for as long as it takes.
  const bool posted = platform::run_on_main([label, language, service_running, wait_limit, answer] {
    if (!platform::windows().exists(kMainLabel)) return answer(fail(language, kUnauthorizedOrigin));
    auto slot = std::make_shared<SnapshotSlot>([label, language, service_running, answer](platform::SnapshotResult result) {
      answer(screenshot_answer(label, language, service_running, result));
    });
    request_webview_snapshot(slot);
    // The first delivery wins; a snapshot that answers later is discarded.
    platform::timers().start(wait_limit, [pending = std::weak_ptr<SnapshotSlot>(slot)] {
      if (auto late = pending.lock()) late->deliver(platform::SnapshotFailure{"the snapshot did not come in time"});
      return false;
    });
  });
  // The posted work holds its own copy of answer, so this one is still usable when posting was
  // refused.
  if (!posted) answer(fail(language, kScreenshotFailed));
}

void install_report_screenshot_command(CommandDispatcher& dispatcher, ServiceRunning service_running) {
  dispatcher.set_handler("report_screenshot", [service_running](const CommandRequest& request) -> HandlerOutcome {
    const UiLanguage language = choose_ui_language(require_shell_state());
    return HandlerOutcome::answered_later([label = request.label, language, service_running](LaterAnswer answer) {
      take_report_screenshot(label, language, service_running, kPlatformWaitLimit, std::move(answer));
    });
  });
}

}  // namespace vh
