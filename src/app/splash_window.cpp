#include "app/splash_window.hpp"

#include "core/ui_language.hpp"
#include "pages/splash_text.hpp"
#include "platform/page_scheme.hpp"
#include "platform/services.hpp"
#include "windows/internal_url.hpp"

namespace vh {

std::optional<std::string> open_splash_window(const Shell& shell) {
  auto& windows = platform::windows();
  auto area = windows.primary_work_area();
  std::optional<SplashRect> work_area;
  if (area) work_area = SplashRect{area->x, area->y, area->width, area->height};
  auto geometry = splash_geometry(work_area);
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
  return windows.create(options);
}

}  // namespace vh
