/*
 * Drives commands through a real CommandDispatcher while windows and main loop are fakes, so a
 * test decides when main-thread work happens. A call builds a CommandCall whose callback fills a
 * shared Answer; waiting then pumps the loop on the test's thread until that Answer is done. The
 * Shell and the platform services are process-wide, so the constructor sets them and the
 * destructor puts neutral values back for the next test. Pools have to stop before the dispatcher
 * and the fakes they use are gone.
 */
#pragma once
// A shell with a main and an overlay window on the service's pages, the fake
// main loop, and a dispatcher whose service-running flag the test controls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "commands/dispatcher.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/services.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vh::test {

inline const std::string kMainUrl = "http://127.0.0.1:18787/live";
inline const std::string kOverlayUrl = "http://127.0.0.1:18787/overlay.html";

// The registry's Shell, placed once for the whole test program.
inline Shell& test_shell() {
  // The static initialiser runs once, so later fixtures reuse the same Shell and emplace is not
  // repeated; state changed by one test stays until something resets it.
  static Shell& shell = [] () -> Shell& {
    registry().emplace<Shell>();
    return require_shell_state();
  }();
  return shell;
}

// The result is a plain field, so it may be read from another thread after done is seen true; the
// callback stores done last for that reason.
struct Answer {
  std::atomic<bool> done{false};
  std::atomic<int> times{0};
  std::atomic<bool> on_main{false};
  CommandResult result;
};

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() {
    platform::set_services({&windows, nullptr});
    // An empty list keeps the host machine's language preferences from deciding any text.
    set_preferred_languages_source([] { return std::vector<std::string>{}; });
    shell.data_dir = data.path() / "data";
    shell.service_port = kServicePort;
    shell.set_ui_language("en");
    open("main", kMainUrl);
    open("overlay", kOverlayUrl);
    runtime = std::make_unique<CommandRuntime>(2, 2);
    dispatcher = std::make_unique<CommandDispatcher>(*runtime, [this] {
      running_checks.fetch_add(1);
      return service_running.load();
    });
  }
  ~CommandFixture() override {
    runtime.reset();  // stops the pools before what their work refers to goes away
    dispatcher.reset();
    platform::set_services({});
    set_preferred_languages_source(nullptr);
    shell.set_ui_language("system");
  }

  void open(const std::string& label, const std::string& url) {
    platform::WindowSpec command_spec;
    command_spec.label = label;
    command_spec.url = url;
    ASSERT_FALSE(windows.create(command_spec)) << label;
  }

  std::shared_ptr<Answer> call(const std::string& command, nlohmann::json payload = nullptr,
                               const std::string& label = "main") {
    auto answer = std::make_shared<Answer>();
    // The callback shares ownership of the answer, so a late reply still has somewhere to write
    // after the caller has let go.
    CommandCall c{command, std::move(payload), label, [this, answer](const CommandResult& r) {
                    answer->result = r;
                    answer->on_main = loop.is_main_thread();
                    answer->times.fetch_add(1);
                    answer->done = true;
                  }};
    last_accepted = dispatcher->invoke_handler(std::move(c));
    return answer;
  }

  // Runs the main thread's queue until the answer has come (tasks answer there).
  bool wait(const std::shared_ptr<Answer>& answer) {
    if (!test::wait_until([&] { return answer->done.load(); }, [&] { loop.run_pending(); })) return false;
    // One more drain after the first answer lets a queued duplicate arrive, so that checks of
    // times can catch it.
    loop.run_pending();
    return true;
  }

  std::shared_ptr<Answer> call_and_wait(const std::string& command, nlohmann::json payload = nullptr,
                                        const std::string& label = "main") {
    auto answer = call(command, std::move(payload), label);
    EXPECT_TRUE(last_accepted) << command;
    EXPECT_TRUE(wait(answer)) << command;
    return answer;
  }

  // Members are destroyed in reverse order, so the loop, windows and temporary directory outlive
  // the runtime and dispatcher declared below them.
  FakeMainLoop loop;
  FakeWindows windows;
  TempDir data;
  Shell& shell = test_shell();
  std::atomic<bool> service_running{true};
  std::atomic<int> running_checks{0};
  std::unique_ptr<CommandRuntime> runtime;
  std::unique_ptr<CommandDispatcher> dispatcher;
  bool last_accepted = false;
};

inline bool is_null_success(const CommandResult& r) { return r.ok && r.value.is_null(); }

}  // namespace vh::test
