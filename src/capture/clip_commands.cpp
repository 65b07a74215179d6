/*
 * Records the main window into an MP4 file and hands it to the page as base64. The commands share
 * one Clip: start fills its slot under the lock, while stop, cancel and the exit path move the
 * recorder out and finish or drop it with the lock released. The work runs in blocking steps, and
 * start and stop pick their language before theirs begins. The clips folder is emptied before a
 * recording starts, and a finished file is deleted once stop is done with it.
 */
#include "capture/clip_commands.hpp"

#include <iostream>
#include <system_error>

#include "capture/base64.hpp"
#include "capture/platform_wait.hpp"
#include "commands/dispatcher.hpp"
#include "core/file_reader.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "core/uuid.hpp"
#include "platform/folders.hpp"
#include "platform/services.hpp"
#include "windows/main_window.hpp"

namespace vh {
namespace {

CommandResult fail(UiLanguage language, LocalizedText text) { return CommandResult::failure(std::string(text.in(language))); }

void report_recorder_error(const ClipRecorderError& error) {
  std::cerr << "[clip] " << error.display_text() << std::endl;
}

// Empties the clips folder and makes it again, private to the user.
bool prepare_clips_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  // A failed removal is not fatal by itself; what counts is that the folder exists and is private
  // in the end.
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  return !ec && std::filesystem::is_directory(folder, ec);
}

UiLanguage language_now() { return choose_ui_language(require_shell_state()); }

}  // namespace

std::optional<std::filesystem::path> default_clips_folder(const std::string& identifier) {
  auto cache = platform::user_cache_dir();
  // An empty identifier would make the path "clips" directly in the cache folder, and that folder
  // gets emptied.
  if (!cache || identifier.empty()) return std::nullopt;
  return *cache / identifier / "clips";
}

CommandResult start_window_clip(Clip& clip, UiLanguage language, const ClipsFolder& clips_folder) {
  auto window = run_on_main_within(kPlatformWaitLimit, []() -> std::optional<platform::CaptureWindow> {
    return platform::screen_recorder().capture_window(kMainLabel);
  });
  // The outer optional is empty when the main thread gave no result, the inner one when the
  // recorder named no window. The window id must also fit in 32 bits.
  if (!window || !*window || (*window)->native_id > 0xFFFF'FFFFull) return fail(language, kClipCouldNotRecord);
  auto folder = clips_folder ? clips_folder() : std::nullopt;
  if (!folder) return fail(language, kClipCouldNotRecord);

  std::lock_guard lock(clip.mutex);  // held through the whole recorder start
  // Must come before the folder is prepared, since emptying it would delete the file of the
  // running recording.
  if (clip.recording) return fail(language, kClipBusy);
  if (!prepare_clips_folder(*folder)) return fail(language, kClipCouldNotRecord);
  // A fresh name each time, so a file that could not be removed is not written over.
  const auto path = *folder / (new_uuid_v4() + ".mp4");
  auto started = WindowClipRecorder::start(platform::screen_recorder(), **window, path);
  if (auto* error = std::get_if<ClipRecorderError>(&started)) {
    report_recorder_error(*error);
    return fail(language, kClipCouldNotRecord);
  }
  clip.recording = std::move(std::get<std::unique_ptr<WindowClipRecorder>>(started));
  return CommandResult::success();
}

CommandResult stop_window_clip(Clip& clip, UiLanguage language) {
  std::unique_ptr<WindowClipRecorder> recording;
  {
    std::lock_guard lock(clip.mutex);
    // The lock covers only this move. A second stop or a cancel then finds the slot empty, and
    // finish() does not keep others waiting.
    recording = std::move(clip.recording);
  }
  if (!recording) return fail(language, kClipNotRecording);
  auto finished = recording->finish();
  // The recorder goes before its file is measured and read.
  recording.reset();
  if (auto* error = std::get_if<ClipRecorderError>(&finished)) {
    report_recorder_error(*error);
    return fail(language, kClipCouldNotPrepare);
  }
  const auto path = std::get<std::filesystem::path>(finished);
  // Deletes the file on every way out from here, whether the clip is answered, too large or
  // unreadable. It refers to `path`, which is declared earlier and so outlives it.
  struct RemoveAfterwards {
    const std::filesystem::path& path;
    ~RemoveAfterwards() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_afterwards{path};

  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(language, kClipCouldNotPrepare);
  // A clip of exactly 26,214,400 bytes (25 * 1024 * 1024) still passes; as base64 it grows to
  // 34,952,536 characters.
  if (size > kMaxClipBytes) return fail(language, kClipTooLarge);
  auto read = read_small_file(path, kMaxClipBytes);
  // The file is read under the same limit again, and an empty one counts as a failure rather than
  // a clip without content.
  if (!read.text || read.text->empty()) return fail(language, kClipCouldNotPrepare);
  return CommandResult::success({{"bytes", base64_encode(*read.text)}, {"type", "video/mp4"}});
}

CommandResult cancel_window_clip(Clip& clip) {
  std::unique_ptr<WindowClipRecorder> recording;
  {
    std::lock_guard lock(clip.mutex);
    recording = std::move(clip.recording);
  }
  recording.reset();  // dropped outside the lock
  // Cancelling with nothing recorded is a success too, so the page need not know whether a clip
  // was running.
  return CommandResult::success();
}

void drop_clip_at_exit(Clip& clip) {
  // clip_start keeps this mutex while the recorder starts, so a plain lock here could hold up the
  // exit.
  std::unique_lock lock(clip.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a clip command is under way: leave it
  auto recording = std::move(clip.recording);
  lock.unlock();
  recording.reset();
}

void remove_leftover_clips(const std::optional<std::filesystem::path>& clips_folder) {
  if (!clips_folder) return;
  std::error_code ignored;
  std::filesystem::remove_all(*clips_folder, ignored);
}

void install_clip_commands(CommandDispatcher& dispatcher, ClipsFolder clips_folder) {
  // A step that throws answers the failure's own description rather than a text that hides it.
  dispatcher.set_handler("clip_start", [clips_folder](const CommandRequest&) -> HandlerOutcome {
    const UiLanguage language = language_now();
    // The language is captured by value, so a change while the step runs does not alter its
    // messages. The Clip is looked up only when the step runs.
    return HandlerOutcome::then_blocking(
        [language, clips_folder] { return start_window_clip(registry().get<Clip>(), language, clips_folder); },
        StepFailureAnswer::own_description());
  });
  dispatcher.set_handler("clip_stop", [](const CommandRequest&) -> HandlerOutcome {
    const UiLanguage language = language_now();
    return HandlerOutcome::then_blocking([language] { return stop_window_clip(registry().get<Clip>(), language); },
                                         StepFailureAnswer::own_description());
  });
  dispatcher.set_handler("clip_cancel", [](const CommandRequest&) -> HandlerOutcome {
    return HandlerOutcome::then_blocking([] { return cancel_window_clip(registry().get<Clip>()); },
                                         StepFailureAnswer::own_description());
  });
}

}  // namespace vh
