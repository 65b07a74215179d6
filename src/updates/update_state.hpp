#pragma once
// The Updates state: what the interface sees of the updater, the verified
// update waiting to be installed, and whether checks run at all. Its two locks
// are never held together.
#include <asio/thread_pool.hpp>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/semver.hpp"
#include "telemetry/event_properties.hpp"
#include "updates/update_unpack.hpp"

namespace vh {

struct UpdateState {
  std::string version;  // the running version; never changes
  std::string state = "idle";
  std::optional<std::string> next;
  std::uint8_t progress = 0;
  std::optional<nlohmann::json> notes;
};

// {"version","state","next","progress","notes"} in that order, compact; the
// notes object with its keys in byte order.
std::string write_update_state(const UpdateState& state);
inline UpdateState clone_update_state(const UpdateState& state) { return state; }

// A file as the kernel knows it, whatever path leads to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A downloaded, verified package and what the feed said of it.
struct PreparedUpdate {
  SemVer version;
  std::string url;
  std::string signature;
  std::string package;  // the gzip-compressed tar, held once from download to install
};

// Everything the updater takes from the rest of the program, fixed at setup.
// The shell fills the hooks with the real services; tests with their own.
struct UpdaterEnvironment {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the whole minisign public-key file
  SemVer current_version;
  bool allow_downgrades = false;
  bool staging = false;
  std::string download_root;           // "https://host/.../" of the manual downloads
  std::filesystem::path bundle_dir;    // the installed Vocalith.app
  std::string executable_name = "Vocalith";
  // The file this process runs, read at setup. A bundle is replaced only when
  // its executable is that very file: a program started from anywhere else
  // (say /usr/local/bin) has no bundle of its own to replace.
  std::optional<FileIdentity> running_executable;
  std::filesystem::path running_program;  // its path, for a restart with nothing installed
  std::string ca_file;                 // authorities in place of the system's; tests only
  std::uint64_t max_package_bytes = 512ull << 20;
  UnpackLimits unpack_limits;
  std::chrono::seconds stall_limit{30};
  std::chrono::milliseconds first_check_delay{5000};
  std::chrono::milliseconds check_interval{21'600'000};

  std::function<std::optional<std::string>(const char* name)> env;        // the process environment
  std::function<void(const std::string& payload)> send_event;           // updates-state to the main window
  std::function<void(std::string_view name, const EventProperties& properties)> capture_event;
  std::function<void(std::string_view name, const EventProperties& properties)> report_error;
  std::function<bool()> ui_ready;
  std::function<void()> stop_service;
  std::function<void()> flush_telemetry;
  // Ends the event loop so that the exit path runs and the program relaunches;
  // called from the blocking pool, it does not come back in the shell.
  std::function<void()> restart;
  std::function<std::optional<std::string>(const std::string& url)> open_url;
};

class Updates {
 public:
  Updates(UpdaterEnvironment environment, std::string running_version);
  ~Updates();
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  const UpdaterEnvironment env;

  std::mutex state_mutex;
  UpdateState state;
  std::mutex prepared_mutex;
  std::optional<PreparedUpdate> prepared;
  std::atomic<bool> checks_started{false};
  // Set by the restart path once the update is installed (or failed to be):
  // the process runs the installed executable again after its exit path, or,
  // when nothing was installed, the program it already is.
  std::atomic<bool> relaunch_requested{false};
  std::atomic<bool> installed{false};
  // Held through each install. The exit path takes it last and closes the
  // installs: the process ends after it, never halfway through a swap.
  std::mutex install_mutex;
  bool installs_closed = false;  // under install_mutex

  UpdateState snapshot();
  std::optional<PreparedUpdate> take_prepared();

  // Check tasks run one at a time on a thread of their own, so that a slow
  // feed never holds a worker of the commands.
  void spawn_check(std::function<void()> task);
  void start_schedule(std::function<void(std::stop_token)> body);
  // Sleeps until the time passes or the schedule is stopped; false when stopped.
  bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

 private:
  asio::thread_pool check_pool_{1};
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_cv_;
  std::jthread schedule_;
};

// The one way the record changes: nothing after "ready", nothing for a repeat
// of the same state and percentage; a line on standard error and the event.
void set_update_state(Updates& updates, std::string_view name, std::optional<std::string> next,
                      std::uint8_t progress);
// The line and the event for a record already changed under the lock.
void announce_update_state(Updates& updates, const UpdateState& copy);

// An update step for analytics, and an error report for a failure outside "manual".
void report_update_step(Updates& updates, std::string_view stage, std::string_view reason);

}  // namespace vh
