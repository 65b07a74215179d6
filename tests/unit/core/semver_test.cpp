/*
 * Checks parsing, writing back and ordering of version texts; most of it compares whole texts, so
 * a part lost on the way shows.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

namespace vh {

TEST(SemVer, StagingVersionRoundTrips) {
  auto v = parse_semver("0.3.3-staging.25");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 3u);
  // Numeric parts of the pre-release stay text here, although the ordering compares them as
  // numbers.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"staging", "25"}));
  EXPECT_TRUE(v->is_prerelease());
  EXPECT_EQ(v->to_string(), "0.3.3-staging.25");
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
}

TEST(SemVer, RejectsInvalidTexts) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3",
                          "1.2.3 ", "1.2.x", "1.2.3-é"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Comparing neighbours is enough, as the order is transitive. The pair beta.2 and beta.11 would
  // come out reversed if the numbers were compared as text.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
  // The texts differ only after the plus sign, which has no say in precedence.
  EXPECT_EQ(compare(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
}

}  // namespace vh
