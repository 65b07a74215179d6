#pragma once
// The picture sizes of clips and report screenshots. Products of points and
// scale factors are rounded to the nearest whole number, never truncated: a
// height that is exactly 900 in real numbers can come out as 899.99999 in
// floating point, and truncating that would lose two pixels.
#include <cstdint>

namespace vh {

struct PixelSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The clip of a window of w x h points: two pixels per point whatever the
// display, shrunk to fit 1440 x 900 with the aspect kept, each side even and
// at least 2.
PixelSize clip_output_size(double width_points, double height_points);

// The width in points at which a web view of w x h points, in a window of
// `scale` pixels per point, is pictured: at most 1440 x 900 pixels once the
// height that follows it is rounded, never enlarged, at least 1.
int snapshot_width(double width_points, double height_points, double scale);

}  // namespace vh
