/*
 * Drives the overlay through its life on fake windows, screen, timers and main loop: opening,
 * saved geometry, live resizing, shape and pin commands, ending a meeting and the popup menu. The
 * fixture installs the services, commands and hooks; a test then opens the overlay, delivers page
 * loads by hand and changes frames or the pointer state. Queued work happens in loop.run_pending
 * and delayed work in timers.advance, so a check placed before the matching call sees the old
 * state. Results are read from the window records, the scripts sent to pages, the geometry file
 * and the recorded events.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/page_events.hpp"
#include "core/file_reader.hpp"
#include "unit/commands/command_fixture.hpp"
#include "windows/overlay_commands.hpp"
#include "windows/overlay_control.hpp"
#include "windows/overlay_menu.hpp"
#include "windows/overlay_window.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;
using platform::WindowEvent;
using platform::WindowLevel;

// Builds the expected text with the same function that makes real deliveries, so the tests do not
// depend on its format; value() throws if the event yields no script.
std::string event_script(const char* event, const std::string& payload) {
  return event_delivery_script(event, payload).value();
}

bool has_script(const test::FakeWindows::Window& window, const std::string& script) {
  for (const auto& s : window.scripts)
    if (s == script) return true;
  return false;
}

// Searches from the newest script back, and rfind at position 0 matches only a true prefix.
// Without a match it returns an empty string, which tests compare with "" to show that nothing was
// sent.
std::string last_script_starting(const test::FakeWindows::Window& window, const std::string& prefix) {
  for (auto it = window.scripts.rbegin(); it != window.scripts.rend(); ++it)
    if (it->rfind(prefix, 0) == 0) return *it;
  return {};
}

// The command fixture's shell, windows and dispatcher, with the screen and the
// timers, the overlay's commands and hooks that record what they were asked.
class OverlayFixture : public test::CommandFixture {
 protected:
  OverlayFixture() {
    platform::set_services({.windows = &windows, .dialogs = &dialogs, .screen = &screen, .timers = &timers});
    windows.close("overlay");  // the fixture's stand-in; the tests build the real one
    std::filesystem::create_directories(shell.data_dir);
    install_overlay_commands(*dispatcher);
    // The first hook records each event under a lock, so it may run on another thread than the
    // test; the second plays the service's answer to a stop request, or throws when stop_throws is
    // set.
    set_overlay_hooks({[this](std::string_view event) {
                         std::lock_guard lock(recorded_mutex);
                         recorded.emplace_back(event);
                       },
                       [this]() -> std::optional<MeetingStopAnswer> {
                         if (stop_throws) throw std::runtime_error("the stop request broke");
                         return stop_answer;
                       }});
    set_overlay_state_observer([this](bool open) { announced.push_back(open); });
  }
  // The overlay closes while the hooks and the observer are still in place; then both are cleared,
  // because they capture this and would otherwise outlive the fixture.
  ~OverlayFixture() override {
    windows.close("overlay");
    set_overlay_state_observer(nullptr);
    set_overlay_hooks({});
  }

  // Expects the overlay to be closed, since a toggle would close an open one. The toggle only
  // queues the work, run_pending builds the window, and the load is reported by hand because no
  // real page is loaded.
  void open_overlay() {
    toggle_overlay_window();
    loop.run_pending();
    ASSERT_TRUE(windows.exists("overlay"));
    window("overlay").options.on_load_finished(true);
  }
  test::FakeWindows::Window& window(const std::string& label) { return windows.windows.at(label); }
  platform::Rect frame(const std::string& label) { return *windows.frame(label); }
  std::filesystem::path geometry_file() const { return shell.data_dir / "overlay-window.json"; }
  // Gives nothing as long as no geometry file has been written, which is how tests see that a save
  // is still pending.
  std::optional<std::string> saved() { return read_small_file(geometry_file(), 4096).text; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // overlay reads it.
  void write_saved(const std::string& text) { std::ofstream(geometry_file()) << text; }
  // Replaces the whole pointer state without sending an event: press(false) also lets go of Alt,
  // and a change is noticed only when the code next looks at the state.
  void press(bool left, bool alt = false) { screen.pointer_state = platform::PointerState{0, 0, left, alt}; }
  std::vector<std::string> recorded_events() {
    std::lock_guard lock(recorded_mutex);
    return recorded;
  }

  test::FakeDialogs dialogs;
  test::FakeScreen screen;
  test::FakeTimers timers;
  // Empty stands for a service that could not be reached.
  std::optional<MeetingStopAnswer> stop_answer;
  std::atomic<bool> stop_throws{false};
  std::mutex recorded_mutex;
  std::vector<std::string> recorded;
  std::vector<bool> announced;
};

void expect_rect(const platform::Rect& got, const platform::Rect& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
  EXPECT_DOUBLE_EQ(got.width, want.width);
  EXPECT_DOUBLE_EQ(got.height, want.height);
}

TEST_F(OverlayFixture, ToggleOpensOnePinnedOverlayWithItsHelpersAndToggleClosesThemAll) {
  toggle_overlay_window();
  toggle_overlay_window();  // queued behind the first: it closes what the first built
  toggle_overlay_window();
  loop.run_pending();
  ASSERT_TRUE(windows.exists("overlay"));

  const auto& overlay = window("overlay");
  EXPECT_EQ(overlay.url, test::kOverlayUrl);
  // On the 1440 x 900 screen x is (1440 - 900) / 2 = 270 and y is 900 - 326 - 52 = 522.
  expect_rect(overlay.frame, {270, 522, 900, 326});  // the Window shape's default place
  EXPECT_TRUE(overlay.options.transparent);
  EXPECT_FALSE(overlay.options.decorations);
  EXPECT_EQ(overlay.options.min_width, 400);
  EXPECT_EQ(overlay.options.min_height, 120);
  EXPECT_EQ(overlay.level, WindowLevel::Pinned);
  EXPECT_TRUE(overlay.sticky);
  EXPECT_TRUE(overlay.options.ipc);
  // The overlay may move to another path of its own origin, but a different port is already
  // another origin.
  EXPECT_FALSE(overlay.options.allow_navigation("http://127.0.0.1:18788/overlay.html"));
  EXPECT_TRUE(overlay.options.allow_navigation("http://127.0.0.1:18787/other"));
  // The guides and the menu come once the overlay's page has loaded, and wait
  // hidden; the guides never take a click.
  EXPECT_FALSE(windows.exists("overlay-guides"));
  EXPECT_FALSE(windows.exists("overlay-menu"));
  window("overlay").options.on_load_finished(true);
  EXPECT_EQ(window("overlay-guides").url, "vocalith://localhost/guides.html");
  EXPECT_FALSE(window("overlay-guides").visible);
  EXPECT_TRUE(window("overlay-guides").options.click_through);
  EXPECT_FALSE(window("overlay-guides").options.focusable);
  EXPECT_EQ(window("overlay-menu").url, "vocalith://localhost/menu.html");
  EXPECT_FALSE(window("overlay-menu").visible);
  EXPECT_TRUE(has_script(window("main"), event_script("overlay-state", "true")));
  EXPECT_TRUE(overlay_is_open());

  window("overlay").options.on_load_finished(true);  // a reload counts again
  toggle_overlay_window();
  loop.run_pending();
  EXPECT_FALSE(windows.exists("overlay"));
  EXPECT_FALSE(windows.exists("overlay-guides"));
  EXPECT_FALSE(windows.exists("overlay-menu"));
  EXPECT_TRUE(has_script(window("main"), event_script("overlay-state", "false")));
  EXPECT_FALSE(overlay_is_open());
  // The observer follows the windows: open, closed, open, closed. The events follow page loads
  // instead: the first overlay was closed before its page loaded, so the list begins with
  // overlay_closed, and the reload of the second one adds another overlay_opened.
  EXPECT_EQ(announced, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(recorded_events(), (std::vector<std::string>{"overlay_closed", "overlay_opened", "overlay_opened",
                                                         "overlay_closed"}));
}

// The window exists throughout, so its presence alone proves nothing. Two failed loads leave the
// record empty and the helpers unbuilt, and a later success still brings both, so an earlier
// failure does not block a reload.
TEST_F(OverlayFixture, OnlyASuccessfulLoadOfItsPageCountsAsOpenedAndBringsTheHelpers) {
  toggle_overlay_window();
  loop.run_pending();
  ASSERT_TRUE(windows.exists("overlay"));
  // The load fails, then WebKit's error page ends under the same address: both fail.
  window("overlay").options.on_load_finished(false);
  window("overlay").options.on_load_finished(false);
  EXPECT_EQ(recorded_events(), std::vector<std::string>{});
  EXPECT_FALSE(windows.exists("overlay-guides"));
  EXPECT_FALSE(windows.exists("overlay-menu"));
  // A reload that succeeds.
  window("overlay").options.on_load_finished(true);
  EXPECT_EQ(recorded_events(), std::vector<std::string>{"overlay_opened"});
  EXPECT_TRUE(windows.exists("overlay-guides"));
  EXPECT_TRUE(windows.exists("overlay-menu"));
}

TEST_F(OverlayFixture, SavedGeometryIsRestoredWhenItIsSaneAndOnScreen) {
  // The primary monitor at scale 2 (a 1440 x 872 work area in points) and a
  // second one to its left.
  screen.monitor_list = {{{0, 56, 2880, 1744}, 2, true}, {{-1280, 0, 1280, 1024}, 1, false}};
  // In points the primary work area runs from y 28 to 28 + 872 = 900, so the default y is again
  // 522.
  const platform::Rect fallback{270, 28 + 872 - 326 - 52, 900, 326};
  struct Case {
    const char* name;
    std::optional<std::string> file;
    platform::Rect want;
  } cases[] = {
      {"no file", std::nullopt, fallback},
      {"as saved", R"({"x":100.0,"y":200.0,"w":780.0,"h":156.0})", {100, 200, 780, 156}},
      {"array form", "[100, 200, 780, 156]", {100, 200, 780, 156}},
      {"on the left monitor", R"({"x":-1000,"y":300,"w":500,"h":300})", {-1000, 300, 500, 300}},
      {"too small", R"({"x":100,"y":200,"w":300,"h":100})", {100, 200, 400, 120}},
      {"monitor gone", R"({"x":5000,"y":200,"w":780,"h":156})", fallback},
      {"null member", R"({"x":null,"y":200,"w":780,"h":156})", fallback},
      {"zero height", R"({"x":100,"y":200,"w":780,"h":0})", fallback},
      {"malformed", R"({"x":100,"y":200,"w":780,)", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the case that has no file would open with the rectangle left by an earlier run
    // of the loop.
    std::filesystem::remove(geometry_file());
    if (c.file) write_saved(*c.file);
    open_overlay();
    expect_rect(frame("overlay"), c.want);
    // The next open_overlay toggles, so an overlay left open here would be closed instead of
    // opened.
    close_overlay_window();
    loop.run_pending();
  }
}

TEST_F(OverlayFixture, ABurstOfMovesIsWrittenOnceHalfASecondAfterTheLast) {
  open_overlay();
  press(true);
  // Moves come 100 ms apart, so each restarts the 500 ms wait before it can end, and no file
  // appears during the drag.
  for (int i = 1; i <= 30; ++i) {  // three seconds of dragging
    windows.set_frame("overlay", {270.0 + i, 522.0 - i, 900, 326});
    timers.advance(100ms);
    ASSERT_FALSE(saved()) << i;
  }
  press(false);
  EXPECT_FALSE(window("overlay-guides").visible);  // a move never shows the guides
  // The loop already let 100 ms pass after the last move, so this reaches 499 ms and the next step
  // 500. The saved place is that of the last move: 270 + 30 = 300 and 522 - 30 = 492.
  timers.advance(399ms);
  EXPECT_FALSE(saved());
  timers.advance(1ms);
  EXPECT_EQ(saved(), R"({"x":300.0,"y":492.0,"w":900.0,"h":326.0})");

  // The next start opens where it was left.
  close_overlay_window();
  loop.run_pending();
  open_overlay();
  expect_rect(frame("overlay"), {300, 492, 900, 326});
}

TEST_F(OverlayFixture, LiveResizeShowsTheGuidesSnapsOnReleaseAndSavesTheSnappedRectangle) {
  // With reduced motion a snap is one jump, so the final frame can be checked without running an
  // animation.
  screen.reduce = true;
  open_overlay();
  // A programmatic resize with no button held is no live resize.
  windows.set_frame("overlay", {270, 522, 950, 330});
  EXPECT_FALSE(window("overlay-guides").visible);
  timers.advance(500ms);
  ASSERT_EQ(saved(), R"({"x":270.0,"y":522.0,"w":950.0,"h":330.0})");

  // Dragging the bottom-right corner towards the Strip size.
  press(true);
  windows.set_frame("overlay", {270, 522, 800, 200});
  // This is 10 wider and 4 higher than Strip's 780 x 156, near enough to snap; the top-left corner
  // is the same as before the drag.
  windows.set_frame("overlay", {270, 522, 790, 160});
  const auto& guides = window("overlay-guides");
  EXPECT_TRUE(guides.visible);
  EXPECT_EQ(guides.level, WindowLevel::AboveOverlay);
  expect_rect(guides.frame, {0, 0, 1440, 900});
  auto render = last_script_starting(guides, "window.renderGuides && window.renderGuides(");
  EXPECT_NE(render.find(R"("snap":"tira")"), std::string::npos) << render;
  // False for both sides means that the left and top edges stayed put, so the shapes are drawn
  // from that corner.
  EXPECT_NE(render.find(R"("anchor":{"bottom":false,"right":false})"), std::string::npos) << render;

  // Alt pressed mid-resize: within one poll the snap target is gone.
  press(true, true);
  // Pressing Alt moves no window, so only the 16 ms poll can notice it and render the guides
  // again.
  timers.advance(16ms);
  render = last_script_starting(guides, "window.renderGuides && window.renderGuides(");
  EXPECT_NE(render.find(R"("snap":null)"), std::string::npos) << render;
  EXPECT_NE(render.find("Stays at your size"), std::string::npos);
  press(true, false);
  timers.advance(16ms);
  render = last_script_starting(guides, "window.renderGuides && window.renderGuides(");
  EXPECT_NE(render.find(R"("snap":"tira")"), std::string::npos) << render;

  // Nothing is saved while the resize runs.
  timers.advance(600ms);
  // 600 ms is longer than the save delay, yet the file still holds the rectangle from before the
  // drag.
  EXPECT_EQ(saved(), R"({"x":270.0,"y":522.0,"w":950.0,"h":330.0})");

  press(false);
  // The release is found by the same poll: it hides the guides and sets the snapped frame, which
  // is then saved after the usual 500 ms.
  timers.advance(16ms);
  EXPECT_FALSE(window("overlay-guides").visible);
  EXPECT_TRUE(has_script(window("overlay-guides"), "window.clearGuides && window.clearGuides()"));
  expect_rect(frame("overlay"), {270, 522, 780, 156});  // the top-left corner stayed
  timers.advance(500ms);
  EXPECT_EQ(saved(), R"({"x":270.0,"y":522.0,"w":780.0,"h":156.0})");
}

TEST_F(OverlayFixture, ReleasingWithAltHeldKeepsTheUsersSize) {
  screen.reduce = true;
  open_overlay();
  press(true, true);
  // The right edge does not move: 270 + 900 and 200 + 970 are both 1170. That is why the guides
  // report the right side as the anchor.
  windows.set_frame("overlay", {200, 522, 970, 300});  // the left edge, Alt held from the start
  auto render = last_script_starting(window("overlay-guides"), "window.renderGuides && window.renderGuides(");
  EXPECT_NE(render.find(R"("right":true)"), std::string::npos) << render;
  press(false, true);
  timers.advance(16ms);
  expect_rect(frame("overlay"), {200, 522, 970, 300});
  timers.advance(500ms);
  EXPECT_EQ(saved(), R"({"x":200.0,"y":522.0,"w":970.0,"h":300.0})");
}

TEST_F(OverlayFixture, ShapeCommandMovesTheOverlayToTheShapesPlaceAnimated) {
  open_overlay();
  auto answer = call_and_wait("overlay_set_shape", {{"shape", "panel"}}, "overlay");
  EXPECT_TRUE(test::is_null_success(answer->result));
  // One timer step gives an early frame between the start at 270 and the goal at 984; twelve more
  // steps are enough to finish. The goal is 1440 - 440 - 16 = 984 across and (900 - 640) / 2 = 130
  // down.
  timers.advance(16ms);
  const auto midway = frame("overlay");
  EXPECT_GT(midway.x, 270);
  EXPECT_LT(midway.x, 984);  // animated: not there in one jump
  timers.advance(16ms * 12);
  expect_rect(frame("overlay"), {984, 130, 440, 640});

  screen.reduce = true;  // one jump
  // No timer is advanced before the check, so the frame must be in place when the command has
  // answered.
  answer = call_and_wait("overlay_set_shape", {{"shape", "tira"}}, "overlay");
  expect_rect(frame("overlay"), {330, 680, 780, 156});

  // The order of the checks shows in the errors: a bad shape is reported as such even from the
  // main window, and the origin is refused only once the shape is good.
  struct Case {
    const char* name;
    nlohmann::json shape;
    const char* label;
    std::string error;
  } refused[] = {
      {"capital letter from the overlay", "Tira", "overlay", "Invalid shape."},
      {"capital letter from the main window", "Tira", "main", "Invalid shape."},
      {"a number", 2, "overlay", "Invalid shape."},
      {"a good shape from the main window", "panel", "main", "Unauthorized origin."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    answer = call_and_wait("overlay_set_shape", {{"shape", c.shape}}, c.label);
    EXPECT_FALSE(answer->result.ok);
    EXPECT_EQ(answer->result.error, c.error);
  }
  expect_rect(frame("overlay"), {330, 680, 780, 156});
}

TEST_F(OverlayFixture, PinningAnswersTheStateSetAndDragging) {
  open_overlay();
  auto answer = call_and_wait("overlay_set_pinned", {{"pinned", false}}, "overlay");
  EXPECT_EQ(answer->result.value, false);
  EXPECT_EQ(window("overlay").level, WindowLevel::Normal);
  answer = call_and_wait("overlay_set_pinned", {{"pinned", true}}, "overlay");
  EXPECT_EQ(answer->result.value, true);
  EXPECT_EQ(window("overlay").level, WindowLevel::Pinned);
  // The text "true" is not converted to a boolean, and the command refuses it with the same error
  // as a wrong origin.
  answer = call_and_wait("overlay_set_pinned", {{"pinned", "true"}}, "overlay");
  EXPECT_EQ(answer->result.error, "Unauthorized origin.");

  answer = call_and_wait("overlay_start_dragging", nullptr, "overlay");
  EXPECT_TRUE(test::is_null_success(answer->result));
  EXPECT_EQ(window("overlay").move_drags, 1);

  // From the overlay page the toggle does nothing and answers null.
  answer = call_and_wait("toggle_overlay", nullptr, "overlay");
  EXPECT_TRUE(test::is_null_success(answer->result));
  // Runs the loop so that a toggle queued by mistake would close the overlay before the next
  // check.
  loop.run_pending();
  EXPECT_TRUE(windows.exists("overlay"));

  answer = call_and_wait("overlay_open_app", nullptr, "overlay");
  EXPECT_TRUE(test::is_null_success(answer->result));
  EXPECT_TRUE(window("main").visible);
  // The payload is JSON text, so the route carries its own quotes.
  EXPECT_TRUE(has_script(window("main"), event_script("ui-navigate", "\"/live\"")));

  answer = call_and_wait("overlay_close", nullptr, "overlay");
  EXPECT_TRUE(test::is_null_success(answer->result));
  loop.run_pending();
  EXPECT_FALSE(windows.exists("overlay"));
}

TEST_F(OverlayFixture, FinishingTheMeeting) {
  // A 200 closes the overlay and records the end of the meeting even when the id is unusable; the
  // route is sent only for a text id of at most 128 accepted characters. A 409 closes without
  // recording, as no meeting ended. Other answers, no answer and a throw keep the overlay open and
  // return an error, so the user can try again.
  struct Case {
    const char* name;
    std::optional<MeetingStopAnswer> service;
    bool closed;
    std::optional<std::string> route;
    bool recorded;
    bool throws = false;
  } cases[] = {
      {"finished", MeetingStopAnswer{200, {{"id", "Ab-9_z"}}}, true, "/session/Ab-9_z", true},
      {"id with a space", MeetingStopAnswer{200, {{"id", "a b"}}}, true, std::nullopt, true},
      {"id too long", MeetingStopAnswer{200, {{"id", std::string(129, 'a')}}}, true, std::nullopt, true},
      {"longest id", MeetingStopAnswer{200, {{"id", std::string(128, 'a')}}}, true,
       "/session/" + std::string(128, 'a'), true},
      {"id not a text", MeetingStopAnswer{200, {{"id", 7}}}, true, std::nullopt, true},
      {"no meeting running", MeetingStopAnswer{409, nullptr}, true, std::nullopt, false},
      {"service error", MeetingStopAnswer{500, nullptr}, false, std::nullopt, false},
      {"unreachable", std::nullopt, false, std::nullopt, false},
      {"the stop request throws", std::nullopt, false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_overlay();
    // Hidden and emptied for each case, so a visible window or a navigation found later comes from
    // this call.
    windows.hide("main");
    window("main").scripts.clear();
    { std::lock_guard lock(recorded_mutex); recorded.clear(); }
    stop_answer = c.service;
    stop_throws = c.throws;
    auto answer = call_and_wait("overlay_finish", nullptr, "overlay");
    loop.run_pending();
    EXPECT_EQ(windows.exists("overlay"), !c.closed);
    EXPECT_EQ(window("main").visible, c.closed);
    if (c.closed) {
      EXPECT_TRUE(test::is_null_success(answer->result));
    } else {
      EXPECT_EQ(answer->result.error, "Could not end the meeting. Try again.");
    }
    // The prefix ends after the event name, so a navigation to a wrong route is found as well.
    std::string navigate_prefix = "void(window.__vhIpc&&window.__vhIpc.deliver(\"ui-navigate\"";
    auto navigation = last_script_starting(window("main"), navigate_prefix);
    if (c.route)
      EXPECT_EQ(navigation, event_script("ui-navigate", nlohmann::json(*c.route).dump()));
    else
      EXPECT_EQ(navigation, "");
    auto events = recorded_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "overlay_meeting_finished"), c.recorded ? 1 : 0);
    // The failed cases leave the overlay open, and the toggle in the next open_overlay needs it
    // closed.
    close_overlay_window();
    loop.run_pending();
  }
}

TEST_F(OverlayFixture, MenuOpensBesideThePointAndForwardsItsActions) {
  open_overlay();
  nlohmann::json state = {{"lang", "en"}, {"scale", 100}};
  const nlohmann::json args = {{"state", state}, {"x", 880}, {"y", 40}, {"top", 10}};
  // Before its page has loaded.
  auto answer = call_and_wait("overlay_menu", args, "overlay");
  EXPECT_EQ(answer->result.error, "The menu is not ready.");
  window("overlay-menu").options.on_load_finished(false);
  answer = call_and_wait("overlay_menu", args, "overlay");
  EXPECT_EQ(answer->result.error, "The menu is not ready.");  // a failed load is no page
  window("overlay-menu").options.on_load_finished(true);
  // The page is loaded now, so here it is the state that is refused, with the same error.
  answer = call_and_wait("overlay_menu", {{"state", "not an object"}, {"x", 1}, {"y", 1}, {"top", 1}}, "overlay");
  EXPECT_EQ(answer->result.error, "The menu is not ready.");

  answer = call_and_wait("overlay_menu", args, "overlay");
  loop.run_pending();
  EXPECT_TRUE(test::is_null_success(answer->result));
  // The window leaves 40 around the panel it draws: 328 + 80 = 408 wide and 474 + 80 = 554 high.
  // Its y is 522 + 10 - 4 + 40 - 554 = 14, which puts the panel's bottom edge 4 above the given
  // top.
  const auto& menu = window("overlay-menu");
  // Near the bottom of the screen it opens upwards.
  expect_rect(menu.frame, {270 + 880 - 368, 522 + 10 - 4 + 40 - 554, 408, 554});
  // The page receives the caller's state with one member added, telling it from which edge the
  // panel opens.
  state["anchor"] = "bottom";
  EXPECT_EQ(last_script_starting(menu, "window.renderMenu("), "window.renderMenu(" + state.dump() + ")");
  EXPECT_TRUE(menu.visible);
  EXPECT_EQ(menu.level, WindowLevel::AboveOverlay);
  EXPECT_GE(menu.focus_count, 1);

  const std::string menu_event = "void(window.__vhIpc&&window.__vhIpc.deliver(\"overlay-menu\"";
  // The menu page sends its actions as navigations: the guard answers false so that no page loads,
  // and forwards the name to the overlay. A dot in the name, a name of 33 characters or another
  // origin forwards nothing. Text size and theme keep the menu open for further clicks, while
  // choosing a shape closes it.
  struct Case {
    const char* url;
    bool allowed;
    std::optional<std::string> forwarded;
    bool stays_open;
  } cases[] = {
      {"vocalith://localhost/menu.html", true, std::nullopt, true},
      {"vocalith://localhost/__action/text-bigger", false, "text-bigger", true},
      {"vocalith://localhost/__action/theme", false, "theme", true},
      {"vocalith://localhost/__action/a.b", false, std::nullopt, true},
      {"vocalith://localhost/__action/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, std::nullopt, true},  // 33
      {"http://127.0.0.1:18787/__action/close", false, std::nullopt, true},
      {"vocalith://localhost/elsewhere.html", false, std::nullopt, true},
      {"vocalith://localhost/__action/shape-tira", false, "shape-tira", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Emptied so that a forward left by an earlier case is not taken for this one.
    window("overlay").scripts.clear();
    EXPECT_EQ(on_overlay_menu_navigation(c.url), c.allowed);
    loop.run_pending();
    auto forwarded = last_script_starting(window("overlay"), menu_event);
    EXPECT_EQ(forwarded, c.forwarded ? event_script("overlay-menu", nlohmann::json(*c.forwarded).dump()) : "");
    EXPECT_EQ(window("overlay-menu").visible, c.stays_open);
  }
  EXPECT_TRUE(has_script(window("overlay-menu"), "window.hideMenu && window.hideMenu()"));

  // Escape: closes without forwarding, and the overlay gets the focus back.
  call_and_wait("overlay_menu", args, "overlay");
  // Opening the menu may change the overlay's count, so the base is read only after that.
  const int overlay_focus = window("overlay").focus_count;
  window("overlay").scripts.clear();
  EXPECT_FALSE(on_overlay_menu_navigation("vocalith://localhost/__action/__close"));
  loop.run_pending();
  EXPECT_FALSE(window("overlay-menu").visible);
  EXPECT_EQ(last_script_starting(window("overlay"), menu_event), "");
  EXPECT_EQ(window("overlay").focus_count, overlay_focus + 1);
}

TEST_F(OverlayFixture, AMenuClosedByLosingTheFocusIsNotReopenedByTheSameClick) {
  open_overlay();
  window("overlay-menu").options.on_load_finished(true);
  const nlohmann::json args = {{"state", nlohmann::json::object()}, {"x", 100}, {"y", 40}, {"top", 10}};
  call_and_wait("overlay_menu", args, "overlay");
  ASSERT_TRUE(window("overlay-menu").visible);
  windows.report("overlay-menu", WindowEvent::FocusLost);
  EXPECT_FALSE(window("overlay-menu").visible);
  // A click on the menu's button first takes the focus from the menu and then asks for it again.
  // This call stands for that second half: it succeeds but leaves the menu closed.
  auto answer = call_and_wait("overlay_menu", args, "overlay");
  EXPECT_TRUE(test::is_null_success(answer->result));
  EXPECT_FALSE(window("overlay-menu").visible);
  // The close time is used once: the next call opens it.
  call_and_wait("overlay_menu", args, "overlay");
  EXPECT_TRUE(window("overlay-menu").visible);
  // A hidden menu losing the focus stores nothing.
  windows.hide("overlay-menu");
  // The menu was already hidden, so this loss of focus did not close it and must not make the next
  // call skip its opening.
  windows.report("overlay-menu", WindowEvent::FocusLost);
  call_and_wait("overlay_menu", args, "overlay");
  EXPECT_TRUE(window("overlay-menu").visible);
}

}  // namespace
}  // namespace vh
