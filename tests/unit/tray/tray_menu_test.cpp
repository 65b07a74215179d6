#include "tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "tray/tray.hpp"

namespace vh {
namespace {

using Kind = platform::TrayMenuEntry::Kind;

// One line per entry: "id|text|enabled" for items, "id|text|checked" for the
// check item with a leading "[x]" or "[ ]", "---" for separators, and the
// accelerator after a "^".
std::vector<std::string> describe(const std::vector<platform::TrayMenuEntry>& entries) {
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    if (e.kind == Kind::Separator) {
      lines.push_back("---");
      continue;
    }
    std::string line = e.kind == Kind::Check ? (e.checked ? "[x] " : "[ ] ") : "";
    line += e.id + "|" + e.text + (e.enabled ? "" : "|disabled");
    if (!e.accelerator.empty()) line += "^" + e.accelerator;
    lines.push_back(line);
  }
  return lines;
}

TrayBuilt shown(bool had_session, std::optional<std::uint64_t> minutes, bool english, bool starting = false,
                bool overlay_open = false, bool launch_at_login = false) {
  TrayBuilt b;
  b.had_session = had_session;
  b.minutes_state = minutes ? TrayBuilt::kMinutes : TrayBuilt::kNoMinutes;
  b.minutes = minutes.value_or(0);
  b.english = english;
  b.starting = starting;
  b.overlay_open = overlay_open;
  b.launch_at_login = launch_at_login;
  return b;
}

struct MenuCase {
  const char* name;
  TrayBuilt view;
  std::vector<std::string> head;  // the entries above the first separator
};

TEST(TrayMenu, EntriesForEachStateInBothLanguages) {
  const std::vector<std::string> tail_en = {"---", "tray-open|Open Vocalith", "---", "[ ] tray-autostart|Open at login",
                                            "---", "tray-quit|Quit Vocalith^CmdOrCtrl+Q"};
  const std::vector<std::string> tail_es = {"---", "tray-open|Abrir Vocalith", "---",
                                            "[ ] tray-autostart|Abrir al iniciar el equipo", "---",
                                            "tray-quit|Salir de Vocalith^CmdOrCtrl+Q"};
  const MenuCase cases[] = {
      {"idle en", shown(false, std::nullopt, true), {"tray-start|Start meeting"}},
      {"idle es", shown(false, std::nullopt, false), {"tray-start|Comenzar la reunión"}},
      {"starting en", shown(false, std::nullopt, true, true), {"tray-start|Starting\xE2\x80\xA6|disabled"}},
      {"starting es", shown(false, std::nullopt, false, true), {"tray-start|Comenzando\xE2\x80\xA6|disabled"}},
      {"12 min en",
       shown(true, 12, true),
       {"tray-status|In a meeting \xC2\xB7 12 min|disabled", "tray-stop|Finish and save", "tray-overlay|Show overlay"}},
      {"12 min es",
       shown(true, 12, false),
       {"tray-status|En reunión \xC2\xB7 12 min|disabled", "tray-stop|Finalizar y guardar",
        "tray-overlay|Mostrar overlay"}},
      {"no start time, overlay open en",
       shown(true, std::nullopt, true, false, true),
       {"tray-status|In a meeting|disabled", "tray-stop|Finish and save", "tray-overlay|Hide overlay"}},
      {"no start time, overlay open es",
       shown(true, std::nullopt, false, false, true),
       {"tray-status|En reunión|disabled", "tray-stop|Finalizar y guardar", "tray-overlay|Ocultar overlay"}},
      // A start under way does not show while the service reports a meeting.
      {"meeting while starting en",
       shown(true, 0, true, true),
       {"tray-status|In a meeting \xC2\xB7 0 min|disabled", "tray-stop|Finish and save", "tray-overlay|Show overlay"}},
  };
  for (const auto& c : cases) {
    auto expected = c.head;
    const auto& tail = c.view.english ? tail_en : tail_es;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(describe(tray_menu_entries(c.view)), expected) << c.name;
  }
}

TEST(TrayMenu, TheCheckMarkFollowsLaunchAtLogin) {
  auto on = describe(tray_menu_entries(shown(false, std::nullopt, true, false, false, true)));
  EXPECT_EQ(on[4], "[x] tray-autostart|Open at login");
}

struct StatusCase {
  const char* name;
  std::optional<ServiceResponse> response;
  TraySession expected;
};

ServiceResponse answer(std::uint16_t status, const char* body) {
  return {status, nlohmann::json::parse(body, nullptr, false)};
}

TEST(TrayStatus, ReadsTheServiceAnswer) {
  const TraySession none{};
  const StatusCase cases[] = {
      {"no answer", std::nullopt, none},
      {"500", answer(500, R"({"active":true,"started_at":5})"), none},
      {"201 is not 200", answer(201, R"({"active":true,"started_at":5})"), none},
      {"no active", answer(200, R"({"started_at":5})"), none},
      {"active as text", answer(200, R"({"active":"true","started_at":5})"), none},
      {"inactive", answer(200, R"({"active":false,"started_at":5})"), none},
      {"not an object", answer(200, R"([true])"), none},
      {"body not JSON", ServiceResponse{200, nullptr}, none},
      {"since", answer(200, R"({"active":true,"started_at":1700000000})"), {TrayStatus::InMeetingSince, 1700000000}},
      {"since the epoch", answer(200, R"({"active":true,"started_at":0})"), {TrayStatus::InMeetingSince, 0}},
      {"start as text", answer(200, R"({"active":true,"started_at":"1700000000"})"),
       {TrayStatus::InMeetingSinceUnknown, 0}},
      {"start as fraction", answer(200, R"({"active":true,"started_at":1700000000.5})"),
       {TrayStatus::InMeetingSinceUnknown, 0}},
      {"negative start", answer(200, R"({"active":true,"started_at":-60})"), {TrayStatus::InMeetingSinceUnknown, 0}},
      {"null start", answer(200, R"({"active":true,"started_at":null})"), {TrayStatus::InMeetingSinceUnknown, 0}},
      {"no start", answer(200, R"({"active":true})"), {TrayStatus::InMeetingSinceUnknown, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tray_status(c.response), c.expected) << c.name;
}

TEST(TrayStatus, WholeMinutesSinceTheStart) {
  EXPECT_EQ(meeting_minutes(1000, 1090), 1u);
  EXPECT_EQ(meeting_minutes(1000, 1059), 0u);
  EXPECT_EQ(meeting_minutes(1000, 1000 + 12 * 60 + 59), 12u);
  EXPECT_EQ(meeting_minutes(2000, 1000), 0u);          // a start in the future
  EXPECT_EQ(meeting_minutes(1000, std::nullopt), 0u);  // a clock before the epoch
}

TEST(TraySkip, OnlyWhatIsShownCounts) {
  const TrayBuilt base = shown(true, 4, true);
  TrayBuilt never;
  EXPECT_FALSE(tray_shows_the_same(never, base));
  EXPECT_TRUE(tray_shows_the_same(base, base));
  auto changed = [&](auto edit) {
    TrayBuilt next = base;
    edit(next);
    return !tray_shows_the_same(base, next);
  };
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.minutes = 5; }));
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.minutes_state = TrayBuilt::kNoMinutes; }));
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.had_session = false; }));
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.overlay_open = true; }));
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.starting = true; }));
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.launch_at_login = true; }));
  EXPECT_TRUE(changed([](TrayBuilt& b) { b.english = false; }));
  // Without minutes shown, the stored number means nothing.
  TrayBuilt a = shown(true, std::nullopt, true), b = a;
  b.minutes = 9;
  EXPECT_TRUE(tray_shows_the_same(a, b));
}

TEST(TrayImages, AreTheDrawnFiles) {
  const char* source = std::getenv("VH_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (auto [image, file] : {std::pair{tray_no_session_image(), "no-session.rgba"},
                             std::pair{tray_in_meeting_image(), "in-meeting.rgba"}}) {
    EXPECT_EQ(image.width, 42);
    EXPECT_EQ(image.height, 36);
    ASSERT_EQ(image.rgba.size(), 6048u);
    std::ifstream in(std::string(source) + "/web/tray/" + file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 6048u) << file;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.rgba.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << file;
  }
}

// Relative luminance of an sRGB colour, as contrast ratios reckon it.
double luminance(double r, double g, double b) {
  auto linear = [](double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The pixels of the image laid on a panel of one grey that stand out from it
// by a contrast ratio of at least 3 (what a small shape needs to be made out),
// in all and within the upper right corner where the meeting's dot goes.
struct StandingOut {
  int all = 0, corner = 0;
};
StandingOut standing_out(const platform::TrayImage& image, int panel) {
  const double background = luminance(panel, panel, panel);
  StandingOut count;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* p = &image.rgba[static_cast<std::size_t>(y * image.width + x) * 4];
      const double a = p[3] / 255.0;
      const double shown = luminance(p[0] * a + panel * (1 - a), p[1] * a + panel * (1 - a), p[2] * a + panel * (1 - a));
      const double ratio = (std::max(shown, background) + 0.05) / (std::min(shown, background) + 0.05);
      if (ratio < 3) continue;
      ++count.all;
      if (x >= 29 && y <= 13) ++count.corner;
    }
  }
  return count;
}

TEST(TrayImages, ReadOnDarkAndLightPanelsAndTellAMeetingApart) {
  // Panels range from black through greys to white; none tints the images.
  for (int panel : {0, 30, 60, 128, 200, 240, 255}) {
    SCOPED_TRACE("panel grey " + std::to_string(panel));
    const auto idle = standing_out(tray_no_session_image(), panel);
    const auto meeting = standing_out(tray_in_meeting_image(), panel);
    // The wave and its bar are made out on every panel...
    EXPECT_GE(idle.all, 150);
    EXPECT_GE(meeting.all, 150);
    // ...and only the meeting's image has its dot.
    EXPECT_EQ(idle.corner, 0);
    EXPECT_GE(meeting.corner, 25);
  }
}

}  // namespace
}  // namespace vh
