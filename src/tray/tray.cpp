/*
 * Keeps the tray menu in step with the meeting, the overlay and the login setting, and carries out
 * the menu's actions through hooks. The poll thread asks the service for its status, stores the
 * answer under session_mutex and calls rebuild_tray_menu, which compares a fresh snapshot with the
 * last menu and turns to the main thread only when they differ or a rebuild was forced. Rebuilds
 * do nothing until build_tray_icon has succeeded. Menu choices arrive on the main thread, so
 * service requests and rebuilds are handed to other threads.
 */
#include "tray/tray.hpp"

#include <condition_variable>

#include "platform/main_loop.hpp"

namespace vh {

extern const std::uint8_t kTrayNoSessionRgba[];
extern const std::uint8_t kTrayInMeetingRgba[];

namespace {

constexpr int kImageWidth = 42;
constexpr int kImageHeight = 36;
// Four bytes per pixel: 42 x 36 x 4 = 6048. The arrays are declared without a size, so their
// definitions must hold at least this many bytes.
constexpr std::size_t kImageBytes = kImageWidth * kImageHeight * 4;

}  // namespace

platform::TrayImage tray_no_session_image() {
  return {"no-session", kImageWidth, kImageHeight, {kTrayNoSessionRgba, kImageBytes}};
}

platform::TrayImage tray_in_meeting_image() {
  return {"in-meeting", kImageWidth, kImageHeight, {kTrayInMeetingRgba, kImageBytes}};
}

Tray::~Tray() {
  // The poll refers to this record: it ends first.
  poll.request_stop();
  if (poll.joinable()) poll.join();
}

std::optional<std::string> build_tray_icon(const std::shared_ptr<Tray>& tray, platform::Tray& icon) {
  platform::TraySpec item;
  item.id = kTrayId;
  item.tooltip = kTrayTooltip;
  item.image = tray_no_session_image();
  item.template_image = true;
  // The icon lives as long as the program; a weak handle keeps tests from tying the two together.
  item.on_menu_event = [weak = std::weak_ptr<Tray>(tray)](const std::string& id) {
    if (auto held = weak.lock()) on_tray_menu_event(held, id);
  };
  if (auto error = icon.create(item)) return error;
  // Published only after creation succeeded; until then rebuild_tray_menu returns at once. The
  // pointer is not owned, so the icon must outlive its use by rebuilds.
  tray->icon.store(&icon);
  return std::nullopt;
}

void poll_service_status(Tray& tray) {
  std::optional<ServiceResponse> response;
  if (tray.hooks.request) response = tray.hooks.request("GET", "/api/status", std::nullopt, kTrayStatusLimit);
  TraySession session = read_tray_status(response);
  {
    // The request has finished by now, so a slow service does not keep a rebuild waiting for this
    // lock.
    std::lock_guard lock(tray.session_mutex);
    tray.session = session;
  }
  rebuild_tray_menu(tray);
}

void rebuild_tray_menu(Tray& tray) {
  platform::Tray* icon = tray.icon.load();
  if (!icon) return;
  // Taken before session_mutex. poll_service_status releases session_mutex before it calls here,
  // which keeps the two from being taken in opposite orders.
  std::lock_guard built_lock(tray.built_mutex);
  TraySession session;
  {
    std::lock_guard lock(tray.session_mutex);
    session = tray.session;
  }

  TrayBuilt next;
  next.had_session = session.status != TrayStatus::NoSession;
  if (session.status == TrayStatus::InMeetingSince) {
    next.minutes_state = TrayBuilt::kMinutes;
    next.minutes = meeting_minutes(session.started_at, tray.hooks.now_seconds ? tray.hooks.now_seconds() : std::nullopt);
  } else {
    // Also covers a meeting whose start is unknown: had_session is true, but the menu shows no
    // minute count.
    next.minutes_state = TrayBuilt::kNoMinutes;
  }
  next.overlay_open = tray.overlay_open.load();
  next.starting = tray.starting.load();
  next.launch_at_login = tray.hooks.launch_at_login && tray.hooks.launch_at_login();
  next.english = !tray.hooks.english || tray.hooks.english();

  // Reading and clearing in one step leaves a request that arrives after this point set for the
  // next rebuild.
  const bool forced = tray.rebuild_forced.exchange(false);
  if (!forced && tray_shows_the_same(tray.built, next)) return;

  auto entries = tray_menu_entries(next);
  // The image changes only when a meeting starts or ends (and on the first build).
  const bool set_image = tray.built.minutes_state == TrayBuilt::kNeverBuilt || tray.built.had_session != next.had_session;
  // The entries can be captured by reference because this call waits for the work to finish.
  // built_mutex stays held meanwhile, so the main thread must not wait for a rebuild.
  auto built = platform::run_on_main_sync([icon, &entries, set_image, had_session = next.had_session] {
    if (!icon->set_menu(entries)) return false;
    if (set_image) icon->set_image(had_session ? tray_in_meeting_image() : tray_no_session_image(), true);
    return true;
  });
  if (!built || !*built) return;  // the previous menu stays; the next trigger tries again
  tray.built = next;
}

// The thread's copy of the shared pointer keeps the record alive until the rebuild ends.
void start_tray_rebuild(const std::shared_ptr<Tray>& tray) {
  tray->hooks.start_thread([tray] { rebuild_tray_menu(*tray); });
}

void start_tray_poll(const std::shared_ptr<Tray>& tray) {
  // The thread refers to the record without owning it: the record's end stops it.
  Tray* record = tray.get();
  record->poll = std::jthread([record](std::stop_token stop) {
    // Shows a menu from the initial state at once, instead of after the first interval and
    // request.
    rebuild_tray_menu(*record);
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex);
        // The predicate is always false, so the wait ends only when the interval has passed or a
        // stop is requested. Nothing notifies it, which is why the mutex and condition can be
        // local.
        wake.wait_for(lock, stop, record->hooks.poll_interval, [] { return false; });
      }
      if (stop.stop_requested()) break;
      poll_service_status(*record);
    }
  });
}

// Only asks: a poll already under way finishes, and the destructor does the joining.
void stop_tray_poll(Tray& tray) { tray.poll.request_stop(); }

void on_tray_overlay_state(const std::shared_ptr<Tray>& tray, bool open) {
  // Stored before the thread starts, so that its rebuild sees the new state.
  tray->overlay_open.store(open);
  start_tray_rebuild(tray);
}

void on_tray_menu_event(const std::shared_ptr<Tray>& tray, const std::string& id) {
  const TrayHooks& hooks = tray->hooks;
  if (id == "tray-start") {
    // A second choice while a start is under way is dropped, so only one start request is sent.
    // tray_start_meeting clears the flag once it has the answer.
    if (tray->starting.exchange(true)) return;
    hooks.start_thread([tray] { tray_start_meeting(*tray); });
  } else if (id == "tray-stop") {
    hooks.start_thread([tray] { tray_finish_meeting(*tray); });
  } else if (id == "tray-overlay") {
    if (hooks.toggle_overlay) hooks.toggle_overlay();
    if (hooks.record_event) hooks.record_event("tray_action", {{"action", "overlay"}});
  } else if (id == "tray-open") {
    if (hooks.show_main_window) hooks.show_main_window();
    if (hooks.record_event) hooks.record_event("tray_action", {{"action", "open"}});
  } else if (id == "tray-autostart") {
    const bool turn_on = !(hooks.launch_at_login && hooks.launch_at_login());
    // Stands when there is no hook to set it, so no event is recorded for a change that did not
    // happen.
    std::optional<std::string> error = "launch at login is not available";
    if (hooks.set_launch_at_login) error = hooks.set_launch_at_login(turn_on);
    if (!error && hooks.record_event)
      hooks.record_event("tray_action", {{"action", turn_on ? "autostart_on" : "autostart_off"}});
    // Either way the mark must show the facility's actual state again.
    tray->rebuild_forced.store(true);
    start_tray_rebuild(tray);
  } else if (id == "tray-quit") {
    if (hooks.quit) hooks.quit();
  }
}

// The nested braces become objects: {"metadata":{"translationEnabled":true}}.
nlohmann::json tray_start_body() { return {{"metadata", {{"translationEnabled", true}}}}; }

bool tray_start_succeeded(const std::optional<ServiceResponse>& response) {
  if (!response) return false;
  if (response->status == 201) return true;
  // A 409 counts as started only with the exact error text below, since a meeting is then already
  // running and the overlay is the right place to go. A changed wording in the service would turn
  // this case into a failure.
  if (response->status != 409 || !response->body.is_object()) return false;
  auto error = response->body.find("error");
  return error != response->body.end() && error->is_string() &&
         error->get_ref<const std::string&>() == "a session is already active";
}

void tray_start_meeting(Tray& tray) {
  const TrayHooks& hooks = tray.hooks;
  rebuild_tray_menu(tray);  // shows "Starting…", disabled
  std::optional<ServiceResponse> response;
  if (hooks.request) response = hooks.request("POST", "/api/sessions", tray_start_body(), kTrayActionLimit);
  const bool started = tray_start_succeeded(response);
  // Cleared before the closing poll, whose rebuild would otherwise keep the start entry disabled
  // after a failed start.
  tray.starting.store(false);
  if (started) {
    if (hooks.open_overlay) hooks.open_overlay();
  } else {
    if (hooks.show_main_window) hooks.show_main_window();
    // The payload is JSON, so the route carries its own quotes.
    if (hooks.emit_to_main) hooks.emit_to_main("ui-navigate", "\"/live/prep\"");
  }
  if (hooks.record_event)
    hooks.record_event("tray_action", {{"action", "start"}, {"outcome", started ? "overlay" : "prep"}});
  // Shows the outcome now rather than at the next interval.
  poll_service_status(tray);
}

void tray_finish_meeting(Tray& tray) {
  const TrayHooks& hooks = tray.hooks;
  // The answer is not examined: the overlay closes whatever it says.
  if (hooks.request) (void)hooks.request("POST", "/api/sessions/current/stop", std::nullopt, kTrayActionLimit);
  if (hooks.close_overlay) hooks.close_overlay();
  if (hooks.record_event) hooks.record_event("tray_action", {{"action", "stop"}});
  poll_service_status(tray);
}

}  // namespace vh
