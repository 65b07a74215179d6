#include "support/fake_platform.hpp"

namespace vh::test {

bool FakeMainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return false;
  queue_.push_back(std::move(work));
  return true;
}

void FakeMainLoop::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = exit_code;
}

std::optional<int> FakeMainLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int FakeMainLoop::run_pending() {
  int ran = 0;
  while (true) {
    std::function<void()> work;
    {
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
    auto error = *fail_create;
    fail_create.reset();
    return error;
  }
  if (windows.count(options.label)) return "a window with the label `" + options.label + "` already exists";
  windows[options.label] = Window{options, options.url, options.visible, false, 0, {}};
  log.push_back("create " + options.label);
  return std::nullopt;
}

bool FakeWindows::exists(const std::string& label) {
  std::lock_guard lock(mutex);
  return windows.count(label) > 0;
}

void FakeWindows::show(const std::string& label) {
  std::lock_guard lock(mutex);
  if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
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
  std::function<void()> destroyed;
  {
    std::lock_guard lock(mutex);
    if (auto it = windows.find(label); it != windows.end()) destroyed = it->second.options.on_destroyed;
    windows.erase(label);
    log.push_back("close " + label);
  }
  if (destroyed) destroyed();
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
