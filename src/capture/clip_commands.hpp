#pragma once
// Window clips of the main window for problem reports: `clip_start`,
// `clip_stop` and `clip_cancel`. At most one recording runs, kept in `Clip`.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/window_clip_recorder.hpp"
#include "core/command_result.hpp"
#include "core/localized_text.hpp"

namespace vh {

class CommandDispatcher;

// The shared state: the one running recording, if any. `clip_start` holds the
// lock through the whole recorder start; the exit path only tries it.
struct Clip {
  std::mutex mutex;
  std::unique_ptr<WindowClipRecorder> recording;
};

inline constexpr LocalizedText kClipCouldNotRecord{"No se pudo grabar la ventana.", "Could not record the window."};
inline constexpr LocalizedText kClipBusy{"Ya hay una grabación en curso.", "A recording is already in progress."};
inline constexpr LocalizedText kClipNotRecording{"No hay ninguna grabación en curso.", "No recording is in progress."};
inline constexpr LocalizedText kClipCouldNotPrepare{"No se pudo preparar el video.", "Could not prepare the video."};
inline constexpr LocalizedText kClipTooLarge{"El video superó los 25 MB. Graba un clip más corto.",
                                             "The video exceeded 25 MB. Record a shorter clip."};

// The largest clip handed to the page.
inline constexpr std::uint64_t kMaxClipBytes = 26'214'400;

// Where clips are written: "clips" in the program's cache folder, when that
// can be resolved.
using ClipsFolder = std::function<std::optional<std::filesystem::path>()>;

// The clips folder under the user's cache folder for this program.
std::optional<std::filesystem::path> default_clips_folder(const std::string& identifier);

// The commands' work, with the language chosen when the command started.
CommandResult start_window_clip(Clip& clip, UiLanguage language, const ClipsFolder& clips_folder);
CommandResult stop_window_clip(Clip& clip, UiLanguage language);
CommandResult cancel_window_clip(Clip& clip);

// The exit path: drops a running recording (its file is deleted) unless a
// clip command holds the lock right now; never waits for it.
void drop_clip_at_exit(Clip& clip);

// Files an earlier run left behind; any failure is ignored.
void remove_leftover_clips(const std::optional<std::filesystem::path>& clips_folder);

void install_clip_commands(CommandDispatcher& dispatcher, ClipsFolder clips_folder);

}  // namespace vh
