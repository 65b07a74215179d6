// The overlay page's behaviour: script errors reported, two elements hidden,
// presses on draggable areas turned into window drags; and what the main page
// loses (the page's own screen capture).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge_page_runner.hpp"

namespace vh::test {
namespace {

using nlohmann::json;

constexpr const char* kMain = "/";
constexpr const char* kOverlay = "/overlay.html";

// Each comparison adds 1 or 0, so a command that was never sent gives 0 rather than an error.
int count_calls(const json& result, const std::string& cmd) {
  int n = 0;
  for (const auto& c : result["calls"]) n += c["cmd"] == cmd;
  return n;
}

// The path is changed after the bridge is installed and before the event fires, so the result
// depends on where the page is at that moment. The two rows with differing paths prove it: one
// starts on the main page and reports, the other starts on the overlay and does not.
TEST_F(BridgePageTest, ScriptErrorsAreReportedOnlyWhileOnTheOverlayPage) {
  struct Case {
    const char* name;
    const char* path;
    const char* path_when_fired;  // where the page is when the error happens
    const char* event;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"main page error", kMain, kMain, "error", false},
      {"main page rejection", kMain, kMain, "unhandledrejection", false},
      {"overlay error", kOverlay, kOverlay, "error", true},
      {"overlay rejection", kOverlay, kOverlay, "unhandledrejection", true},
      {"main page now at the overlay path", kMain, kOverlay, "error", true},
      {"overlay page moved elsewhere", kOverlay, "/elsewhere", "unhandledrejection", false},
      {"other events", kOverlay, kOverlay, "load", false},
  };
  std::vector<PageScenario> scenarios;
  for (const auto& c : cases) {
    // Fires the event twice so that a handler which removes itself after the first error would be
    // noticed: a reporting row must give 2 calls, not 1.
    scenarios.push_back({c.name, c.path,
                         std::string("location.pathname = '") + c.path_when_fired + "'; host.fireWindow('" + c.event +
                             "'); host.fireWindow('" + c.event + "');"});
  }
  const auto results = run_pages(scenarios);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(count_calls(results[i], "telemetry_overlay_error"), cases[i].reported ? 2 : 0);
    for (const auto& c : results[i]["calls"]) {
      if (c["cmd"] == "telemetry_overlay_error") {
        // The report carries no argument object, so no details of the error reach the shell with
        // it.
        EXPECT_FALSE(c.contains("args"));
      }
    }
  }
}

TEST_F(BridgePageTest, OverlayHidesHudAndRailOnceItsContentHasLoaded) {
  const json style = {{"parent", "head"}, {"tag", "style"}, {"text", "#hud, #rail { display: none !important; }"}};
  // The first case notes the style count before the event and then fires it twice: the count must
  // be 0 at first and exactly one style must exist at the end. In the second the document is
  // already past loading, so the style has to appear without any event.
  const auto results = run_pages({
      {"overlay", kOverlay, R"js(
        await host.settled();
        host.note(host.styleCount());
        host.fireDocument("DOMContentLoaded");
        host.fireDocument("DOMContentLoaded");
      )js"},
      {"overlay already loaded", kOverlay, "", "document.readyState = 'interactive';"},
      {"main page", kMain, R"js(host.fireDocument("DOMContentLoaded");)js"},
  });
  EXPECT_EQ(results[0]["notes"].at(0), 0);
  EXPECT_EQ(results[0]["styles"], json::array({style}));
  EXPECT_EQ(results[1]["styles"], json::array({style}));
  EXPECT_EQ(results[2]["styles"], json::array());
}

// The overlay is 400 x 300 CSS pixels unless a case says otherwise. Elements:
//   area [data-drag] > plain, caps#caps > capsText, assist#assist, button > label,
//   link(a), input, select, textarea, menu[role=menu] > item, bar[role=menubar]
//   loose (no draggable ancestor)
constexpr const char* kDragTree = R"js(
  const el = (tag, options) => host.element(tag, options);
  const area = el("div", { attrs: { "data-drag": "" } });
  const t = {
    area,
    plain: el("div", { parent: area }),
    caps: el("div", { id: "caps", parent: area }),
    assist: el("div", { id: "assist", parent: area }),
    button: el("button", { parent: area }),
    link: el("a", { parent: area }),
    input: el("input", { parent: area }),
    select: el("select", { parent: area }),
    textarea: el("textarea", { parent: area }),
    menu: el("div", { attrs: { role: "menu" }, parent: area }),
    bar: el("div", { attrs: { role: "menubar" }, parent: area }),
    loose: el("div"),
    text: { nodeType: 3, parentElement: area },
    none: null,
  };
  t.capsText = el("span", { parent: t.caps });
  t.label = el("span", { parent: t.button });
  t.item = el("div", { parent: t.menu });
  t.capsButton = el("button", { parent: t.caps });
)js";

// The defaults describe a press with button 0, clear of the resize corner, on a full-height
// overlay that is expected not to drag. A row names only what differs, so one that should drag
// must say so.
struct DragCase {
  const char* target;
  int height = 300;
  int button = 0;
  int x = 100;
  int y = 100;
  bool drags = false;
};

TEST_F(BridgePageTest, PressesDragTheOverlayOnlyOnItsDraggableAreas) {
  // Boundaries are tested on both sides. Captions drag at height 199 but not at 200. With a 400 x
  // 300 overlay, (385, 285) is 15 pixels from both edges and counts as the corner, while x = 384
  // or y = 284 is 16 away and drags. A button inside the captions stays a button even at strip
  // height, and a text node does not drag although its parent is draggable.
  const std::vector<DragCase> cases = {
      {.target = "area", .drags = true},
      {.target = "plain", .drags = true},
      {.target = "plain", .button = 1},
      {.target = "plain", .button = 2},
      {.target = "text"},
      {.target = "none"},
      {.target = "loose"},
      {.target = "button"},
      {.target = "label"},
      {.target = "link"},
      {.target = "input"},
      {.target = "select"},
      {.target = "textarea"},
      {.target = "menu"},
      {.target = "item"},
      {.target = "bar", .drags = true},
      // Captions and the assistant stay selectable unless the overlay is a strip.
      {.target = "caps", .height = 300},
      {.target = "caps", .height = 200},
      {.target = "caps", .height = 199, .drags = true},
      {.target = "caps", .height = 120, .drags = true},
      {.target = "capsText", .height = 300},
      {.target = "capsText", .height = 150, .drags = true},
      {.target = "assist", .height = 300},
      {.target = "assist", .height = 199, .drags = true},
      {.target = "capsButton", .height = 150},
      // The resize corner: less than 16 pixels from both the right and the bottom edge.
      {.target = "plain", .x = 390, .y = 290},
      {.target = "plain", .x = 385, .y = 285},
      {.target = "plain", .x = 399, .y = 299},
      {.target = "plain", .x = 384, .y = 290, .drags = true},
      {.target = "plain", .x = 390, .y = 284, .drags = true},
      {.target = "plain", .x = 390, .y = 100, .drags = true},
      {.target = "plain", .x = 100, .y = 290, .drags = true},
  };
  std::vector<PageScenario> scenarios;
  for (const auto& c : cases) {
    // The same text is both the argument of the press and the start of the scenario name, so a
    // failure trace shows the exact press.
    const std::string press = "{ target: t." + std::string(c.target) + ", button: " + std::to_string(c.button) +
                              ", x: " + std::to_string(c.x) + ", y: " + std::to_string(c.y) + " }";
    // The height is set after the bridge is installed, so the strip rule has to use the height at
    // the time of the press.
    scenarios.push_back({press + " at height " + std::to_string(c.height), kOverlay,
                         std::string(kDragTree) + "window.innerHeight = " + std::to_string(c.height) +
                             "; host.note(host.press(" + press + "));"});
  }
  // On the main page nothing drags.
  scenarios.push_back({"main page", kMain, std::string(kDragTree) + "host.note(host.press({ target: t.area }));"});

  const auto results = run_pages(scenarios);
  // Stops at the table's size because the main-page scenario was appended after it; that one is
  // read through `back()` below.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    // A press that starts a drag must also suppress the browser's default action, and any other
    // press must leave it alone, or selecting text and using controls would break.
    EXPECT_EQ(results[i]["notes"].at(0), cases[i].drags) << "default prevented";
    EXPECT_EQ(count_calls(results[i], "overlay_start_dragging"), cases[i].drags ? 1 : 0);
    for (const auto& c : results[i]["calls"]) {
      if (c["cmd"] == "overlay_start_dragging") {
        EXPECT_FALSE(c.contains("args"));
      }
    }
  }
  EXPECT_EQ(results.back()["notes"].at(0), false);
  EXPECT_EQ(count_calls(results.back(), "overlay_start_dragging"), 0);
}

TEST_F(BridgePageTest, MainPagesLoseTheirOwnScreenCapture) {
  constexpr const char* kProbe = "host.note(typeof MediaDevices.prototype.getDisplayMedia);";
  // The last case removes MediaDevices beforehand, where the probe itself would throw. It asks for
  // a bridge object instead, showing that installation completes when there is nothing to take
  // away.
  const auto results = run_pages({
      {"main", kMain, kProbe},
      {"overlay", kOverlay, kProbe},
      {"no media devices", kMain, "host.note(typeof vocalithUi);", "delete window.MediaDevices;"},
  });
  EXPECT_EQ(results[0]["notes"].at(0), "undefined");
  EXPECT_EQ(results[1]["notes"].at(0), "function");
  EXPECT_EQ(results[2]["notes"].at(0), "object");
}

}  // namespace
}  // namespace vh::test
