#pragma once
#include <string_view>

namespace vh {

enum class UiLanguage { Spanish, English };

// A fixed Spanish/English pair; which one is used is chosen at the point of use.
struct LocalizedText {
  std::string_view es;
  std::string_view en;
  std::string_view in(UiLanguage language) const { return language == UiLanguage::English ? en : es; }
};

}  // namespace vh
