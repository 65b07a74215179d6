/*
 * Does the work behind the fakes' longer methods: a work queue drained by hand, an in-memory table
 * of windows, and a clock that moves only when told to. A window call finds its entry by label
 * while holding the mutex, and many calls also add a line to a log that tests can compare. Queued
 * work and window event callbacks run after the lock is released, so they may call back into the
 * same fake. The timers take no lock, so their calls must not overlap across threads.
 */
#include "support/fake_platform.hpp"

namespace vh::test {

bool FakeMainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // After quit() has stored a code, new work is refused; work queued earlier stays and
  // run_pending() still runs it.
  if (exit_code_) return false;
  queue_.push_back(std::move(work));
  return true;
}

void FakeMainLoop::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  // The first code wins, even zero: quit(0) followed by quit(3) leaves 0, because the check is for
  // a stored code and not for its value.
  if (!exit_code_) exit_code_ = exit_code;
}

std::optional<int> FakeMainLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::size_t FakeMainLoop::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int FakeMainLoop::run_pending() {
  int ran = 0;
  // The queue is looked at afresh each round, so work posted by running work also runs in this
  // call and is counted.
  while (true) {
    std::function<void()> work;
    {
      // Only the taking of one entry is locked. Were the lock still held during work(), a post()
      // from inside it would lock the same non-recursive mutex twice.
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

std::optional<std::string> FakeWindows::create(const platform::WindowSpec& options) {
  std::lock_guard lock(mutex);
  if (fail_create) {
    // Copied out before the reset destroys it. The failure is used up here, ahead of the label
    // check, and leaves no log line.
    auto error = *fail_create;
    fail_create.reset();
    return error;
  }
  if (windows.count(options.label)) return "a window with the label `" + options.label + "` already exists";
  auto built = options;
  std::string how = "create ";
  if (auto it = prepared.find(options.label); it != prepared.end()) {
    // The spec given to prepare() wins over the one passed now, except for the URL: prepared 400
    // wide and created 500 wide, the window is 400 wide.
    built = std::move(it->second);
    built.url = options.url;
    prepared.erase(it);
    how = "create prepared ";
  }
  // Values go by position in the order of Window's fields, so a field added in the middle must be
  // added here too.
  windows[built.label] = Window{built, built.url, built.visible, false, 0, {}, {}, {}, false, 0};
  // A coordinate left unset becomes 0, so a created window has a full frame from the start.
  windows[built.label].frame = {built.x.value_or(0), built.y.value_or(0), built.width, built.height};
  log.push_back(how + built.label);
  return std::nullopt;
}

std::optional<std::string> FakeWindows::prepare(const platform::WindowSpec& options) {
  std::lock_guard lock(mutex);
  if (fail_prepare) {
    auto error = *fail_prepare;
    fail_prepare.reset();
    return error;
  }
  // The label must be free among both open and prepared windows, as both maps are keyed by it.
  if (windows.count(options.label) || prepared.count(options.label))
    return "a window with the label `" + options.label + "` already exists";
  prepared[options.label] = options;
  log.push_back("prepare " + options.label);
  return std::nullopt;
}

void FakeWindows::discard_prepared(const std::string& label) {
  std::lock_guard lock(mutex);
  // Logged only when something was really discarded.
  if (prepared.erase(label)) log.push_back("discard " + label);
}

bool FakeWindows::exists(const std::string& label) {
  std::lock_guard lock(mutex);
  return windows.count(label) > 0;
}

void FakeWindows::show(const std::string& label) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
  // Logged even for an unknown label, so this line alone does not prove that a window was there;
  // hide() and focus() do the same.
  log.push_back("show " + label);
}

void FakeWindows::hide(const std::string& label) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.visible = false;
  log.push_back("hide " + label);
}

void FakeWindows::focus(const std::string& label) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.focus_count++;
  log.push_back("focus " + label);
}

void FakeWindows::close(const std::string& label) {
  std::function<void(platform::WindowEvent)> on_event;
  {
    std::lock_guard lock(mutex);
    log.push_back("close " + label);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    // Copied before the erase, which destroys the spec holding it. The window is already gone when
    // Destroyed arrives, so exists() answers false inside the callback.
    on_event = it->second.options.on_window_event;
    windows.erase(it);
  }
  if (on_event) on_event(platform::WindowEvent::Destroyed);
}

std::optional<platform::Rect> FakeWindows::frame(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second.frame;
}

void FakeWindows::set_frame(const std::string& label, const platform::Rect& frame) {
  std::function<void(platform::WindowEvent)> on_event;
  bool moved = false, resized = false;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    auto& old = it->second.frame;
    // Compared before the assignment below, since `old` refers to the stored frame itself.
    moved = old.x != frame.x || old.y != frame.y;
    resized = old.width != frame.width || old.height != frame.height;
    old = frame;
    on_event = it->second.options.on_window_event;
  }
  if (!on_event) return;
  // One call reports at most one event: going from 0,0,100,100 to 10,0,200,100 gives Resized
  // alone, and an unchanged frame gives nothing.
  if (resized) on_event(platform::WindowEvent::Resized);
  else if (moved) on_event(platform::WindowEvent::Moved);
}

void FakeWindows::set_level(const std::string& label, platform::WindowLevel level) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.level = level;
}

void FakeWindows::set_sticky(const std::string& label, bool sticky) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.sticky = sticky;
}

std::optional<std::string> FakeWindows::begin_move_drag(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return "no window with the label `" + label + "`";
  it->second.move_drags++;
  return std::nullopt;
}

void FakeWindows::report(const std::string& label, platform::WindowEvent event) {
  std::function<void(platform::WindowEvent)> on_event;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    on_event = it->second.options.on_window_event;
  }
  if (on_event) on_event(event);
}

platform::TimerId FakeTimers::start(std::chrono::milliseconds interval, std::function<bool()> tick) {
  const auto id = next_++;
  live[id] = Timer{interval, now + interval, std::move(tick)};
  return id;
}

void FakeTimers::advance(std::chrono::milliseconds by) {
  const auto end = now + by;
  // Each round runs one tick. With a 100 ms timer started at 0, advance(250) ticks at 100 and 200,
  // finds 300 past the end, and leaves the clock at 250. A zero interval whose tick keeps
  // answering true would never leave this loop.
  while (true) {
    // The earliest due timer within the step, in start order on equal times.
    auto next = live.end();
    for (auto it = live.begin(); it != live.end(); ++it)
      if (it->second.due <= end && (next == live.end() || it->second.due < next->second.due)) next = it;
    if (next == live.end()) break;
    // The clock stands at the due time during the tick, so a timer started inside it counts from
    // there and may still fall due in this step.
    now = next->second.due;
    const auto id = next->first;
    // A copy, because a tick that cancels its own timer would otherwise destroy the function while
    // it runs.
    auto tick = next->second.tick;
    const bool again = tick();
    auto still = live.find(id);
    if (still == live.end()) continue;  // cancelled by its own tick
    if (again)
      still->second.due = now + still->second.interval;
    else
      live.erase(still);
  }
  now = end;
}

bool FakeWindows::is_visible(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  return it != windows.end() && it->second.visible;
}

std::optional<std::string> FakeWindows::current_url(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second.url;
}

void FakeWindows::navigate(const std::string& label, const std::string& url) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.url = url;
  // Only the current URL changes; the window's options keep the one it was created with.
  log.push_back("navigate " + label + " " + url);
}

void FakeWindows::evaluate_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.scripts.push_back(script);
}

void FakeWindows::set_skip_taskbar(const std::string& label, bool skip) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.skip_taskbar = skip;
  log.push_back(std::string(skip ? "skip-taskbar " : "taskbar ") + label);
}

}  // namespace vh::test
