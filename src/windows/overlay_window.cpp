/*
 * Builds the overlay window, follows its live resizes and saves where it ends up. Move and resize
 * reports go to on_overlay_resize, which arms a delayed save or, when the size changes with the
 * left button down, starts a live resize with guides. A polling timer then waits for the release,
 * and finish_overlay_resize snaps to a shape, arms the save and starts the animation. One shared
 * OverlayState carries this between the window's events and the timers. The installed hooks have
 * their own mutex, since they are used from other threads too.
 */
#include "windows/overlay_window.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "commands/origin_guard.hpp"
#include "core/atomic_file.hpp"
#include "core/file_reader.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "platform/page_scheme.hpp"
#include "windows/internal_url.hpp"
#include "windows/main_window.hpp"
#include "windows/overlay_control.hpp"
#include "windows/page_scripts.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;

constexpr auto kSaveDelay = 500ms;
constexpr auto kButtonPoll = 16ms;
constexpr auto kAnimationStep = 16ms;
// With one frame per 16 ms step, an animated change takes about 12 x 16 = 192 ms.
constexpr int kAnimationFrames = 12;
constexpr std::size_t kGeometryFileCap = 4096;

// Idle means no live resize, and geometry is saved only then. The other two follow the Alt key
// during the drag and tell the guides which case to draw.
enum class ResizeMode { Snapping, KeepSize, Idle };

// Shared by the overlay's event handler and its timers; main thread only, so
// no lock. It outlives the window while a save is still due.
struct OverlayState {
  // Also the rectangle the next report is compared with. It stands still during a live resize,
  // because nothing is scheduled until the end.
  std::optional<Rect> last;  // the rectangle the pending save writes
  // Taken from the last report before the size changed; the anchors are measured against it.
  Rect start;                // where the live resize began
  Rect area;                 // the work area it happens on
  ResizeMode mode = ResizeMode::Idle;
  std::filesystem::path geometry_path;
  platform::TimerId save_timer = 0;
  platform::TimerId button_timer = 0;
  platform::TimerId animation_timer = 0;
};

std::mutex hooks_mutex;
OverlayHooks hooks;

// Lets set_overlay_frame reach the animation timer; the window's event handler holds its own
// reference.
std::shared_ptr<OverlayState> current_state;  // while the overlay exists

// An id of 0 stands for no timer, so cancelling twice is harmless.
void cancel_timer(platform::TimerId& id) {
  if (id) platform::timers().cancel(id);
  id = 0;
}

void schedule_geometry_save(const std::shared_ptr<OverlayState>& state, const Rect& rect) {
  state->last = rect;
  // One timer, re-armed by every report: a burst of moves writes once.
  cancel_timer(state->save_timer);
  state->save_timer = platform::timers().start(kSaveDelay, [state] {
    state->save_timer = 0;
    // A live resize that began within the delay drops this save, as the rectangle is about to
    // change; finishing the resize arms a new one.
    if (state->mode == ResizeMode::Idle && state->last && !state->geometry_path.empty())
      write_file_atomically(state->geometry_path, overlay_geometry_text(*state->last));  // a failure is dropped
    return false;
  });
}

void show_guides_window(bool show) {
  auto& windows = platform::windows();
  if (show) {
    windows.set_level(kGuidesLabel, platform::WindowLevel::AboveOverlay);
    windows.show(kGuidesLabel);
  } else {
    windows.hide(kGuidesLabel);
  }
}

// Without a registered Shell the system's preferred languages decide.
UiLanguage current_language() {
  auto shell = registry().try_get<Shell>();
  return shell ? choose_ui_language(*shell) : choose_ui_language_from("system", system_preferred_languages());
}

void render_guides(const OverlayState& state, const Rect& cur) {
  auto guides = guides_state(state.start, cur, state.area, state.mode == ResizeMode::KeepSize, current_language());
  platform::windows().evaluate_script(
      kGuidesLabel, "window.renderGuides && window.renderGuides(" + guides.dump(-1, ' ', true) + ")");
}

void on_overlay_resize(const std::shared_ptr<OverlayState>& state, bool resized);
void finish_overlay_resize(const std::shared_ptr<OverlayState>& state);

// The window manager does the resizing and tells nothing of the button: its
// release and the Alt key are polled.
void watch_button(const std::shared_ptr<OverlayState>& state) {
  cancel_timer(state->button_timer);
  state->button_timer = platform::timers().start(kButtonPoll, [state] {
    auto pointer = platform::screen().pointer();
    // A pointer that cannot be read counts as a release, so the resize cannot stay open for want
    // of an answer.
    if (!pointer || !pointer->left_button) {
      // Zeroed before the call, because finish_overlay_resize may start a new watch and store its
      // id here. Clearing it afterwards would lose that id, and the new timer could no longer be
      // cancelled.
      state->button_timer = 0;
      finish_overlay_resize(state);
      return false;
    }
    if (state->mode == ResizeMode::Idle) {
      state->button_timer = 0;
      return false;
    }
    const auto wanted = pointer->alt ? ResizeMode::KeepSize : ResizeMode::Snapping;
    if (wanted != state->mode) {
      state->mode = wanted;
      // Passing false redraws the guides for the new mode without being taken for a size change.
      on_overlay_resize(state, false);
    }
    return true;
  });
}

// Handles both kinds of report, but only one flagged as resized can start a live resize. Half a
// point of tolerance absorbs rounding: a width going from 400 to 400.4 is no resize, to 401 it is.
void on_overlay_resize(const std::shared_ptr<OverlayState>& state, bool resized) {
  auto& windows = platform::windows();
  auto cur = windows.frame(kOverlayLabel);
  if (!cur) return;
  const Rect prev = state->last.value_or(*cur);
  if (resized && state->mode == ResizeMode::Idle &&
      (std::abs(cur->width - prev.width) > 0.5 || std::abs(cur->height - prev.height) > 0.5)) {
    auto pointer = platform::screen().pointer();
    // A size change with the button up, such as an animation step, is not a drag and goes on to
    // the ordinary save.
    if (pointer && pointer->left_button) {
      // The report comes after the first change, so the current frame is already too late to serve
      // as the start.
      state->start = prev;
      state->area = work_area_for(prev);
      state->mode = pointer->alt ? ResizeMode::KeepSize : ResizeMode::Snapping;
      if (windows.exists(kGuidesLabel)) {
        // Placed over the whole work area before it is shown, since the guides are drawn relative
        // to that area's origin.
        windows.set_frame(kGuidesLabel, state->area);
        show_guides_window(true);
      } else {
        create_guides_window();  // this resize goes without guides
      }
      watch_button(state);
    }
  }
  if (state->mode == ResizeMode::Idle)
    schedule_geometry_save(state, *cur);
  else if (windows.exists(kGuidesLabel))
    render_guides(*state, *cur);
}

// Ends a live resize once the button is up. The guides go first, so they disappear even when the
// overlay's frame can no longer be read.
void finish_overlay_resize(const std::shared_ptr<OverlayState>& state) {
  auto& windows = platform::windows();
  auto pointer = platform::screen().pointer();
  if (pointer && pointer->left_button) {  // pressed again: the same resize goes on
    watch_button(state);
    return;
  }
  if (windows.exists(kGuidesLabel)) {
    windows.evaluate_script(kGuidesLabel, "window.clearGuides && window.clearGuides()");
    show_guides_window(false);
  }
  const auto old_mode = state->mode;
  // Back to Idle before the frame is set below: the reports that follow must be saved as ordinary
  // moves, and a due save writes only in this mode.
  state->mode = ResizeMode::Idle;
  auto cur = windows.frame(kOverlayLabel);
  if (old_mode == ResizeMode::Idle || !cur) return;
  std::optional<OverlayShape> shape;
  // Alt held at the release keeps the dragged size, whatever the last poll saw. Otherwise a size
  // out of reach of the shapes gives none and also stays as it is.
  if (!(pointer && pointer->alt)) shape = snap_to_shape(cur->width, cur->height, state->area.width, state->area.height);
  Rect result = *cur;
  if (shape) {
    // Dragging the right edge from x 100, width 400 to width 460 leaves the left edge at 100, so
    // the snapped rectangle keeps that edge too.
    const auto ax = edge_anchor(state->start.x, state->start.width, cur->x, cur->width);
    const auto ay = edge_anchor(state->start.y, state->start.height, cur->y, cur->height);
    result = resize_keeping_anchor(state->start, ax, ay, *shape, state->area);
  }
  // Needed even without a shape, because the reports during the drag armed no save.
  schedule_geometry_save(state, result);
  if (shape) set_overlay_frame(result);
}

// Stops the timers that act on the window but leaves the save timer running, so a move made just
// before closing still reaches the file.
void on_overlay_destroyed(const std::shared_ptr<OverlayState>& state) {
  cancel_timer(state->button_timer);
  cancel_timer(state->animation_timer);
  state->mode = ResizeMode::Idle;  // a save still due writes what was last seen
  // Compared first, so a late event of an old overlay cannot drop the state of a newer one.
  if (current_state == state) current_state.reset();
  auto& windows = platform::windows();
  if (windows.exists(kGuidesLabel)) windows.close(kGuidesLabel);
  if (windows.exists(kMenuLabel)) windows.close(kMenuLabel);
  set_overlay_state(false);
  record_overlay_event("overlay_closed");
}

// No text, or text that does not parse, gives nothing, and the overlay then opens at its default
// place.
std::optional<Rect> read_saved_geometry(const std::filesystem::path& path) {
  auto read = read_small_file(path, kGeometryFileCap);
  if (!read.text) return std::nullopt;
  return parse_overlay_geometry(*read.text);
}

}  // namespace

void set_overlay_hooks(OverlayHooks installed) {
  std::lock_guard lock(hooks_mutex);
  hooks = std::move(installed);
}

void record_overlay_event(std::string_view event) {
  std::function<void(std::string_view)> record;
  {
    std::lock_guard lock(hooks_mutex);
    // Copied under the lock and called outside it, so a slow hook holds up no other thread and a
    // hook may install new ones without a deadlock.
    record = hooks.record_event;
  }
  if (record) record(event);
}

std::optional<MeetingStopAnswer> stop_meeting() {
  std::function<std::optional<MeetingStopAnswer>()> stop;
  {
    std::lock_guard lock(hooks_mutex);
    // Copied for the same reason, which weighs more here: the call blocks until the service
    // answers. Without an installed hook the answer is the same as for a failed request.
    stop = hooks.stop_meeting;
  }
  if (!stop) return std::nullopt;
  return stop();
}

Rect work_area_for(const Rect& rect) { return work_area_for_rect(rect, platform::screen().monitors()); }

std::optional<std::string> create_overlay_window() {
  auto& windows = platform::windows();
  // The check and the build happen in one main-thread step: two quick toggles
  // can never build two overlays.
  if (windows.exists(kOverlayLabel)) return std::nullopt;
  const Shell& shell = require_shell_state();
  const std::string origin = service_origin(shell.service_port);

  const auto monitors = platform::screen().monitors();
  const Rect primary = primary_work_area_of(monitors).value_or(kFallbackWorkArea);
  const auto geometry_path = shell.data_dir / kOverlayGeometryFile;
  const Rect rect = choose_creation_rect(read_saved_geometry(geometry_path), monitor_work_areas(monitors), primary);

  auto state = std::make_shared<OverlayState>();
  // Seeded with the opening rectangle, so the first size report already has something to be
  // compared with and to start from.
  state->last = rect;
  state->geometry_path = geometry_path;

  platform::WindowSpec options;
  options.label = kOverlayLabel;
  options.url = origin + std::string(kOverlayPagePath);
  options.title = "Vocalith Overlay";
  options.width = rect.width;
  options.height = rect.height;
  options.x = rect.x;
  options.y = rect.y;
  options.min_width = kOverlayMinWidth;
  options.min_height = kOverlayMinHeight;
  options.decorations = false;
  options.transparent = true;
  options.background = {0, 0, 0, 0};
  options.level = platform::WindowLevel::Pinned;
  options.sticky = true;
  options.skip_taskbar = true;
  options.resize_border = true;
  if (auto scripts = registry().try_get<PageScripts>()) options.init_scripts = scripts->scripts;
  options.allow_navigation = allow_same_origin_only(origin);
  options.ipc = true;
  options.on_load_finished = [](bool ok) {
    // A failed load, and the error page shown for it, opened no overlay.
    if (!ok) return;
    record_overlay_event("overlay_opened");
    // The helpers wait for the overlay's own page: built alongside it, their
    // web views would compete with its first load.
    create_guides_window();
    create_overlay_menu_window();
  };
  // The captured reference keeps the state alive as long as the handler, and reports work even
  // before current_state is set.
  options.on_window_event = [state](platform::WindowEvent event) {
    switch (event) {
      case platform::WindowEvent::Moved: on_overlay_resize(state, false); break;
      case platform::WindowEvent::Resized: on_overlay_resize(state, true); break;
      case platform::WindowEvent::Destroyed: on_overlay_destroyed(state); break;
      case platform::WindowEvent::FocusLost: break;
    }
  };
  if (auto error = windows.create(options)) return error;
  // Set only after a successful build; on an error the function returns before announcing an open
  // overlay.
  current_state = state;

  set_overlay_pinned(true);
  set_overlay_state(true);
  return std::nullopt;
}

bool set_overlay_pinned(bool pinned) {
  auto& windows = platform::windows();
  windows.set_level(kOverlayLabel, pinned ? platform::WindowLevel::Pinned : platform::WindowLevel::Normal);
  if (pinned) windows.set_sticky(kOverlayLabel, true);
  return pinned;
}

// Does nothing without an overlay window. A running animation is cancelled first, also for a
// direct move, as its remaining frames would pull the overlay away from the new target.
void set_overlay_frame(const Rect& target) {
  auto& windows = platform::windows();
  auto current = windows.frame(kOverlayLabel);
  if (!current) return;
  auto state = current_state;
  if (state) cancel_timer(state->animation_timer);
  if (!state || platform::screen().reduce_motion()) {
    windows.set_frame(kOverlayLabel, target);
    return;
  }
  // Starts at the present frame, so a change that interrupts another goes on from where the
  // overlay is. The list has at least one frame, which makes the first index valid.
  auto frames = std::make_shared<std::vector<Rect>>(frame_animation(*current, target, kAnimationFrames));
  auto next = std::make_shared<std::size_t>(0);
  state->animation_timer = platform::timers().start(kAnimationStep, [state, frames, next] {
    platform::windows().set_frame(kOverlayLabel, (*frames)[(*next)++]);
    // After the twelfth of 12 frames the index is 12, the overlay is at the target and the timer
    // ends.
    if (*next < frames->size()) return true;
    state->animation_timer = 0;
    return false;
  });
}

// Callers add the size and the navigation rule. Hidden and unfocused from the start, a helper can
// be built while the user works in another window.
platform::WindowSpec overlay_helper_window_spec(const std::string& label, const std::string& page) {
  platform::WindowSpec options;
  options.label = label;
  options.url = std::string(platform::kPageOrigin) + page;
  options.title = "Vocalith";
  options.visible = false;
  options.focused = false;
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.background = {0, 0, 0, 0};
  options.level = platform::WindowLevel::AboveOverlay;
  options.sticky = true;
  options.skip_taskbar = true;
  return options;
}

std::optional<std::string> create_guides_window() {
  auto& windows = platform::windows();
  if (windows.exists(kGuidesLabel)) return std::nullopt;
  platform::WindowSpec options = overlay_helper_window_spec(kGuidesLabel, "/guides.html");
  // A placeholder size: on_overlay_resize stretches the window over the work area before showing
  // it.
  options.width = 10;
  options.height = 10;
  // Shown, the guides cover the whole work area above the overlay, so they must neither take the
  // focus nor catch the mouse that is dragging the overlay's edge.
  options.focusable = false;
  options.click_through = true;
  options.allow_navigation = [](const std::string& url) { return is_internal_url(url); };
  return windows.create(options);
}

}  // namespace vh
