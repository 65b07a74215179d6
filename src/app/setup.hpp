#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "telemetry/http_client.hpp"

namespace vh {

struct AppContext;
struct Tray;
namespace platform {
class Autostart;
}

// What setup reads from outside: the folders as the platform resolves them
// and the process arguments.
struct SetupInputs {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> user_data_dir;
  std::vector<std::string> args;
  // Launch at login; absent when it cannot be had.
  const platform::Autostart* autostart = nullptr;
  // Where telemetry deliveries run.
  asio::any_io_executor telemetry_executor;
  // The last step: starts the start-up thread.
  std::function<void()> start_startup_thread;
  // Starts the tray's status thread once its icon is built.
  std::function<void(const std::shared_ptr<Tray>&)> start_tray_status_thread;
  // Telemetry's authorities to trust in place of the system's; tests only.
  HttpClientSettings telemetry_http = {};
};

// Runs once on the main thread when the event loop is ready. Answers the error
// that ends the program, or nothing.
std::optional<std::string> setup_app(AppContext& context, const SetupInputs& inputs);

// setup_app, where a failure is written to standard error, reported as a crash
// would be (when the crash hook is in place by then), and ends the event loop with 1.
void run_setup(AppContext& context, const SetupInputs& inputs);

// True when some argument is exactly "--autostart".
bool has_autostart_argument(const std::vector<std::string>& args);

}  // namespace vh
