#include "windows/overlay_geometry.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vh {
namespace {

constexpr Rect kLaptop{0, 0, 1440, 900};

void expect_rect(const Rect& got, const Rect& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
  EXPECT_DOUBLE_EQ(got.width, want.width);
  EXPECT_DOUBLE_EQ(got.height, want.height);
}

TEST(OverlayShapes, FittedSizesAndDefaultPlaces) {
  struct Case {
    const char* name;
    OverlayShape shape;
    Rect area;
    Rect want;
  } cases[] = {
      // The worked values on a 1440 x 900 work area.
      {"strip", OverlayShape::Tira, kLaptop, {330, 680, 780, 156}},
      {"window", OverlayShape::Ventana, kLaptop, {270, 522, 900, 326}},
      {"panel", OverlayShape::Panel, kLaptop, {984, 130, 440, 640}},
      // A small work area keeps 16 points clear on each side.
      {"strip small", OverlayShape::Tira, {0, 0, 600, 400}, {16, 180, 568, 156}},
      {"window small", OverlayShape::Ventana, {0, 0, 600, 400}, {16, 22, 568, 326}},
      {"panel small", OverlayShape::Panel, {0, 0, 600, 400}, {144, 16, 440, 368}},
      // Below 400 x 120 a shape takes the whole work area.
      {"tiny", OverlayShape::Panel, {10, 20, 300, 100}, {10, 20, 300, 100}},
      // A second monitor left of the primary one, and one scaled at 2 above it.
      {"negative origin", OverlayShape::Ventana, {-1920, 0, 1920, 1040}, {-1410, 662, 900, 326}},
      {"panel above", OverlayShape::Panel, {0, -1080, 1280, 1080}, {824, -860, 440, 640}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rect(default_overlay_rect(c.shape, c.area), c.want);
  }
}

TEST(OverlayShapes, ClampKeepsTheRectangleInsideTheWorkArea) {
  // Larger than the area: the area's size at its origin.
  expect_rect(clamp_overlay_rect({-50, -50, 3000, 2000}, kLaptop), kLaptop);
  // Hanging off the right and bottom edges: pushed back in, size kept.
  expect_rect(clamp_overlay_rect({1300, 850, 400, 120}, kLaptop), {1040, 780, 400, 120});
  // Off the left of a monitor with a negative origin.
  expect_rect(clamp_overlay_rect({-2500, 10, 400, 120}, {-1920, 0, 1920, 1040}), {-1920, 10, 400, 120});
}

TEST(OverlayShapes, IdsAreExact) {
  EXPECT_EQ(shape_from_id("tira"), OverlayShape::Tira);
  EXPECT_EQ(shape_from_id("panel"), OverlayShape::Panel);
  EXPECT_EQ(shape_from_id("Tira"), std::nullopt);
  EXPECT_EQ(shape_from_id("2"), std::nullopt);
  EXPECT_EQ(shape_from_id(""), std::nullopt);
}

TEST(OverlaySnap, NearestShapeWithinReach) {
  struct Case {
    const char* name;
    double w, h;
    Rect area;
    std::optional<OverlayShape> want;
  } cases[] = {
      {"close to strip", 790, 160, kLaptop, OverlayShape::Tira},  // d about 7.4
      {"nothing in reach", 1000, 500, kLaptop, std::nullopt},     // window is about 184.9 away
      {"exactly a panel", 440, 640, kLaptop, OverlayShape::Panel},
      // Just inside and just outside the 48-point reach along the height.
      {"edge inside", 900, 326 + 47.9, kLaptop, OverlayShape::Ventana},
      {"edge outside", 900, 326 + 48, kLaptop, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snap_to_shape(c.w, c.h, c.area.width, c.area.height), c.want);
  }
  // Strip and Window both 568 wide on a 600 x 228 area (156 and 196 high): a
  // height half way between is equally far from both, and Strip, listed first, wins.
  auto strip = fitted_shape_size(OverlayShape::Tira, 600, 228);
  auto window = fitted_shape_size(OverlayShape::Ventana, 600, 228);
  ASSERT_EQ(strip.w, window.w);
  const double middle = (strip.h + window.h) / 2;
  ASSERT_LT(window.h - middle, 48);
  EXPECT_EQ(snap_to_shape(strip.w, middle, 600, 228), OverlayShape::Tira);
}

TEST(OverlaySnap, ResizeKeepsTheEdgeTheUserDidNotDrag) {
  const Rect start{100, 100, 700, 200};
  // Dragged the bottom-right corner: top-left stays.
  EXPECT_EQ(edge_anchor(100, 700, 100, 820), Anchor::Near);
  // Dragged the left edge: the right edge stays.
  EXPECT_EQ(edge_anchor(100, 700, 40, 760), Anchor::Far);
  // Both edges moved (a programmatic change): the centre.
  EXPECT_EQ(edge_anchor(100, 700, 90, 600), Anchor::Centre);
  // Within half a point counts as not moved.
  EXPECT_EQ(edge_anchor(100, 700, 100.4, 500), Anchor::Near);

  expect_rect(resize_keeping_anchor(start, Anchor::Near, Anchor::Near, OverlayShape::Tira, kLaptop),
              {100, 100, 780, 156});
  expect_rect(resize_keeping_anchor(start, Anchor::Far, Anchor::Far, OverlayShape::Tira, kLaptop),
              {20, 144, 780, 156});
  expect_rect(resize_keeping_anchor(start, Anchor::Centre, Anchor::Centre, OverlayShape::Ventana, kLaptop),
              {0, 37, 900, 326});  // centred would be x -0, clamped to 0
  // Anchored at the right near the left edge of the area: clamped back in.
  expect_rect(resize_keeping_anchor({10, 500, 300, 200}, Anchor::Far, Anchor::Near, OverlayShape::Panel, kLaptop),
              {0, 260, 440, 640});
}

TEST(OverlayMonitors, WorkAreasAndTheMonitorARectangleIsOn) {
  // Primary 1920 x 1080 at scale 2 (physical 3840 x 2160 with a 56-pixel panel),
  // a second monitor to its left at scale 1.
  const std::vector<Monitor> monitors{
      {{-1920, 0, 1920, 1050}, 1, false},
      {{0, 56, 3840, 2104}, 2, true},
  };
  auto areas = monitor_work_areas(monitors);
  ASSERT_EQ(areas.size(), 2u);
  expect_rect(areas[1], {0, 28, 1920, 1052});
  expect_rect(*primary_work_area_of(monitors), {0, 28, 1920, 1052});
  // No monitor marked primary: the first stands in; none at all: nothing.
  expect_rect(*primary_work_area_of({{{0, 0, 800, 600}, 1, false}, {{800, 0, 800, 600}, 1, false}}),
              {0, 0, 800, 600});
  EXPECT_EQ(primary_work_area_of({}), std::nullopt);

  // Mostly on the left monitor.
  expect_rect(work_area_for_rect({-700, 100, 900, 300}, monitors), areas[0]);
  // Straddling with equal overlap: the later monitor in the list.
  expect_rect(*choose_monitor_by_overlap({-450, 100, 900, 300}, areas), areas[1]);
  // A monitor removed since: nothing overlaps, the primary work area.
  EXPECT_EQ(choose_monitor_by_overlap({5000, 100, 900, 300}, areas), std::nullopt);
  expect_rect(work_area_for_rect({5000, 100, 900, 300}, monitors), areas[1]);
  // Touching edges only is no overlap.
  EXPECT_EQ(choose_monitor_by_overlap({1920, 28, 100, 100}, {areas[1]}), std::nullopt);
  // No monitors: the rectangle itself.
  expect_rect(work_area_for_rect({1, 2, 3, 4}, {}), {1, 2, 3, 4});
}

TEST(OverlayGeometryFile, WrittenCompactAndReadBackExactly) {
  EXPECT_EQ(overlay_geometry_text({270, 522, 900, 326}), R"({"x":270.0,"y":522.0,"w":900.0,"h":326.0})");
  EXPECT_EQ(overlay_geometry_text({-0.1, 1e21, 0.30000000000000004, 1440}),
            R"({"x":-0.1,"y":1e+21,"w":0.30000000000000004,"h":1440.0})");
  EXPECT_EQ(overlay_geometry_text({std::nan(""), 1, std::numeric_limits<double>::infinity(), 2}),
            R"({"x":null,"y":1.0,"w":null,"h":2.0})");
  const Rect odd{12.345678901234567, -3.5, 401.25, 0.1};
  auto back = parse_overlay_geometry(overlay_geometry_text(odd));
  ASSERT_TRUE(back);
  expect_rect(*back, odd);
}

TEST(OverlayGeometryFile, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    std::optional<Rect> want;
  } cases[] = {
      {R"({"h":4,"w":3,"y":2,"x":1})", Rect{1, 2, 3, 4}},
      {" \n{\"x\":1,\"y\":2,\"w\":3,\"h\":4,\"extra\":[1]}\n ", Rect{1, 2, 3, 4}},
      {"[100, 200, 780, 156]", Rect{100, 200, 780, 156}},
      {R"({"x":1,"y":2,"w":3})", std::nullopt},                // missing member
      {R"({"x":1,"y":2,"w":3,"h":null})", std::nullopt},       // null member
      {R"({"x":1,"y":2,"w":3,"h":"4"})", std::nullopt},        // text
      {R"({"x":1,"x":1,"y":2,"w":3,"h":4})", std::nullopt},    // twice
      {"[1,2,3]", std::nullopt},
      {"[1,2,3,4,5]", std::nullopt},
      {"[1,2,3,true]", std::nullopt},
      {R"({"x":1,"y":2,"w":3,"h":4} x)", std::nullopt},      // trailing bytes
      {"", std::nullopt},
      {"4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_overlay_geometry(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) expect_rect(*got, *c.want);
  }
}

TEST(OverlayCreationRect, SavedPlaceOrTheDefault) {
  const std::vector<Rect> areas{kLaptop, {1440, 0, 1920, 1080}};
  const Rect fallback = default_overlay_rect(OverlayShape::Ventana, kLaptop);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::optional<Rect> saved;
    Rect want;
  } cases[] = {
      {"first start", std::nullopt, {270, 522, 900, 326}},
      {"too small is raised to the minimum", Rect{100, 100, 300, 100}, {100, 100, 400, 120}},
      {"raised then clamped", Rect{1200, 850, 300, 100}, {1040, 780, 400, 120}},
      {"on the second monitor", Rect{2000, 500, 780, 156}, {2000, 500, 780, 156}},
      {"monitor gone", Rect{5000, 500, 780, 156}, fallback},
      {"zero width", Rect{100, 100, 0, 200}, fallback},
      {"negative height", Rect{100, 100, 500, -1}, fallback},
      {"not finite", Rect{nan, 100, 500, 200}, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rect(choose_creation_rect(c.saved, areas, kLaptop), c.want);
  }
}

TEST(OverlayAnimation, EndsExactlyAtTheTargetAndMovesOneWay) {
  const Rect from{270, 522, 900, 326}, to{984, 130, 440, 640};
  auto frames = frame_animation(from, to, 12);
  ASSERT_EQ(frames.size(), 12u);
  expect_rect(frames.back(), to);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].x, frames[i - 1].x);
    EXPECT_LE(frames[i].width, frames[i - 1].width);
  }
  EXPECT_GT(frames.front().x, from.x);
  ASSERT_EQ(frame_animation(from, from, 12).size(), 1u);
  ASSERT_EQ(frame_animation(from, to, 1).size(), 1u);
}

TEST(OverlayMenuPlacement, BesideThePointAndOnScreen) {
  struct Case {
    const char* name;
    Rect overlay;
    double x, y, top;
    double want_x, want_y;
    const char* anchor;
  } cases[] = {
      // Near the bottom of the screen: opens upwards, the panel's bottom 4 above `top`.
      {"upwards", {270, 522, 900, 326}, 880, 40, 10, 270 + 880 - 328 - 40, 522 + 10 - 4 + 40 - 554, "bottom"},
      // Near the top: downwards, the panel's top 4 below `y`.
      {"downwards", {270, 20, 900, 326}, 880, 40, 10, 270 + 880 - 328 - 40, 20 + 40 + 4 - 40, "top"},
      // At the right edge: the panel's right edge stays 8 inside.
      {"right edge", {1000, 20, 440, 300}, 435, 40, 10, 1440 - 8 - 328 - 40, 24, "top"},
      // At the left edge: the panel's left edge stays 8 inside.
      {"left edge", {0, 20, 440, 300}, 100, 40, 10, 8 - 40, 24, "top"},
      // Upwards but too close to the top for the whole panel: it hangs from 8 + 474.
      {"upwards, short", {0, 300, 900, 600}, 500, 590, 100, 500 - 328 - 40, 8 + 474 + 40 - 554, "bottom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = place_overlay_menu(c.overlay, c.x, c.y, c.top, kLaptop);
    EXPECT_DOUBLE_EQ(placed.x, c.want_x);
    EXPECT_DOUBLE_EQ(placed.y, c.want_y);
    EXPECT_EQ(placed.anchor, c.anchor);
  }
}

TEST(OverlayGuides, StateFollowsTheDraggedCornerAndTheAltKey) {
  const Rect area{0, 28, 1440, 872};
  const Rect start{270, 500, 900, 326};
  // Bottom-right corner dragged to near the Strip size.
  auto near_strip = guides_state(start, {270, 500, 790, 160}, area, false, UiLanguage::English);
  EXPECT_EQ(near_strip["snap"], "tira");
  EXPECT_EQ(near_strip["anchor"], (nlohmann::json{{"right", false}, {"bottom", false}}));
  EXPECT_EQ(near_strip["window"], (nlohmann::json{{"x", 270.0}, {"y", 472.0}, {"w", 790.0}, {"h", 160.0}}));
  EXPECT_EQ(near_strip["title"], "Release to make it Strip");
  EXPECT_EQ(near_strip["sub"], (nlohmann::json{"Hold ", "Alt", " to keep your size"}));
  ASSERT_EQ(near_strip["ghosts"].size(), 3u);
  EXPECT_EQ(near_strip["ghosts"][0]["key"], "tira");
  EXPECT_EQ(near_strip["ghosts"][0]["x"], 270.0);  // grows from the top-left that stayed
  EXPECT_EQ(near_strip["ghosts"][0]["y"], 472.0);
  EXPECT_EQ(near_strip["ghosts"][2]["hint"], "tall, to the side");

  // The same size with Alt held: nothing to snap to.
  auto held = guides_state(start, {270, 500, 790, 160}, area, true, UiLanguage::Spanish);
  EXPECT_EQ(held["snap"], nullptr);
  EXPECT_EQ(held["title"], "Queda a tu medida");
  EXPECT_EQ(held["sub"], (nlohmann::json{"Suelta ", "Alt", " para que se ajuste a una forma"}));

  // Left edge dragged far from every shape: the right edge stays, no keycap.
  auto free = guides_state(start, {100, 500, 1070, 600}, area, false, UiLanguage::English);
  EXPECT_EQ(free["anchor"]["right"], true);
  EXPECT_EQ(free["snap"], nullptr);
  EXPECT_EQ(free["sub"], (nlohmann::json{"Bring the edge to a guide to snap to that shape", "", ""}));
  EXPECT_EQ(free["ghosts"][0]["x"], 270.0 + 900 - 780);  // keeps the right edge of where the resize began
}

}  // namespace
}  // namespace vh
