#include "capture/report_screenshot.hpp"

#include <future>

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

}  // namespace

void SnapshotSlot::deliver(platform::SnapshotResult result) {
  std::function<void(platform::SnapshotResult)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  if (callback) callback(std::move(result));
}

void request_webview_snapshot(const std::shared_ptr<SnapshotSlot>& slot) {
  if (!platform::main_loop().is_main_thread()) return slot->deliver(platform::SnapshotFailure{"not on main thread"});
  auto& snapshots = platform::web_snapshots();
  auto geometry = snapshots.geometry(kMainLabel);
  if (!geometry) return slot->deliver(platform::SnapshotFailure{"no web view"});
  const int width = snapshot_width(geometry->width, geometry->height, geometry->scale);
  snapshots.snapshot(kMainLabel, width, [slot](platform::SnapshotResult result) { slot->deliver(std::move(result)); });
}

CommandResult take_report_screenshot(const std::string& label, UiLanguage language,
                                     const ServiceRunning& service_running, std::chrono::milliseconds wait_limit) {
  auto has_main = run_on_main_within(wait_limit, [] { return platform::windows().exists(kMainLabel); });
  if (has_main && !*has_main) return fail(language, kUnauthorizedOrigin);

  auto promise = std::make_shared<std::promise<platform::SnapshotResult>>();
  auto future = promise->get_future();
  auto slot = std::make_shared<SnapshotSlot>([promise](platform::SnapshotResult result) {
    promise->set_value(std::move(result));
  });
  promise.reset();  // the slot's callback holds the only one: a slot released unused breaks it
  if (!platform::run_on_main([slot] { request_webview_snapshot(slot); }))
    slot->deliver(platform::SnapshotFailure{"the main loop does not run"});
  slot.reset();  // from here the main-thread work holds the only reference

  std::optional<platform::SnapshotResult> result;
  if (future.wait_for(wait_limit) == std::future_status::ready) {
    try {
      result = future.get();
    } catch (const std::future_error&) {
      // the slot was released without a result
    }
  }

  if (auto refusal = check_command_origin(label, OriginRule::MainWindow, service_running))
    return CommandResult::failure(*refusal);
  const auto* png = result ? std::get_if<platform::SnapshotPng>(&*result) : nullptr;
  if (!png || png->bytes.empty()) return fail(language, kScreenshotFailed);
  if (png->bytes.size() > kMaxScreenshotBytes) return fail(language, kScreenshotTooLarge);
  return CommandResult::success(std::string(kPngDataUrlPrefix) + base64_encode(png->bytes));
}

void install_report_screenshot_command(CommandDispatcher& dispatcher, ServiceRunning service_running) {
  dispatcher.set_handler("report_screenshot", [service_running](const CommandRequest& request) -> HandlerOutcome {
    const UiLanguage language = choose_ui_language(require_shell_state());
    return take_report_screenshot(request.label, language, service_running, kPlatformWaitLimit);
  });
}

}  // namespace vh
