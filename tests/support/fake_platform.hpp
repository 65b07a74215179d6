#pragma once
// Recording fakes of the platform interfaces for unit tests.
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/app_menu.hpp"
#include "platform/dialogs.hpp"
#include "platform/main_loop.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/screen.hpp"
#include "platform/timers.hpp"
#include "platform/windows.hpp"

namespace vh::test {

// Work posted from other threads waits until the test runs it with run_pending();
// the thread that built the fake counts as the main thread.
class FakeMainLoop : public platform::MainLoop {
 public:
  FakeMainLoop() : main_(std::this_thread::get_id()) { platform::set_main_loop(this); }
  ~FakeMainLoop() override { platform::set_main_loop(nullptr); }
  bool post(std::function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  void quit(int exit_code) override;
  // Runs queued work until the queue is empty; answers how many ran.
  int run_pending();
  // Work posted and not yet run.
  std::size_t queued() const;
  std::optional<int> exit_code() const;

 private:
  std::thread::id main_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

class FakeWindows : public platform::Windows {
 public:
  struct Window {
    platform::WindowSpec options;
    std::string url;
    bool visible = false;
    bool skip_taskbar = false;
    int focus_count = 0;
    std::vector<std::string> scripts;
    platform::Rect frame;
    platform::WindowLevel level = platform::WindowLevel::Normal;
    bool sticky = false;
    int move_drags = 0;
  };

  // A window prepared under the label is taken, and logged as "create prepared <label>".
  std::optional<std::string> create(const platform::WindowSpec& options) override;
  std::optional<std::string> prepare(const platform::WindowSpec& options) override;
  void discard_prepared(const std::string& label) override;
  bool exists(const std::string& label) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void focus(const std::string& label) override;
  void close(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override;
  void navigate(const std::string& label, const std::string& url) override;
  void evaluate_script(const std::string& label, const std::string& script) override;
  void set_skip_taskbar(const std::string& label, bool skip) override;
  std::optional<platform::Rect> primary_work_area() override { return work_area; }
  void set_ipc_handler(std::function<void(platform::IpcCall)> handler) override { ipc_handler = std::move(handler); }
  // A frame change reports Moved and/or Resized to the window's options at once,
  // as a window manager would soon after.
  std::optional<platform::Rect> frame(const std::string& label) override;
  void set_frame(const std::string& label, const platform::Rect& frame) override;
  void set_level(const std::string& label, platform::WindowLevel level) override;
  void set_sticky(const std::string& label, bool sticky) override;
  std::optional<std::string> begin_move_drag(const std::string& label) override;
  // Tells the window's options an event (focus lost, for one), as GTK would.
  void report(const std::string& label, platform::WindowEvent event);

  // Test controls.
  std::optional<std::string> fail_create;  // the next create fails with this text
  std::optional<std::string> fail_prepare;  // the next prepare fails with this text
  std::optional<platform::Rect> work_area = platform::Rect{0, 0, 1440, 900};
  std::function<void(platform::IpcCall)> ipc_handler;
  std::map<std::string, Window> windows;
  std::map<std::string, platform::WindowSpec> prepared;  // built ahead, not created yet
  std::vector<std::string> log;  // "prepare main", "create main", "show main", ...
  std::mutex mutex;
};

class FakeScreen : public platform::Screen {
 public:
  std::vector<platform::Monitor> monitors() override { return monitor_list; }
  std::optional<platform::PointerState> pointer() override { return pointer_state; }
  bool reduce_motion() override { return reduce; }
  std::vector<platform::Monitor> monitor_list{{{0, 0, 1440, 900}, 1, true}};
  std::optional<platform::PointerState> pointer_state = platform::PointerState{};
  bool reduce = false;
};

// Timers on a hand-driven clock: advance() runs the ticks that fall due.
class FakeTimers : public platform::Timers {
 public:
  platform::TimerId start(std::chrono::milliseconds interval, std::function<bool()> tick) override;
  void cancel(platform::TimerId id) override { live.erase(id); }
  void advance(std::chrono::milliseconds by);
  struct Timer {
    std::chrono::milliseconds interval, due;
    std::function<bool()> tick;
  };
  std::map<platform::TimerId, Timer> live;
  std::chrono::milliseconds now{0};

 private:
  platform::TimerId next_ = 1;
};

class FakeDialogs : public platform::Dialogs {
 public:
  struct Shown {
    std::string title, text;
    std::function<void()> on_dismiss;
  };
  void show_message(const std::string& title, const std::string& text, std::function<void()> on_dismiss) override {
    std::lock_guard lock(mutex);
    shown.push_back({title, text, std::move(on_dismiss)});
  }
  std::vector<Shown> shown;
  std::mutex mutex;
};

// Records every URL it is asked to open; fails with `fail` when that is set.
class FakeOpener : public platform::Opener {
 public:
  std::optional<std::string> open(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return fail;
  }
  std::optional<std::string> fail;
  std::vector<std::string> opened;
  std::mutex mutex;
};

// An opener that records every URL, then holds it until the test lets all go
// (as a handler stuck until its wait limit would), and fails with `fail` when set.
class HeldOpener : public platform::Opener {
 public:
  std::optional<std::string> open(const std::string& url) override {
    {
      std::lock_guard lock(mutex);
      opened.push_back(url);
    }
    released.wait_for(std::chrono::seconds(60));
    std::lock_guard lock(mutex);
    return fail;
  }
  void let_go() {
    std::call_once(let_go_once, [this] { release.set_value(); });
  }
  std::size_t opened_count() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
  std::optional<std::string> fail;
  std::vector<std::string> opened;
  std::mutex mutex;

 private:
  std::once_flag let_go_once;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// Records every bar it is given; fails with `fail` when that is set (the bar
// then stays the previous one).
class FakeAppMenu : public platform::AppMenu {
 public:
  std::optional<std::string> set_menu(const platform::MenuBar& bar) override {
    std::lock_guard lock(mutex);
    if (fail) return fail;
    bars.push_back(bar);
    return std::nullopt;
  }
  void set_event_handler(std::function<void(const std::string& id)> handler) override { on_item = std::move(handler); }
  void set_quit_handler(std::function<void()> handler) override { on_quit = std::move(handler); }
  std::optional<std::string> fail;
  std::vector<platform::MenuBar> bars;
  std::function<void(const std::string&)> on_item;
  std::function<void()> on_quit;
  std::mutex mutex;
};

// Records the icon, every menu and every image it was given.
class FakeTray : public platform::Tray {
 public:
  std::optional<std::string> create(const platform::TraySpec& item) override {
    std::lock_guard lock(mutex);
    if (fail_create) return fail_create;
    created = item;
    images.push_back(item.image.name);
    return std::nullopt;
  }
  bool set_menu(const std::vector<platform::TrayMenuEntry>& entries) override {
    std::lock_guard lock(mutex);
    if (fail_menu) return false;
    menus.push_back(entries);
    return true;
  }
  void set_image(const platform::TrayImage& image, bool template_image) override {
    std::lock_guard lock(mutex);
    images.push_back(image.name);
    template_images.push_back(template_image);
  }
  // Chooses an item as the panel would.
  void choose(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex);
      if (created) handler = created->on_menu_event;
    }
    if (handler) handler(id);
  }

  std::optional<std::string> fail_create;
  bool fail_menu = false;
  std::optional<platform::TraySpec> created;
  std::vector<std::vector<platform::TrayMenuEntry>> menus;
  std::vector<std::string> images;  // names, the one given at creation first
  std::vector<bool> template_images;
  std::mutex mutex;
};

}  // namespace vh::test
