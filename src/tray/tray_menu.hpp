#pragma once
// The tray's menu as a pure function of what it shows, the status answer it
// is built from, and the test that decides whether a new menu is needed.
#include <cstdint>
#include <optional>
#include <vector>

#include "backend/local_http.hpp"
#include "platform/tray.hpp"

namespace vh {

// The service's meeting state as the tray last read it.
enum class TrayStatus : std::uint8_t {
  InMeetingSinceUnknown = 0,
  InMeetingSince = 1,
  NoSession = 2,
};

struct TraySession {
  TrayStatus status = TrayStatus::NoSession;
  std::uint64_t started_at = 0;  // seconds since the epoch; only with InMeetingSince
  bool operator==(const TraySession&) const = default;
};

// What a menu shows (and so what the last one was built from).
struct TrayBuilt {
  static constexpr std::uint8_t kNoMinutes = 0, kMinutes = 1, kNeverBuilt = 2;
  std::uint8_t minutes_state = kNeverBuilt;
  std::uint64_t minutes = 0;
  bool had_session = false;
  bool overlay_open = false;
  bool starting = false;
  bool launch_at_login = false;
  bool english = false;
};

// A failed request, a status other than 200, or `active` missing, not a
// boolean or false: no session. `active` true: since `started_at` when that is
// a non-negative integer, else since an unknown time.
TraySession read_tray_status(const std::optional<ServiceResponse>& response);

// Whole minutes from the start to now; 0 when the start lies ahead or the
// clock reads before the epoch (no `now`).
std::uint64_t meeting_minutes(std::uint64_t started_at, std::optional<std::uint64_t> now);

// True when a menu built from `next` would show exactly what `last` shows.
bool tray_shows_the_same(const TrayBuilt& last, const TrayBuilt& next);

// The entries top to bottom, in the language of `shown.english`.
std::vector<platform::TrayMenuEntry> tray_menu_entries(const TrayBuilt& shown);

}  // namespace vh
