#pragma once
// The overlay's geometry: its three shapes, where each goes on a work area,
// clamping, snapping a size to a shape, resizing to a shape around the edge
// the user did not drag, the monitor a rectangle is mostly on, the saved
// geometry file and the frames of an animated frame change. No window system
// here: the monitors come in as plain records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/localized_text.hpp"
#include "platform/screen.hpp"

namespace vh {

// Logical points, origin at the top left of the primary screen, y downwards.
using Rect = platform::Rect;

enum class OverlayShape : std::uint8_t { Tira = 0, Ventana = 1, Panel = 2 };

struct ShapeInfo {
  OverlayShape shape;
  std::string_view id;
  double width, height;
  LocalizedText name;
  LocalizedText hint;
};

// In index order: the order of ties and of the guides' ghosts.
extern const ShapeInfo kOverlayShapes[3];

const ShapeInfo& shape_info(OverlayShape shape);
// Exact ids only ("Tira" is not one).
std::optional<OverlayShape> shape_from_id(std::string_view id);

struct Size {
  double w = 0, h = 0;
};

Size fitted_shape_size(OverlayShape shape, double area_w, double area_h);
Rect clamp_overlay_rect(const Rect& r, const Rect& area);
Rect default_overlay_rect(OverlayShape shape, const Rect& area);
// No shape when no fitted size is within reach.
std::optional<OverlayShape> snap_to_shape(double w, double h, double area_w, double area_h);

// Along one axis: which edge of a rectangle stayed where it was.
enum class Anchor : std::uint8_t { Near = 0, Far = 1, Centre = 2 };
Anchor edge_anchor(double p0, double l0, double p1, double l1);
Rect resize_keeping_anchor(const Rect& start, Anchor ax, Anchor ay, OverlayShape shape, const Rect& area);

using Monitor = platform::Monitor;

// Work areas in logical points, in the listed order.
std::vector<Rect> monitor_work_areas(const std::vector<Monitor>& monitors);
// The primary monitor's work area; the first monitor stands in when none is
// marked primary; nothing without monitors.
std::optional<Rect> primary_work_area_of(const std::vector<Monitor>& monitors);
inline constexpr Rect kFallbackWorkArea{0, 0, 1440, 900};

// The area with the largest positive overlap; the later one on equal overlaps.
std::optional<Rect> choose_monitor_by_overlap(const Rect& r, const std::vector<Rect>& areas);
// The monitor the rectangle is mostly on, else the primary one, else the rectangle.
Rect work_area_for_rect(const Rect& r, const std::vector<Monitor>& monitors);

// overlay-window.json: compact {"x":..,"y":..,"w":..,"h":..}, shortest
// round-trip numbers, whole values with ".0", non-finite as null.
std::string overlay_geometry_text(const Rect& r);
// The object form (any member order, others ignored) or an array of four
// numbers; nothing for anything else.
std::optional<Rect> parse_overlay_geometry(std::string_view text);

inline constexpr double kOverlayMinWidth = 400;
inline constexpr double kOverlayMinHeight = 120;
// Where a new overlay opens: the saved rectangle (raised to the minimum size
// and clamped into the monitor it overlaps most) when it is sane and on screen,
// else the Window shape's default place on the primary work area.
Rect choose_creation_rect(const std::optional<Rect>& saved, const std::vector<Rect>& areas, const Rect& primary);

// The frames of an animated change from `from` to `to`, ending exactly at `to`
// (eased out); one frame, `to`, when nothing moves or `steps` is below 2.
std::vector<Rect> frame_animation(const Rect& from, const Rect& to, int steps);

// The menu window (408 x 554, its 328-wide panel 40 in from the right and from
// the top or bottom) beside a point of the overlay page, kept on the work area.
struct MenuPlacement {
  double x = 0, y = 0;
  std::string anchor;  // "top": opens downwards from the point; "bottom": upwards
};
inline constexpr double kMenuWidth = 408, kMenuHeight = 554;
MenuPlacement place_overlay_menu(const Rect& overlay, double x, double y, double top, const Rect& area);

// What the guides page draws while the overlay is resized with the mouse; the
// rectangles relative to the area's origin.
nlohmann::json guides_state(const Rect& start, const Rect& current, const Rect& area, bool keep_size,
                            UiLanguage language);

}  // namespace vh
