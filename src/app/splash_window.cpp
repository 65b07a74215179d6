#include "app/splash_window.hpp"

#include <memory>

#include "core/registry.hpp"
#include "core/ui_language.hpp"
#include "pages/splash_text.hpp"
#include "platform/page_scheme.hpp"
#include "platform/services.hpp"
#include "windows/internal_url.hpp"

namespace vh {

void SplashLoad::then(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      waiting_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void SplashLoad::end() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    waiting.swap(waiting_);
  }
  // The waiting work runs before any waiting thread is let go, so that what it
  // queues on the main thread comes first.
  for (auto& work : waiting) work();
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

bool SplashLoad::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return released_changed_.wait_for(lock, limit, [&] { return released_; });
}

std::optional<std::string> open_splash_window(const Shell& shell) {
  auto& windows = platform::windows();
  auto area = windows.primary_work_area();
  std::optional<SplashRect> work_area;
  if (area) work_area = SplashRect{area->x, area->y, area->width, area->height};
  auto geometry = splash_geometry(work_area);
  auto load = std::make_shared<SplashLoad>();
  platform::WindowSpec options;
  options.label = k_splash_label;
  options.url = std::string(platform::kPageOrigin) + std::string(k_splash_page_key);
  options.title = k_splash_title;
  options.width = geometry.width;
  options.height = geometry.height;
  options.x = geometry.x;
  options.y = geometry.y;
  options.resizable = false;
  options.decorations = false;
  options.background = {k_splash_background.red, k_splash_background.green, k_splash_background.blue,
                     k_splash_background.alpha};
  options.init_scripts = {splash_text_script(choose_ui_language(shell))};
  options.allow_navigation = [](const std::string& url) { return is_internal_url(url); };
  options.allow_new_windows = false;
  // Two lines of text and a ribbon that ripples on a 2D canvas, up for a few
  // seconds: the CPU draws that well enough, and the GPU set-up it saves would
  // come before the user sees anything.
  options.gpu_drawing = false;
  options.on_load_finished = [load](bool) { load->end(); };
  if (auto error = windows.create(options)) return error;
  platform::timers().start(kSplashLoadLimit, [load] {
    load->end();
    return false;
  });
  registry().manage(load);
  return std::nullopt;
}

}  // namespace vh
