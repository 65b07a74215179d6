#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/localized_text.hpp"

namespace vh {

// The splash page's texts. The page's markup holds the Spanish ones; the
// script below swaps in the chosen language once the document is parsed.
inline constexpr LocalizedText k_splash_page_language{"es", "en"};
inline constexpr LocalizedText k_splash_headline_first{"Cada voz, ", "Every voice, "};
inline constexpr LocalizedText k_splash_headline_highlight{"más clara.", "clearer."};
inline constexpr LocalizedText k_splash_status{"Preparando Vocalith…", "Preparing Vocalith…"};

// The chosen text as a JSON string literal, quotes included, ready to be put
// into a script. A text that JSON cannot carry (not UTF-8) becomes "".
std::string choose_splash_text(UiLanguage language, std::string_view es, std::string_view en);

// The splash window's initialization script for `language`.
std::string splash_text_script(UiLanguage language);

// A rectangle in logical points, origin at the top left of the primary screen.
struct SplashRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const SplashRect&) const = default;
};

// The splash window's frame: at most 860 x 590, 16 points inside each side of
// the work area when that is smaller, centred in it. Without a work area the
// rule uses (0, 0, 1440, 900).
SplashRect splash_geometry(std::optional<SplashRect> work_area);

// The splash window's fixed settings.
inline constexpr std::string_view k_splash_label = "splash";
inline constexpr std::string_view k_splash_title = "Vocalith";
inline constexpr std::string_view k_splash_page_key = "/index.html";
struct SplashColour {
  unsigned char red, green, blue, alpha;
};
inline constexpr SplashColour k_splash_background{18, 17, 9, 255};

}  // namespace vh
