/*
 * Checks that the bridge script is its template with one quoted platform placeholder replaced by
 * the platform name, and that building it twice gives the same text.
 */
#include "bridge/page_bridge_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vh {
namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Moves on by one character, so overlapping matches count too.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PageBridgeScript, PlatformPlaceholderFilledWithDarwinOnce) {
  const auto tmpl = page_bridge_template();
  EXPECT_EQ(count(tmpl, "__VH_PLATFORM__"), 1u);
  EXPECT_EQ(count(tmpl, "\"__VH_PLATFORM__\""), 1u);

  const std::string script = page_bridge_script();
  EXPECT_EQ(count(script, "__VH_PLATFORM__"), 0u);
  EXPECT_EQ(count(script, "var platform = \"darwin\";"), 1u);
  EXPECT_EQ(script.size(), tmpl.size() - std::string_view("__VH_PLATFORM__").size() + kBridgePlatform.size());
  EXPECT_EQ(page_bridge_script(), script);
}

}  // namespace
}  // namespace vh
