#include "capture/capture_sizes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vh {
namespace {

constexpr double kMaxWidth = 1440;
constexpr double kMaxHeight = 900;

std::uint32_t even_side(double pixels) {
  double rounded = std::round(pixels);
  if (!(rounded > 2)) return 2;  // NaN included
  rounded = std::min(rounded, double(std::numeric_limits<std::uint32_t>::max()));
  auto side = static_cast<std::uint32_t>(rounded);
  side -= side % 2;
  return std::max<std::uint32_t>(side, 2);
}

}  // namespace

PixelSize clip_output_size(double width_points, double height_points) {
  const double w = 2 * width_points, h = 2 * height_points;
  double s = 1;
  if (w > 0) s = std::min(s, kMaxWidth / w);
  if (h > 0) s = std::min(s, kMaxHeight / h);
  return {even_side(w * s), even_side(h * s)};
}

int snapshot_width(double width_points, double height_points, double scale) {
  if (!(scale > 0)) scale = 1;
  double m = 1;
  if (width_points > 0) m = std::min(m, kMaxWidth / (scale * width_points));
  if (height_points > 0) m = std::min(m, kMaxHeight / (scale * height_points));
  double width = std::min(std::round(width_points * m), std::floor(kMaxWidth / scale));
  // The picture's height follows the width, aspect kept, and is rounded in
  // turn: a width rounded up can carry it past the cap, so the width gives
  // way (the truncated width always fits).
  if (height_points > 0 && width_points > 0)
    while (width > 1 && std::round(width * scale * height_points / width_points) > kMaxHeight) width -= 1;
  if (!(width >= 1)) return 1;
  return static_cast<int>(width);
}

}  // namespace vh
