#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

#include "unit/app/startup_fixture.hpp"
#include "app/splash_window.hpp"
#include "core/url.hpp"
#include "support/wait.hpp"

namespace vh::test {
namespace {

// What the sequence did with windows, without the taskbar hints that a failure dialog brings.
std::vector<std::string> window_steps(const std::vector<std::string>& log) {
  std::vector<std::string> steps;
  for (const auto& line : log)
    if (line.starts_with("prepare ") || line.starts_with("create ") || line.starts_with("discard "))
      steps.push_back(line);
  return steps;
}

TEST_F(StartupTest, PreparesTheMainWindowBeforeTheServiceStartsAndCreatesThatOne) {
  // Asked for at the spawn, before the service exists: the window must be
  // prepared by then, with the main thread free to build it.
  bool prepared_at_spawn = false;
  BackendHooks hooks;
  hooks.telemetry_settings = [&] {
    prepared_at_spawn = test::wait_until([&] {
      std::lock_guard lock(windows_.mutex);
      return windows_.prepared.count("main") > 0;
    });
    return ServiceTelemetrySettings{};
  };
  run_startup(hooks);

  EXPECT_TRUE(prepared_at_spawn);
  EXPECT_EQ(window_steps(window_log()), (std::vector<std::string>{"prepare main", "create prepared main"}));
  EXPECT_TRUE(windows_.prepared.empty());
  ASSERT_TRUE(windows_.windows.count("main"));
  const auto& window = windows_.windows.at("main");
  EXPECT_EQ(window.url, "http://127.0.0.1:" + std::to_string(shell_.service_port) + "/");
  EXPECT_EQ(window.options.width, 1400);
  EXPECT_EQ(window.options.height, 880);
  EXPECT_FALSE(window.visible);  // shown only once the page says it is ready
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_NE(registry().get<Runtime>().service_pid.load(), 0);
}

// The main window's page must not load beside the splash's: with the service
// ready first, the window is built only once the splash has loaded.
TEST_F(StartupTest, BuildsTheMainWindowOnlyOnceTheSplashHasLoaded) {
  auto splash = std::make_shared<SplashLoad>();
  registry().manage(splash);
  std::atomic<bool> done{false};
  std::thread sequence([&] {
    start_backend_and_main_window({});
    done = true;
  });
  EXPECT_TRUE(run_main_until([&] { return registry().get<Runtime>().service_pid.load() != 0; }));
  EXPECT_EQ(window_steps(window_log()), std::vector<std::string>{});
  splash->end();
  EXPECT_TRUE(run_main_until([&] { return done.load(); }));
  sequence.join();
  loop_.run_pending();
  EXPECT_EQ(window_steps(window_log()), (std::vector<std::string>{"prepare main", "create prepared main"}));
  EXPECT_TRUE(windows_.prepared.empty());
}

// A splash that never loads holds the main window back only up to the limit,
// and a load that ends after the window exists builds nothing more.
TEST_F(StartupTest, ASplashThatNeverLoadsHoldsTheMainWindowBackOnlyUpToTheLimit) {
  auto splash = std::make_shared<SplashLoad>();
  registry().manage(splash);
  run_startup();
  EXPECT_EQ(window_steps(window_log()), std::vector<std::string>{"create main"});
  splash->end();
  loop_.run_pending();
  EXPECT_EQ(window_steps(window_log()), std::vector<std::string>{"create main"});
  EXPECT_TRUE(windows_.prepared.empty());
  EXPECT_TRUE(dialogs_.shown.empty());
}

struct FailureCase {
  const char* name;
  std::function<void(StartupTest&)> arrange;
  const char* message;  // a part of the failure's text, which tells the paths apart
};

class StartupFailureTest : public StartupTest, public ::testing::WithParamInterface<FailureCase> {};

// Every start-up that ends without its main window leaves no prepared window behind.
TEST_P(StartupFailureTest, DropsThePreparedWindow) {
  GetParam().arrange(*this);
  run_startup();

  EXPECT_EQ(window_steps(window_log()), (std::vector<std::string>{"prepare main", "discard main"}));
  EXPECT_TRUE(windows_.prepared.empty());
  EXPECT_FALSE(windows_.windows.count("main"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_NE(dialogs_.shown[0].text.find(GetParam().message), std::string::npos) << dialogs_.shown[0].text;
}

int listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  return fd;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StartupFailureTest,
    ::testing::Values(
        FailureCase{"PortsTaken", [](StartupTest& test) { test.taken_ = UniqueFd(listen_on(test.shell().service_port)); },
                    "Another application is using the Vocalith ports"},
        FailureCase{"PythonMissing", [](StartupTest& test) { test.shell().python = test.shell().backend_dir / "no-python"; },
                    "The virtualenv at .venv was not found"},
        FailureCase{"ServiceEndsBeforeReady", [](StartupTest& test) { test.steer({{"exit_at_start", 3}}); },
                    "The local service did not start"},
        FailureCase{"WindowCannotBeBuilt", [](StartupTest& test) { test.windows_.fail_create = "no display"; },
                    "no display"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vh::test
