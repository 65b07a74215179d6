/*
 * Pure calculations for the overlay's frame: sizes per shape, placement, snapping, monitor choice,
 * the saved geometry text, the animation, the options menu and the resize guides. Nothing here
 * touches a window or keeps state. Sizes come from one shape table fitted to a work area, and most
 * resulting frames pass through clamp_overlay_rect last, so they end inside that area. Rectangles
 * are in logical units; monitor_work_areas does the conversion from physical pixels.
 */
#include "windows/overlay_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace vh {

// The order is part of the contract: shape_info indexes by the enum's value, snap_to_shape gives a
// tie to the earlier row, and the guides list their ghosts in this order.
const ShapeInfo kOverlayShapes[3] = {
    {OverlayShape::Tira, "tira", 780, 156, {"Tira", "Strip"}, {"solo la frase de ahora", "just the current phrase"}},
    {OverlayShape::Ventana, "ventana", 900, 326, {"Ventana", "Window"}, {"la de siempre", "the usual one"}},
    {OverlayShape::Panel, "panel", 440, 640, {"Panel", "Panel"}, {"alto, al costado", "tall, to the side"}},
};

const ShapeInfo& shape_info(OverlayShape shape) { return kOverlayShapes[static_cast<int>(shape)]; }

std::optional<OverlayShape> shape_from_id(std::string_view id) {
  for (const auto& info : kOverlayShapes)
    if (info.id == id) return info.shape;
  return std::nullopt;
}

// Leaves 32 units free in each direction when it can. The minimum size outranks that gap, but not
// the area itself: with 600 units across, a 900 wide shape gets 568, or the minimum width if that
// is larger, and at most 600.
Size fitted_shape_size(OverlayShape shape, double area_w, double area_h) {
  const auto& info = shape_info(shape);
  return {std::max(std::min(info.width, area_w - 32), std::min(area_w, kOverlayMinWidth)),
          std::max(std::min(info.height, area_h - 32), std::min(area_h, kOverlayMinHeight))};
}

// The size is cut first because the position's limit depends on it. In an area from 0 to 1000, a
// width of 300 at x 900 moves to 700.
Rect clamp_overlay_rect(const Rect& r, const Rect& a) {
  Rect out;
  out.width = std::min(r.width, a.width);
  out.height = std::min(r.height, a.height);
  out.x = std::min(std::max(r.x, a.x), a.x + a.width - out.width);
  out.y = std::min(std::max(r.y, a.y), a.y + a.height - out.height);
  return out;
}

Rect default_overlay_rect(OverlayShape shape, const Rect& a) {
  auto [w, h] = fitted_shape_size(shape, a.width, a.height);
  const double W = a.width, H = a.height;
  Rect r{0, 0, w, h};
  switch (shape) {
    case OverlayShape::Tira:
      r.x = a.x + (W - w) / 2;
      // The gap below is 64, or whatever height is left if that is less. A 780 by 156 strip in a
      // 1440 by 900 area at the origin lands at x 330, y 680.
      r.y = a.y + H - h - std::min(H - h, 64.0);
      break;
    case OverlayShape::Ventana:
      r.x = a.x + (W - w) / 2;
      r.y = a.y + H - h - std::min(H - h, 52.0);
      break;
    case OverlayShape::Panel:
      r.x = a.x + W - w - 16;
      // Centred with at least 16 above; if that pushes the bottom out, the final clamp pulls it
      // back.
      r.y = a.y + std::max((H - h) / 2, 16.0);
      break;
  }
  return clamp_overlay_rect(r, a);
}

std::optional<OverlayShape> snap_to_shape(double w, double h, double area_w, double area_h) {
  std::optional<OverlayShape> best;
  double best_distance = 0;
  for (const auto& info : kOverlayShapes) {
    auto fitted = fitted_shape_size(info.shape, area_w, area_h);
    // Width errors weigh less than height errors: alone, a width may be off by just under 76.8 and
    // a height by just under 48. For a fitted 900 by 326, a frame of 960 by 326 is 60 / 1.6 = 37.5
    // away and snaps.
    const double d = std::hypot((w - fitted.w) / 1.6, h - fitted.h);
    // Written as a negation so that a NaN distance is rejected too.
    if (!(d < 48)) continue;
    if (!best || d < best_distance) {  // strictly smaller: the earlier shape keeps a tie
      best = info.shape;
      best_distance = d;
    }
  }
  return best;
}

// Finds the edge that stayed put, within half a unit, between a start (p0, l0) and a current span
// (p1, l1). From 100..500 to 60..500 the far edge held, so the answer is Far. An unchanged span
// counts as Near.
Anchor edge_anchor(double p0, double l0, double p1, double l1) {
  if (std::abs(p0 - p1) <= 0.5) return Anchor::Near;
  if (std::abs((p0 + l0) - (p1 + l1)) <= 0.5) return Anchor::Far;
  return Anchor::Centre;
}

namespace {
// Places a new length against the edge or midpoint that held. A span at 100 of length 400 that
// shrinks to 200 starts at 100 for Near, 300 for Far and 200 for Centre.
double anchored(Anchor anchor, double start, double start_length, double length) {
  switch (anchor) {
    case Anchor::Near: return start;
    case Anchor::Far: return start + start_length - length;
    case Anchor::Centre: break;
  }
  return start + (start_length - length) / 2;
}
}  // namespace

// The clamp comes after anchoring, so near the area's border the frame may leave its anchor in
// order to fit.
Rect resize_keeping_anchor(const Rect& s, Anchor ax, Anchor ay, OverlayShape shape, const Rect& a) {
  auto [w, h] = fitted_shape_size(shape, a.width, a.height);
  return clamp_overlay_rect({anchored(ax, s.x, s.width, w), anchored(ay, s.y, s.height, h), w, h}, a);
}

// Gives one area per monitor in the same order, which primary_work_area_of relies on to share an
// index. A scale of zero or less counts as 1, avoiding a bad division; a width of 3840 at scale 2
// becomes 1920.
std::vector<Rect> monitor_work_areas(const std::vector<Monitor>& monitors) {
  std::vector<Rect> areas;
  for (const auto& m : monitors) {
    const double scale = m.scale > 0 ? m.scale : 1;
    const auto& p = m.physical_work_area;
    areas.push_back({p.x / scale, p.y / scale, p.width / scale, p.height / scale});
  }
  return areas;
}

std::optional<Rect> primary_work_area_of(const std::vector<Monitor>& monitors) {
  auto areas = monitor_work_areas(monitors);
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].primary) return areas[i];
  // With no monitor marked primary the first one stands in; an empty list gives nothing.
  if (!areas.empty()) return areas.front();
  return std::nullopt;
}

std::optional<Rect> choose_monitor_by_overlap(const Rect& r, const std::vector<Rect>& areas) {
  std::optional<Rect> best;
  double best_overlap = 0;
  for (const auto& m : areas) {
    const double ox = std::max(std::min(r.x + r.width, m.x + m.width) - std::max(r.x, m.x), 0.0);
    const double oy = std::max(std::min(r.y + r.height, m.y + m.height) - std::max(r.y, m.y), 0.0);
    const double overlap = ox * oy;
    // Areas that merely touch the rectangle have no overlap and are not candidates.
    if (overlap <= 0) continue;
    if (!best || overlap >= best_overlap) {  // the later area wins a tie
      best = m;
      best_overlap = overlap;
    }
  }
  return best;
}

Rect work_area_for_rect(const Rect& r, const std::vector<Monitor>& monitors) {
  if (auto area = choose_monitor_by_overlap(r, monitor_work_areas(monitors))) return *area;
  if (auto primary = primary_work_area_of(monitors)) return *primary;
  // With no monitors at all the rectangle serves as its own area, so clamping to it changes
  // nothing.
  return r;
}

std::string overlay_geometry_text(const Rect& r) {
  nlohmann::ordered_json object;
  // JSON has no NaN or infinity, so these become null, which parse_overlay_geometry then refuses.
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); };
  object["x"] = number(r.x);
  object["y"] = number(r.y);
  object["w"] = number(r.width);
  object["h"] = number(r.height);
  return object.dump();
}

// Accepts an array of exactly four numbers in the order x, y, width, height, or an object with x,
// y, w and h, where other keys are ignored. It checks only the form; choose_creation_rect judges
// whether the values are usable.
std::optional<Rect> parse_overlay_geometry(std::string_view text) {
  using json = nlohmann::json;
  // The parser keeps the last of two equal keys; the file must name each once.
  std::map<std::string, int> seen;
  bool duplicate = false;
  json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 means keys of the outermost object; repeats inside nested values do not count.
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (++seen[key] > 1 && (key == "x" || key == "y" || key == "w" || key == "h")) duplicate = true;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), count_keys, /*allow_exceptions=*/false);
  // With exceptions off, malformed text arrives as a discarded value.
  if (value.is_discarded() || duplicate) return std::nullopt;
  double v[4];
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
      if (!value[i].is_number()) return std::nullopt;
      v[i] = value[i].get<double>();
    }
  } else if (value.is_object()) {
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end() || !it->is_number()) return std::nullopt;
      v[i] = it->get<double>();
    }
  } else {
    return std::nullopt;
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

// A saved frame is used only if it is finite, has a positive size and overlaps a current work
// area. Otherwise, as when its monitor has been unplugged, the Ventana default on the primary area
// is taken.
Rect choose_creation_rect(const std::optional<Rect>& saved, const std::vector<Rect>& areas, const Rect& primary) {
  if (saved && std::isfinite(saved->x) && std::isfinite(saved->y) && std::isfinite(saved->width) &&
      std::isfinite(saved->height) && saved->width > 0 && saved->height > 0) {
    if (auto area = choose_monitor_by_overlap(*saved, areas)) {
      Rect r = *saved;
      // Raised to the minimum before the clamp, so in an area smaller than the minimum the area
      // wins.
      r.width = std::max(r.width, kOverlayMinWidth);
      r.height = std::max(r.height, kOverlayMinHeight);
      return clamp_overlay_rect(r, *area);
    }
  }
  return default_overlay_rect(OverlayShape::Ventana, primary);
}

// The starting frame is left out and the last is exactly `to`, free of rounding. Going from 0 to
// 100 in 4 steps gives about 57.8, 87.5, 98.4 and 100. Equal frames or fewer than two steps give
// just `to`.
std::vector<Rect> frame_animation(const Rect& from, const Rect& to, int steps) {
  const bool still = from.x == to.x && from.y == to.y && from.width == to.width && from.height == to.height;
  if (still || steps < 2) return {to};
  std::vector<Rect> frames;
  for (int i = 1; i <= steps; ++i) {
    const double t = double(i) / steps;
    const double e = 1 - std::pow(1 - t, 3);  // ease out: quick start, soft landing
    auto mix = [e](double a, double b) { return a + (b - a) * e; };
    frames.push_back(i == steps ? to : Rect{mix(from.x, to.x), mix(from.y, to.y), mix(from.width, to.width),
                                            mix(from.height, to.height)});
  }
  return frames;
}

// `x`, `y` and `top` are relative to the overlay's frame `cur`. The visible panel is placed first,
// 8 units inside the area, and only then converted to the menu window's origin, since the window
// reaches 40 units beyond the panel.
MenuPlacement place_overlay_menu(const Rect& cur, double x, double y, double top, const Rect& a) {
  constexpr double panel_width = 328, inset = 40, room = kMenuHeight - 2 * inset, margin = 8, gap = 4;
  const double below = cur.y + y + gap;
  const double above = cur.y + top - gap;
  const double space_below = (a.y + a.height - margin) - below;
  // Capped at the panel's height, so the menu goes above only when the space below is too short
  // for the whole panel and there is more above.
  const double space_above = std::min(above - a.y - margin, room);
  MenuPlacement placement;
  if (space_above > space_below) {
    placement.anchor = "bottom";
    const double panel_bottom = std::min(std::max(above, a.y + margin + room), a.y + a.height - margin);
    placement.y = panel_bottom + inset - kMenuHeight;
  } else {
    placement.anchor = "top";
    const double panel_top = std::max(std::min(below, a.y + a.height - margin - room), a.y + margin);
    placement.y = panel_top - inset;
  }
  // The panel's right edge lines up with the given x: 900 on screen puts its left edge at 572. The
  // left margin is applied last and wins in a narrow area.
  double panel_left = std::min(cur.x + x - panel_width, a.x + a.width - margin - panel_width);
  panel_left = std::max(panel_left, a.x + margin);
  placement.x = panel_left + panel_width + inset - kMenuWidth;
  return placement;
}

namespace {

nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Moves the origin to the area's corner; sizes stay as they are.
nlohmann::json relative(const Rect& r, const Rect& area) {
  return {{"x", number_or_null(r.x - area.x)},
          {"y", number_or_null(r.y - area.y)},
          {"w", number_or_null(r.width)},
          {"h", number_or_null(r.height)}};
}

constexpr LocalizedText kSnapTitle{"Suelta y queda como", "Release to make it"};
constexpr LocalizedText kFreeTitle{"Queda a tu medida", "Stays at your size"};
constexpr LocalizedText kHoldLead{"Mantén ", "Hold "};
constexpr LocalizedText kReleaseLead{"Suelta ", "Release "};
constexpr LocalizedText kKeepTail{" para no ajustarlo", " to keep your size"};
constexpr LocalizedText kSnapTail{" para que se ajuste a una forma", " to snap to a shape"};
constexpr LocalizedText kBringEdge{"Lleva el borde a una guía para ajustarlo a esa forma",
                                   "Bring the edge to a guide to snap to that shape"};

}  // namespace

// Describes a resize in progress for the guides page: the current frame, a ghost for each shape,
// the shape a release would snap to, and the text to show. Positions are relative to the work
// area.
nlohmann::json guides_state(const Rect& start, const Rect& cur, const Rect& area, bool keep_size, UiLanguage lang) {
  const Anchor ax = edge_anchor(start.x, start.width, cur.x, cur.width);
  const Anchor ay = edge_anchor(start.y, start.height, cur.y, cur.height);
  std::optional<OverlayShape> snap;
  // Holding the size turns snapping off however close a shape is.
  if (!keep_size) snap = snap_to_shape(cur.width, cur.height, area.width, area.height);
  nlohmann::json ghosts = nlohmann::json::array();
  for (const auto& info : kOverlayShapes) {
    // Ghosts are laid out from the starting frame, so during a resize they move only when the
    // anchor changes.
    auto ghost = relative(resize_keeping_anchor(start, ax, ay, info.shape, area), area);
    ghost["key"] = info.id;
    ghost["label"] = info.name.in(lang);
    ghost["hint"] = info.hint.in(lang);
    ghosts.push_back(std::move(ghost));
  }
  // Alt does on Linux what the Option key does on a Mac keyboard, so the keycap names it.
  const std::string keep_size_key = "Alt";
  std::string title;
  nlohmann::json sub;
  if (snap) {
    title = std::string(kSnapTitle.in(lang)) + " " + std::string(shape_info(*snap).name.in(lang));
    // The entries are the text before the keycap, the keycap and the text after it; the other
    // branches keep this three-part form.
    sub = {std::string(kHoldLead.in(lang)), keep_size_key, std::string(kKeepTail.in(lang))};
  } else if (keep_size) {
    title = kFreeTitle.in(lang);
    sub = {std::string(kReleaseLead.in(lang)), keep_size_key, std::string(kSnapTail.in(lang))};
  } else {
    title = kFreeTitle.in(lang);
    sub = {std::string(kBringEdge.in(lang)), "", ""};
  }
  return {{"window", relative(cur, area)},
          {"ghosts", std::move(ghosts)},
          {"snap", snap ? nlohmann::json(shape_info(*snap).id) : nlohmann::json(nullptr)},
          {"anchor", {{"right", ax == Anchor::Far}, {"bottom", ay == Anchor::Far}}},
          {"title", title},
          {"sub", std::move(sub)}};
}

}  // namespace vh
