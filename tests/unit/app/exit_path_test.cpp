// Its own program: the exit path runs once per process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit.hpp"
#include "auth/oauth.hpp"
#include "backend/service_launch.hpp"
#include "core/registry.hpp"
#include "support/free_port.hpp"
#include "unit/backend/demo_service_fixture.hpp"
#include "updates/update_install.hpp"

namespace vh::test {
namespace {

namespace fs = std::filesystem;

bool connection_refused(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
}

// A bundle folder whose executable says which version it is.
void write_bundle(const fs::path& bundle, const std::string& marker) {
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/MacOS/Vocalith") << marker;
}

class ExitPath : public DemoServiceTest {
 protected:
  void SetUp() override {
    DemoServiceTest::SetUp();
    registry().clear();
  }
  void TearDown() override {
    if (auto runtime = registry().try_get<Runtime>())
      if (auto child = runtime->take_service_child()) kill_child_and_close(*child);
    registry().clear();
    DemoServiceTest::TearDown();
  }

  void note(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  std::vector<std::string> seen_;  // what the sign-in's page and the updater's hooks saw, in order
};

// Quitting while a sign-in waits for the browser, the service runs and an
// update is ready: the sign-in ends without a result, and the update goes in
// only once the service has had its interrupt and has ended.
TEST_F(ExitPath, CancelsTheSignInAndInstallsOnlyOnceTheServiceHasEnded) {
  const fs::path signals = dir_.path() / "signals.txt";
  control({{"record_signals", signals.string()}});
  auto runtime = std::make_shared<Runtime>();
  registry().manage(runtime);
  ASSERT_EQ(spawn_local_service(shell_, *runtime, telemetry_.hooks(), std::nullopt), std::nullopt);
  const pid_t service = runtime->service_pid.load();
  ASSERT_GT(service, 0);

  auto oauth = std::make_shared<OAuth>();
  registry().manage(oauth);
  const std::uint16_t port = free_port();
  oauth->callback_port = port;
  oauth->host.main_window_exists = [] { return true; };
  oauth->host.emit_callback = [this](const std::string& payload) { note("sign-in result " + payload); };
  oauth->host.provider_base = [] { return std::optional<std::string>("https://auth.example.com"); };
  oauth->host.open_in_browser = [](const std::string&) { return std::optional<std::string>(); };
  const nlohmann::json link = "https://auth.example.com/auth/v1/authorize?provider=google&redirect_to=" +
                              std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(port) +
                              "%2Fauth%2Fcallback%3Fnonce%3D0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(oauth_open(*oauth, &link).ok);
  {
    std::lock_guard lock(oauth->active_mutex);
    ASSERT_TRUE(oauth->active && oauth->active->socket);
  }

  const fs::path bundle = dir_.path() / "Applications/Vocalith.app";
  write_bundle(bundle, "old");
  write_bundle(dir_.path() / "package/Vocalith.app", "new");
  const fs::path package = dir_.path() / "package.tar.gz";
  ASSERT_EQ(std::system(("tar -C '" + (dir_.path() / "package").string() + "' -czf '" + package.string() +
                         "' Vocalith.app")
                            .c_str()),
            0);
  UpdaterEnvironment env;
  env.bundle_dir = bundle;
  env.running_executable = identity_of_file(bundle / "Contents/MacOS/Vocalith");
  // At the moment the install is reported, the service's side of the story.
  env.capture_event = [&, this](std::string_view name, const EventProperties& properties) {
    std::string line(name);
    for (const auto& [key, value] : properties) line += " " + key + "=" + value;
    const bool running = ::kill(service, 0) == 0;
    note(line + "; service signals [" + read_text(signals) + "], " + (running ? "running" : "ended"));
  };
  env.flush_telemetry = [this] { note("flush"); };
  auto updates = std::make_shared<Updates>(std::move(env), "0.3.3");
  updates->prepared = PreparedUpdate{*parse_semver("1.4.0"), "", "", read_text(package)};
  registry().manage(updates);

  run_exit_path();

  EXPECT_EQ(seen(), (std::vector<std::string>{"update_step stage=install reason=success; service signals [SIGINT\n], ended",
                                               "flush"}));
  EXPECT_EQ(read_text(bundle / "Contents/MacOS/Vocalith"), "new");
  EXPECT_TRUE(runtime->quitting.load());
  EXPECT_EQ(runtime->service_pid.load(), 0);
  // A browser that comes back with the code finds nobody listening, and the page gets nothing.
  EXPECT_TRUE(connection_refused(port));
  {
    std::lock_guard lock(oauth->active_mutex);
    EXPECT_FALSE(oauth->active);
  }
  EXPECT_FALSE(updates->take_prepared());
}

}  // namespace
}  // namespace vh::test
