#include "capture/capture_sizes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vh {
namespace {

TEST(ClipOutputSize, TwoPixelsPerPointShrunkToFitRoundedAndEven) {
  struct Case {
    double w, h;
    PixelSize expected;
  } cases[] = {
      // Shrunk by the height: 1431.8 rounds to 1432.
      {1400, 880, {1432, 900}},
      // 900 / 1554 x 1554 is 899.99999 in floating point: still 900.
      {1234, 777, {1428, 900}},
      {720, 450, {1440, 900}},
      // Never more than two pixels per point.
      {500, 300, {1000, 600}},
      {1000, 1000, {900, 900}},
      {3000, 100, {1440, 48}},
      // Odd results are made even, downwards.
      {333, 111, {666, 222}},
      {1, 1, {2, 2}},
      {0, 0, {2, 2}},
      {0.2, 5000, {2, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const PixelSize size = clip_output_size(c.w, c.h);
    EXPECT_EQ(size.width, c.expected.width);
    EXPECT_EQ(size.height, c.expected.height);
  }
}

TEST(SnapshotWidth, FitsIn1440By900PixelsAtTheWindowsScaleAndNeverEnlarges) {
  struct Case {
    double w, h, scale;
    int expected;
  } cases[] = {
      {1400, 880, 2, 716},  // 715.9 points rounded: 1432 x 900 pixels
      {1400, 880, 1, 1400},
      {600, 400, 1, 600},
      {600, 400, 2, 600},
      {1234, 777, 2, 715},
      {2000, 500, 1, 1440},
      {2000, 500, 2, 720},
      {0.2, 0.2, 1, 1},
      {800, 600, 0, 800},  // a missing scale counts as 1
      // Rounded up, these widths would carry the height past 900 pixels.
      {900, 1200, 2, 337},   // 338 points: 676 x 901.3
      {902, 880, 3, 307},    // 308 points: 924 x 901.5
      {900, 1600, 3, 168},   // 169 points: 507 x 901.3
      {2000, 500, 7, 205},   // a scale that does not divide 1440: 206 points are 1442 pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " @" + std::to_string(c.scale));
    EXPECT_EQ(snapshot_width(c.w, c.h, c.scale), c.expected);
  }
}

TEST(SnapshotWidth, NeverGoesPastTheCapAndLosesAtMostTheRounding) {
  for (double scale : {1.0, 2.0, 3.0}) {
    for (double w = 300; w <= 3000; w += 13) {
      for (double h = 200; h <= 3000; h += 17) {
        const int width = snapshot_width(w, h, scale);
        const double m = std::min({1.0, 1440 / (scale * w), 900 / (scale * h)});
        const auto pixels_wide = width * scale, pixels_high = std::round(width * scale * h / w);
        ASSERT_LE(pixels_wide, 1440) << w << " x " << h << " @" << scale;
        ASSERT_LE(pixels_high, 900) << w << " x " << h << " @" << scale;
        // The truncated width always fits, so the answer is never below it.
        ASSERT_GE(width, std::floor(w * m)) << w << " x " << h << " @" << scale;
        ASSERT_LE(width, std::round(w * m)) << w << " x " << h << " @" << scale;
      }
    }
  }
}

}  // namespace
}  // namespace vh
