/*
 * Checks what happens to a command from its name to its answer, mostly with synchronous commands,
 * which answer inside the call and need no pumping of the loop. The order under test is name
 * lookup, early argument checks, the guard, then the handler. Handlers that count their runs show
 * whether the work was reached, and the fixture's count of service-running checks shows whether
 * the guard was.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "core/failure_report.hpp"

namespace vh {
namespace {

using test::is_null_success;

class Dispatcher : public test::CommandFixture {
 protected:
  // Installs a handler that counts its runs and answers `value`.
  std::shared_ptr<std::atomic<int>> count_runs(const std::string& command, nlohmann::json value = nullptr) {
    // The counter is shared between the handler and the test, so it stays valid whichever of them
    // is dropped first.
    auto runs = std::make_shared<std::atomic<int>>(0);
    EXPECT_TRUE(dispatcher->set_handler(command, [runs, value](const CommandRequest&) {
      runs->fetch_add(1);
      return CommandResult::success(value);
    }));
    return runs;
  }
};

TEST_F(Dispatcher, NamesThatOnlyResembleACommandRunNothing) {
  auto read = count_runs("auth_read");
  auto credential = count_runs("local_credential");
  for (const char* name : {"Auth_read", "auth_read ", " auth_read", "auth", "auth_rea", "Local_credential",
                           "local_credential ", "local", "local_credentials", ""}) {
    bool answered = false;
    // An unknown name is reported through the false return and the callback is not called, which
    // leaves it to the caller to tell the page.
    EXPECT_FALSE(dispatcher->invoke_handler({name, nullptr, "main", [&](const CommandResult&) { answered = true; }}))
        << name;
    EXPECT_FALSE(answered) << name;
  }
  // Drains the loop so that work wrongly put off until later would also show in the counts.
  loop.run_pending();
  EXPECT_EQ(*read, 0);
  EXPECT_EQ(*credential, 0);
  // The lookup fails before the guard, so an unknown name does not even ask whether the service is
  // running.
  EXPECT_EQ(running_checks, 0);
  // Handlers are registered under the same exact-name rule, so a misspelt registration fails
  // visibly and does not wait unused.
  EXPECT_FALSE(dispatcher->set_handler("Auth_read", [](const CommandRequest&) { return CommandResult::success(); }));
}

TEST_F(Dispatcher, SynchronousCommandAnswersBeforeTheCallReturns) {
  std::string seen_label;
  std::thread::id seen_thread;
  dispatcher->set_handler("local_credential", [&](const CommandRequest& request) {
    seen_label = request.label;
    seen_thread = std::this_thread::get_id();
    return CommandResult::success("token-1");
  });
  // The rule of this command admits both windows, so one handler serves both and has to learn the
  // caller from the request's label.
  for (const char* label : {"main", "overlay"}) {
    auto answer = call("local_credential", nullptr, label);
    // Done is checked with no wait in between, so the answer must have come during the call.
    ASSERT_TRUE(answer->done) << label;
    EXPECT_TRUE(answer->on_main);
    EXPECT_EQ(answer->result.value, "token-1");
    EXPECT_EQ(seen_label, label);
    EXPECT_EQ(seen_thread, std::this_thread::get_id());
  }
  EXPECT_EQ(loop.run_pending(), 0);  // nothing was left for later
}

TEST_F(Dispatcher, ReadsArgumentsByKeyWithNullAsAbsent) {
  std::vector<bool> present;
  std::optional<std::string> kind;
  dispatcher->set_handler("permission_status", [&](const CommandRequest& request) {
    present.push_back(request.args.get("kind") != nullptr);
    kind = request.args.text("kind");
    EXPECT_EQ(request.args.get("other"), nullptr);  // undeclared keys are not read
    return CommandResult::success("granted");
  });
  // The four calls pass an explicit null, an empty object, no payload and a real value. The first
  // three must look the same to a handler.
  call("permission_status", {{"kind", nullptr}, {"other", 1}});
  call("permission_status", nlohmann::json::object());
  call("permission_status");
  call("permission_status", {{"kind", "microphone"}});
  // One entry for each call: an absent argument does not stop the command, it just reads as a null
  // pointer.
  EXPECT_EQ(present, (std::vector<bool>{false, false, false, true}));
  // Each call overwrites kind, so this is what the fourth call read.
  EXPECT_EQ(kind, "microphone");
}

// No handler is set for these commands. The guard still comes first, so a refused caller cannot
// tell whether a command has work behind it.
TEST_F(Dispatcher, AdmittedCallerOfACommandWithoutWorkGetsTheInternalError) {
  auto answer = call("oauth_redirect_url");
  ASSERT_TRUE(answer->done);
  EXPECT_FALSE(answer->result.ok);
  EXPECT_EQ(answer->result.error, "Internal error.");
  // A refused caller gets the guard's answer, not this one.
  EXPECT_EQ(call("oauth_redirect_url", nullptr, "overlay")->result.error, "Unauthorized origin.");
  // This command answers null when refused, so its overlay caller gets a success even though no
  // handler exists.
  EXPECT_TRUE(is_null_success(call("startup_ready", nullptr, "overlay")->result));
}

// Some commands check an argument before the guard, and a failed pin check gives the very text the
// guard would. The answer alone cannot tell the two apart, so each case also states whether the
// guard ran.
TEST_F(Dispatcher, ChecksBeforeTheGuard) {
  auto shape = count_runs("overlay_set_shape");
  auto pinned = count_runs("overlay_set_pinned", true);
  struct Case {
    const char* command;
    nlohmann::json payload;
    const char* label;
    std::optional<std::string> error;  // nothing: answers null
    bool guard_runs;
  };
  const Case cases[] = {
      // An invalid shape fails as such, even for a caller the guard would refuse.
      {"overlay_set_shape", {{"shape", "Tira"}}, "main", "Invalid shape.", false},
      {"overlay_set_shape", {{"shape", "2"}}, "overlay", "Invalid shape.", false},
      {"overlay_set_shape", {{"shape", 2}}, "overlay", "Invalid shape.", false},
      {"overlay_set_shape", nlohmann::json::object(), "overlay", "Invalid shape.", false},
      {"overlay_set_shape", {{"shape", "panel"}}, "main", "Unauthorized origin.", true},
      // A pin value that is not a boolean fails with the guard's own text.
      {"overlay_set_pinned", {{"pinned", "true"}}, "overlay", "Unauthorized origin.", false},
      {"overlay_set_pinned", {{"pinned", 1}}, "overlay", "Unauthorized origin.", false},
      {"overlay_set_pinned", nullptr, "overlay", "Unauthorized origin.", false},
      {"overlay_set_pinned", {{"pinned", false}}, "main", "Unauthorized origin.", true},
      // A language outside the three values ends the command with null, unguarded.
      {"ui_language_changed", {{"language", "fr"}}, "main", std::nullopt, false},
      {"ui_language_changed", {{"language", "ES"}}, "main", std::nullopt, false},
      {"ui_language_changed", {{"language", 2}}, "main", std::nullopt, false},
      {"ui_language_changed", nullptr, "main", std::nullopt, false},
      {"ui_language_changed", {{"language", "es"}}, "overlay", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump() + " from " + c.label);
    // The guard asks the service-running flag, so a rise of this counter during the call is the
    // sign that the guard was reached.
    const int checks_before = running_checks;
    auto answer = call(c.command, c.payload, c.label);
    ASSERT_TRUE(answer->done);
    if (c.error) {
      EXPECT_FALSE(answer->result.ok);
      EXPECT_EQ(answer->result.error, *c.error);
    } else {
      // Null comes out of two paths here: a bad language ends the command early, while "es" from
      // the overlay reaches the guard and is refused with null.
      EXPECT_TRUE(is_null_success(answer->result));
    }
    EXPECT_EQ(running_checks > checks_before, c.guard_runs);
  }
  // No case above pairs a valid value with an admitted caller, so neither handler may have run.
  EXPECT_EQ(*shape, 0);
  EXPECT_EQ(*pinned, 0);
  // The last case offered the valid "es" from the wrong window, so an unchanged language shows
  // that the guard came before the change.
  EXPECT_EQ(shell.ui_language_value(), "en");

  // Valid values from the right caller reach the work.
  EXPECT_EQ(call("overlay_set_pinned", {{"pinned", true}}, "overlay")->result.value, true);
  EXPECT_TRUE(call("overlay_set_shape", {{"shape", "ventana"}}, "overlay")->result.ok);
  EXPECT_EQ(*shape, 1);
  EXPECT_EQ(*pinned, 1);
}

TEST_F(Dispatcher, RefusalTextFollowsTheLanguageAtTheMomentOfTheCall) {
  EXPECT_EQ(call("oauth_pending", nullptr, "overlay")->result.error, "Unauthorized origin.");
  EXPECT_EQ(call("overlay_set_shape", {{"shape", "x"}}, "overlay")->result.error, "Invalid shape.");
  // The same two calls are repeated after the switch. Both the guard's text and the argument
  // check's text must be looked up per call and not kept from startup.
  shell.set_ui_language("es");
  EXPECT_EQ(call("oauth_pending", nullptr, "overlay")->result.error, "Origen no autorizado.");
  EXPECT_EQ(call("overlay_set_shape", {{"shape", "x"}}, "overlay")->result.error, "Forma no válida.");
}

TEST_F(Dispatcher, NoCommandPassesWhileTheServiceIsNotRunning) {
  auto credential = count_runs("local_credential", "token");
  // The label and the page are right throughout, so the flag alone accounts for the refusals.
  service_running = false;
  EXPECT_EQ(call("local_credential")->result.error, "Unauthorized origin.");
  // Even with the service stopped, the table decides the form of the refusal: null here, an error
  // text for the credential.
  EXPECT_TRUE(is_null_success(call("startup_ready")->result));
  EXPECT_EQ(*credential, 0);
  service_running = true;
  // The same dispatcher admits the command again once the flag is back, so the refusal is not
  // remembered.
  EXPECT_EQ(call("local_credential")->result.value, "token");
}

// The list is reached through a function because the reporter below captures nothing, so it cannot
// refer to a local of the test.
std::vector<std::string>& reported_failures() {
  static std::vector<std::string> reported;
  return reported;
}

TEST_F(Dispatcher, WorkThatThrowsFailsInsteadOfAnswering) {
  dispatcher->set_handler("oauth_cancel", [](const CommandRequest&) -> HandlerOutcome {
    throw std::runtime_error("boom");
  });
  // The list is static and outlives a test, so entries from an earlier run in the same process are
  // removed first.
  reported_failures().clear();
  set_failure_reporter([](std::string_view what) { reported_failures().emplace_back(what); });
  testing::internal::CaptureStderr();
  auto answer = call("oauth_cancel");
  const std::string log = testing::internal::GetCapturedStderr();
  // The reporter is taken off before the assertions, since a failing ASSERT leaves the test at
  // once and would keep it installed for later tests.
  set_failure_reporter(nullptr);
  ASSERT_TRUE(answer->done);
  EXPECT_FALSE(answer->result.ok);
  EXPECT_EQ(answer->result.error, "Internal error.");
  // A result of 0 means the log begins with this text; what follows it is left open. The page gets
  // the general message while the detail goes to the log.
  EXPECT_EQ(log.rfind("[desktop] command oauth_cancel failed: boom", 0), 0u) << log;
  // Reported as the crash it would have been.
  EXPECT_EQ(reported_failures(), std::vector<std::string>{"command oauth_cancel failed: boom"});
}

// A synchronous command has to answer before the call returns, so a step it hands back cannot go
// to the blocking pool and is run on the spot.
TEST_F(Dispatcher, SynchronousCommandRunsAReturnedBlockingStepInline) {
  dispatcher->set_handler("oauth_cancel", [](const CommandRequest&) {
    return HandlerOutcome::then_blocking([] { return CommandResult::success("after"); });
  });
  auto answer = call("oauth_cancel");
  // The loop was not pumped, so the step and its answer both happened within the call.
  ASSERT_TRUE(answer->done);
  EXPECT_EQ(answer->result.value, "after");
}

}  // namespace
}  // namespace vh
