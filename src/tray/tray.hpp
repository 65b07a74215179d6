#pragma once
// The tray: its shared record, the status poll, the menu rebuild, the menu's
// actions and the meeting actions. What it needs from the rest of the program
// comes in as callbacks, so the logic runs the same under tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/local_http.hpp"
#include "platform/tray.hpp"
#include "telemetry/event_properties.hpp"
#include "tray/tray_menu.hpp"

namespace vh {

struct TrayHooks {
  // A request to the local service; none when it failed.
  std::function<std::optional<ServiceResponse>(std::string_view method, std::string_view path,
                                               const std::optional<nlohmann::json>& body, std::chrono::seconds limit)>
      request;
  // The overlay: creation starts unless it exists; closing when it exists.
  std::function<void()> open_overlay;
  std::function<void()> close_overlay;
  std::function<void()> toggle_overlay;
  std::function<void()> show_main_window;
  // Sends an event with a JSON payload to the main window's page.
  std::function<void(std::string_view event, std::string_view payload_json)> emit_to_main;
  std::function<void(std::string_view name, const EventProperties& properties)> record_event;
  // Launch at login: whether it is on (an error reads as off), and turning it on or off (the error text).
  std::function<bool()> launch_at_login;
  std::function<std::optional<std::string>(bool on)> set_launch_at_login;
  // The interface language chosen now.
  std::function<bool()> english;
  // The system clock in whole seconds since the epoch; none before the epoch.
  std::function<std::optional<std::uint64_t>()> now_seconds;
  std::function<void()> quit;
  // Runs the work on a short-lived thread of its own.
  std::function<void(std::function<void()>)> start_thread;
  std::chrono::milliseconds poll_interval{2000};
};

// The tray's shared state (registered by setup).
struct Tray {
  explicit Tray(TrayHooks tray_hooks) : hooks(std::move(tray_hooks)) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  std::mutex session_mutex;
  TraySession session;
  // Held through a whole rebuild, so rebuilds never overlap.
  std::mutex built_mutex;
  TrayBuilt built;
  std::atomic<bool> overlay_open{false};
  std::atomic<bool> starting{false};
  std::atomic<bool> rebuild_forced{false};

  const TrayHooks hooks;
  // The icon once it was built; none when building failed.
  std::atomic<platform::Tray*> icon{nullptr};
  std::jthread poll;
};

inline constexpr const char* kTrayId = "tray";
inline constexpr const char* kTrayTooltip = "Vocalith";
inline constexpr std::chrono::seconds kTrayStatusLimit{1};
inline constexpr std::chrono::seconds kTrayActionLimit{20};

// The two images, 42 x 36.
platform::TrayImage tray_no_session_image();
platform::TrayImage tray_in_meeting_image();

// Builds the icon (no menu yet) on the main thread. Answers the error text.
std::optional<std::string> build_tray_icon(const std::shared_ptr<Tray>& tray, platform::Tray& icon);

// One status request, then a rebuild.
void poll_service_status(Tray& tray);
// Rebuilds the menu when what it shows changed (or a rebuild was forced).
// Never on the main thread while it runs the main loop: the native work waits for it.
void rebuild_tray_menu(Tray& tray);
// One rebuild on a short-lived thread.
void start_tray_rebuild(const std::shared_ptr<Tray>& tray);
// The poll thread: a rebuild, then a status poll every interval until stopped.
void start_tray_poll(const std::shared_ptr<Tray>& tray);
void stop_tray_poll(Tray& tray);

// The overlay announced that it opened or closed.
void on_tray_overlay_state(const std::shared_ptr<Tray>& tray, bool open);
// The menu's handler, by the chosen item's id (on the main thread).
void on_tray_menu_event(const std::shared_ptr<Tray>& tray, const std::string& id);

// The meeting actions, each the body of a thread of its own.
void tray_start_meeting(Tray& tray);
void tray_finish_meeting(Tray& tray);

// The start request's body, and whether its answer counts as started.
nlohmann::json tray_start_body();
bool tray_start_succeeded(const std::optional<ServiceResponse>& response);

}  // namespace vh
