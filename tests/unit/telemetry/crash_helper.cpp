// A small program that fails on purpose, for the crash-report tests.
// Arguments: mode ("fatal", "uncaught", "recovered" or "errors_off"), data folder, DSN, CA file.
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/failure_report.hpp"
#include "core/uuid.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/telemetry.hpp"

namespace {

[[noreturn]] void handler_installed_before() {
  std::fputs("previous handler ran\n", stderr);
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1], data_dir = argv[2], dsn = argv[3], ca_file = argv[4];
  std::set_terminate(handler_installed_before);

  if (mode == "errors_off")
    (void)vh::save_consent_file(std::filesystem::path(data_dir) / vh::kConsentFileName,
                                {true, false, vh::new_uuid_v4(), std::nullopt});

  asio::thread_pool pool(1);
  vh::TelemetrySetup setup;
  setup.backend_dir = data_dir;
  setup.data_dir = data_dir;
  setup.app_version = "1.0.0";
  setup.executor = pool.get_executor();
  setup.http.ca_file = ca_file;
  setup.env = [dsn](const std::string& name) -> std::optional<std::string> {
    if (name == vh::kSentryDsnVariable) return dsn;
    return std::nullopt;
  };
  auto telemetry = vh::create_telemetry(setup);
  vh::install_crash_report_hook(telemetry);

  if (mode == "recovered") {
    // Caught and survived: reported as a crash, and the program goes on to end normally.
    vh::report_failure("command oauth_cancel failed: boom");
    std::puts("went on");
    return 0;
  }
  if (mode == "uncaught") {
    std::thread([] { throw std::runtime_error("boom from a worker"); }).join();
  }
  std::printf("%d\n", __LINE__ + 2);
  std::fflush(stdout);
  vh::fatal("deliberate failure for the crash report");
}
