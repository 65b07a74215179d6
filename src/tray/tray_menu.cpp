/*
 * Turns the service's status answer into a session state, and a snapshot of what to show into menu
 * entries in Spanish or English. The caller builds the snapshot from that state, asks
 * tray_shows_the_same whether it differs from the last one, and only then needs new entries.
 * Nothing is kept between calls. The ids of the entries a user can choose are matched as text by
 * on_tray_menu_event, so both sides must change together.
 */
#include "tray/tray_menu.hpp"

#include <string>

#include "core/localized_text.hpp"

namespace vh {
namespace {

using Entry = platform::TrayMenuEntry;
using Kind = platform::TrayMenuEntry::Kind;

// In each pair the Spanish text comes first, then the English.
constexpr LocalizedText kStart{"Comenzar la reunión", "Start meeting"};
constexpr LocalizedText kStarting{"Comenzando\u2026", "Starting\u2026"};
constexpr LocalizedText kInMeeting{"En reunión", "In a meeting"};
constexpr LocalizedText kFinish{"Finalizar y guardar", "Finish and save"};
constexpr LocalizedText kShowOverlay{"Mostrar overlay", "Show overlay"};
constexpr LocalizedText kHideOverlay{"Ocultar overlay", "Hide overlay"};
constexpr LocalizedText kOpen{"Abrir Vocalith", "Open Vocalith"};
constexpr LocalizedText kOpenAtLogin{"Abrir al iniciar el equipo", "Open at login"};
constexpr LocalizedText kQuit{"Salir de Vocalith", "Quit Vocalith"};

Entry item(const char* id, std::string_view text, bool enabled = true) {
  // The values are positional and must follow the field order of TrayMenuEntry; the false is the
  // check mark, which only the login entry uses.
  return Entry{Kind::Item, id, std::string(text), enabled, false, {}};
}

Entry separator() { return Entry{Kind::Separator, {}, {}, true, false, {}}; }

}  // namespace

TraySession read_tray_status(const std::optional<ServiceResponse>& response) {
  if (!response || response->status != 200 || !response->body.is_object()) return {};
  const auto& body = response->body;
  auto active = body.find("active");
  if (active == body.end() || !active->is_boolean() || !active->get<bool>()) return {};
  auto started = body.find("started_at");
  // nlohmann keeps non-negative integers as unsigned and negative ones as
  // signed; fractions are floats. Only the first is a usable start time.
  if (started != body.end() && started->is_number_unsigned())
    return {TrayStatus::InMeetingSince, started->get<std::uint64_t>()};
  // A value built in code from a signed integer keeps the signed type even when it is not
  // negative, so it needs this second test.
  if (started != body.end() && started->is_number_integer() && started->get<std::int64_t>() >= 0)
    return {TrayStatus::InMeetingSince, static_cast<std::uint64_t>(started->get<std::int64_t>())};
  // The meeting is still reported when its start is missing, negative, a fraction or not a number;
  // only the minute count is lost.
  return {TrayStatus::InMeetingSinceUnknown, 0};
}

std::uint64_t meeting_minutes(std::uint64_t started_at, std::optional<std::uint64_t> now) {
  // Compared first because the unsigned subtraction would wrap to a huge number. A start of 1000
  // and a now of 1179 give 179 / 60 = 2 minutes.
  if (!now || *now < started_at) return 0;
  return (*now - started_at) / 60;
}

bool tray_shows_the_same(const TrayBuilt& last, const TrayBuilt& next) {
  // The defaults of a new record describe no real menu, so the first one is built even if every
  // other field matches.
  if (last.minutes_state == TrayBuilt::kNeverBuilt) return false;
  if (last.had_session != next.had_session || last.overlay_open != next.overlay_open ||
      last.starting != next.starting || last.launch_at_login != next.launch_at_login || last.english != next.english)
    return false;
  if (last.minutes_state != next.minutes_state) return false;
  // The states are equal here, and the number matters only when it is shown. A meeting with a
  // known start thus gets a new menu when the minute changes, not at every poll.
  return last.minutes_state == TrayBuilt::kNoMinutes || last.minutes == next.minutes;
}

std::vector<platform::TrayMenuEntry> tray_menu_entries(const TrayBuilt& shown) {
  const UiLanguage language = shown.english ? UiLanguage::English : UiLanguage::Spanish;
  std::vector<Entry> entries;
  // starting matters only in this branch, as the menu of a running meeting has no start entry.
  // Both forms share one id, and the disabled one shows that a start is under way.
  if (!shown.had_session) {
    entries.push_back(shown.starting ? item("tray-start", kStarting.in(language), false)
                                     : item("tray-start", kStart.in(language)));
  } else {
    std::string status(kInMeeting.in(language));
    // Gives, for example, "In a meeting · 12 min"; with an unknown start the text stays without a
    // number.
    if (shown.minutes_state == TrayBuilt::kMinutes) status += " \u00b7 " + std::to_string(shown.minutes) + " min";
    entries.push_back(item("tray-status", status, false));
    entries.push_back(item("tray-stop", kFinish.in(language)));
    entries.push_back(item("tray-overlay", (shown.overlay_open ? kHideOverlay : kShowOverlay).in(language)));
  }
  entries.push_back(separator());
  entries.push_back(item("tray-open", kOpen.in(language)));
  entries.push_back(separator());
  entries.push_back(Entry{Kind::Check, "tray-autostart", std::string(kOpenAtLogin.in(language)), true,
                          shown.launch_at_login, {}});
  entries.push_back(separator());
  Entry quit = item("tray-quit", kQuit.in(language));
  quit.accelerator = "CmdOrCtrl+Q";
  entries.push_back(quit);
  return entries;
}

}  // namespace vh
