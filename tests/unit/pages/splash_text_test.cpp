/*
 * Checks the script that puts the splash into the chosen language, the quoting of its texts, and
 * the splash window's place on the screen. The whole script is compared as text, so a change to
 * its selectors must be made here and in the page's markup together.
 */
#include "pages/splash_text.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

TEST(SplashText, ScriptForEnglish) {
  // The changes wait for DOMContentLoaded, so the script may run before the elements it looks for
  // exist.
  EXPECT_EQ(splash_text_script(UiLanguage::English),
            "document.addEventListener('DOMContentLoaded', () => { document.documentElement.lang = \"en\"; "
            "document.querySelector('.headline').firstChild.nodeValue = \"Every voice, \"; "
            "document.querySelector('.headline span').textContent = \"clearer.\"; "
            "document.querySelector('.status').textContent = \"Preparing Vocalith\u2026\"; });");
}

TEST(SplashText, ScriptForSpanish) {
  EXPECT_EQ(splash_text_script(UiLanguage::Spanish),
            "document.addEventListener('DOMContentLoaded', () => { document.documentElement.lang = \"es\"; "
            "document.querySelector('.headline').firstChild.nodeValue = \"Cada voz, \"; "
            "document.querySelector('.headline span').textContent = \"m\u00e1s clara.\"; "
            "document.querySelector('.status').textContent = \"Preparando Vocalith\u2026\"; });");
}

TEST(SplashText, ChosenTextIsAJsonStringLiteral) {
  struct Case {
    UiLanguage language;
    std::string_view es;
    std::string_view en;
    std::string_view expected;
  };
  // The result is pasted into a script, so quotes, backslashes and control characters must come
  // out escaped. The row with the alert call stays harmless because its single quotes and brackets
  // lie inside a double-quoted literal.
  const Case cases[] = {
      {UiLanguage::Spanish, "hola", "hello", R"("hola")"},
      {UiLanguage::English, "hola", "hello", R"("hello")"},
      {UiLanguage::English, "", R"(say "hi" \ now)", R"("say \"hi\" \\ now")"},
      {UiLanguage::English, "", "line\nbreak\ttab\x01", R"("line\nbreak\ttab\u0001")"},
      {UiLanguage::English, "", "'); alert(1); ('", R"("'); alert(1); ('")"},
      {UiLanguage::Spanish, "ñ…", "", "\"ñ…\""},
      // Not UTF-8: JSON cannot carry it, so the text is left empty.
      {UiLanguage::Spanish, "bad \xff byte", "fine", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_splash_text(c.language, c.es, c.en), c.expected) << c.es << " / " << c.en;
  }
}

TEST(SplashGeometry, CentresAtMost860By590InsideTheWorkArea) {
  struct Case {
    std::optional<SplashRect> work_area;
    SplashRect expected;
  };
  // Each side is the work area's less 32, at most 860 or 590 and at least 1, and is then centred.
  // For 800 by 500 that is 768 by 468, with (800 - 768) / 2 = 16 on the left. On the screen at
  // -1920 it is -1920 + (1920 - 860) / 2 = -1390. An area 20 wide falls to the minimum: (20 - 1) /
  // 2 = 9.5. No work area gives the same result as 1440 by 900.
  const Case cases[] = {
      {std::nullopt, {290, 155, 860, 590}},
      {SplashRect{0, 0, 1440, 900}, {290, 155, 860, 590}},
      {SplashRect{0, 0, 800, 500}, {16, 16, 768, 468}},
      {SplashRect{100, 50, 800, 500}, {116, 66, 768, 468}},
      {SplashRect{-1920, 25, 1920, 1055}, {-1390, 257.5, 860, 590}},
      {SplashRect{0, 0, 892, 622}, {16, 16, 860, 590}},
      {SplashRect{0, 0, 893, 623}, {16.5, 16.5, 860, 590}},
      {SplashRect{0, 0, 33, 33}, {16, 16, 1, 1}},
      {SplashRect{0, 0, 20, 10}, {9.5, 4.5, 1, 1}},
      {SplashRect{10, 10, 0, 0}, {9.5, 9.5, 1, 1}},
  };
  for (const Case& c : cases) {
    const SplashRect got = splash_geometry(c.work_area);
    // Exact comparison works, as these whole and half values have exact binary forms.
    EXPECT_EQ(got, c.expected) << "got " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

}  // namespace
}  // namespace vh
