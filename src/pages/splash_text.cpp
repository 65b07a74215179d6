/*
 * Builds the script that puts the splash page into the chosen language, and works out the window's
 * frame from the work area.
 */
#include "pages/splash_text.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vh {

std::string choose_splash_text(UiLanguage language, std::string_view es, std::string_view en) {
  const LocalizedText text{es, en};
  try {
    return nlohmann::json(std::string(text.in(language))).dump();
  } catch (const nlohmann::json::exception&) {
    return "\"\"";
  }
}

std::string splash_text_script(UiLanguage language) {
  const auto choose = [language](LocalizedText text) { return choose_splash_text(language, text.es, text.en); };
  // Only the headline's first text node is replaced; setting textContent on the whole headline
  // would remove the span that the next statement fills.
  return "document.addEventListener('DOMContentLoaded', () => { document.documentElement.lang = " +
         choose(k_splash_page_language) + "; document.querySelector('.headline').firstChild.nodeValue = " +
         choose(k_splash_headline_first) + "; document.querySelector('.headline span').textContent = " +
         choose(k_splash_headline_highlight) + "; document.querySelector('.status').textContent = " +
         choose(k_splash_status) + "; });";
}

SplashRect splash_geometry(std::optional<SplashRect> work_area) {
  const SplashRect area = work_area.value_or(SplashRect{0, 0, 1440, 900});
  // The floor of 1 keeps tiny areas from giving a zero or negative size. A 1000 x 500 area at (0,
  // 0) gives 860 x 468 at (70, 16).
  const double width = std::min(std::max(area.width - 32, 1.0), 860.0);
  const double height = std::min(std::max(area.height - 32, 1.0), 590.0);
  return SplashRect{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

}  // namespace vh
