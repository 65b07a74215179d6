/*
 * Checks the UUID text test against a table of near misses, and the generator by the shape of what
 * it returns.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

namespace vh {

TEST(UuidText, TableOfCases) {
  struct Case { const char* text; bool expected; };
  // Some wrong rows have the right length of 36, such as the one with its first hyphen a place
  // early and the one ending in g, so counting characters is not enough. Both letter cases are
  // accepted.
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"123e4567-E89b-12d3-a456-426614174000", true},
      {"123e4567e89b12d3a456426614174000", false},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {" 123e4567-e89b-12d3-a456-426614174000 ", false},
      {"123e4567-e89b-12d3-a456-426614174000-0", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e456-7e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"123e4567--e89b-12d3-a456-426614174000", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.expected) << c.text;
}

TEST(UuidV4, FormIsVersionFourLowerCaseAndUnique) {
  std::string a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_TRUE(is_uuid_text(a));
  // Position 14 starts the third group (8 + 1 + 4 + 1) and holds the version. Position 19 starts
  // the fourth and holds the variant, whose two fixed top bits leave only 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (char c : a) EXPECT_FALSE(c >= 'A' && c <= 'F');
}

}  // namespace vh
