// Task commands: the pools, the guard's hop to the main thread and answers
// delivered from the main thread.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "command_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ipc_channel.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "support/wait.hpp"

namespace vh {
namespace {

using test::is_null_success;

class DispatcherTasks : public test::CommandFixture {};

// Holds the handler at a gate so that each stage can be looked at alone: work started on a worker,
// work finished but unanswered, and the answer delivered by the main loop.
TEST_F(DispatcherTasks, TaskAnswersArriveOnTheMainThread) {
  std::promise<std::thread::id> started;
  std::promise<void> release;
  // A shared future can be copied into the handler, which the dispatcher stores; a plain future
  // can be moved but not copied.
  auto released = release.get_future().share();
  dispatcher->set_handler("auth_read", [&started, released](const CommandRequest&) {
    started.set_value(std::this_thread::get_id());
    released.wait();
    return CommandResult::success("session");
  });
  auto answer = call("auth_read");
  ASSERT_TRUE(last_accepted);
  auto worker = started.get_future();
  // The guard waits for the main thread to read the URL; run it until the work has begun.
  while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) loop.run_pending();
  EXPECT_NE(worker.get(), std::this_thread::get_id());
  // The guard's read has been served and the handler is still held, so an empty queue here means
  // that whatever appears next is the answer.
  ASSERT_EQ(loop.queued(), 0u);
  release.set_value();
  // The finished task hands its answer to the main thread and waits there.
  ASSERT_TRUE(test::wait_until([&] { return loop.queued() > 0 || answer->done; }));
  // No one has pumped the loop since the release, so an answer already done would have been
  // delivered from the worker.
  EXPECT_FALSE(answer->done);
  ASSERT_TRUE(wait(answer));
  EXPECT_TRUE(answer->on_main);
  EXPECT_EQ(answer->result.value, "session");
  EXPECT_EQ(answer->times, 1);
}

// Records the thread of the handler and of the step it returns. The captured locals stay alive
// because the test waits for the answer before leaving.
TEST_F(DispatcherTasks, BlockingStepRunsOnItsOwnPool) {
  std::thread::id task_thread, step_thread;
  dispatcher->set_handler("clip_stop", [&](const CommandRequest&) {
    task_thread = std::this_thread::get_id();
    return HandlerOutcome::then_blocking([&] {
      step_thread = std::this_thread::get_id();
      return CommandResult::success({{"type", "video/mp4"}});
    });
  });
  auto answer = call_and_wait("clip_stop");
  EXPECT_TRUE(answer->on_main);
  EXPECT_EQ(answer->result.value["type"], "video/mp4");
  // A default id means no thread, so this shows that the step ran before its id is compared with
  // the others.
  EXPECT_NE(step_thread, std::thread::id());
  // Both pools keep their threads while the command runs, so differing ids show that the step was
  // handed over and not run in place.
  EXPECT_NE(step_thread, task_thread);
  EXPECT_NE(step_thread, std::this_thread::get_id());

}

// One task is held while another finishes. The fixture's task pool has two threads, so the held
// task leaves one free for the second command.
TEST_F(DispatcherTasks, ConcurrentTasksAnswerEachInTheirOwnTime) {
  std::promise<void> release_first;
  auto released = release_first.get_future().share();
  dispatcher->set_handler("updates_check", [released](const CommandRequest&) {
    released.wait();
    return CommandResult::success("first");
  });
  dispatcher->set_handler("updates_download", [](const CommandRequest&) { return CommandResult::success("second"); });
  auto first = call("updates_check");
  auto second = call("updates_download");
  ASSERT_TRUE(wait(second));
  // The second answer came while the first was still held, so answers do not wait for the order of
  // the calls.
  EXPECT_FALSE(first->done);
  // The release has to come before the wait on the first answer, since its handler is blocked
  // until then.
  release_first.set_value();
  ASSERT_TRUE(wait(first));
  EXPECT_EQ(first->result.value, "first");
  EXPECT_EQ(second->result.value, "second");
}

// Each row pairs a failure policy with what the step throws. The policy travels with the returned
// step, so one command can be given a different one on each round.
TEST_F(DispatcherTasks, AThrowingBlockingStepAnswersTheTextItsCommandGivesThatFailure) {
  struct Case {
    const char* name;
    StepFailureAnswer on_failure;
    bool standard_exception;
    std::string answer;
  } cases[] = {
      {"no text given", StepFailureAnswer::internal_error(), true, "Internal error."},
      {"the step's own text", StepFailureAnswer::text("Could not end the meeting. Try again."), true,
       "Could not end the meeting. Try again."},
      {"the step's own text, whatever was thrown", StepFailureAnswer::text("Could not end the meeting. Try again."),
       false, "Could not end the meeting. Try again."},
      {"the failure's description", StepFailureAnswer::own_description(), true, "the disk is on fire"},
      {"the failure's description, none given", StepFailureAnswer::own_description(), false,
       "the command's work failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool standard = c.standard_exception;
    // Setting the handler again replaces the one from the round before. The policy and flag are
    // captured by value, because the work runs on pool threads.
    dispatcher->set_handler("overlay_finish", [standard, on_failure = c.on_failure](const CommandRequest&) {
      return HandlerOutcome::then_blocking(
          [standard]() -> CommandResult {
            if (standard) throw std::runtime_error("the disk is on fire");
            // An int is not a std::exception and has no description, so own_description has to
            // fall back to its fixed text while a given text is used unchanged.
            throw 7;
          },
          on_failure);
    });
    auto answer = call_and_wait("overlay_finish", nullptr, "overlay");
    EXPECT_FALSE(answer->result.ok);
    EXPECT_EQ(answer->result.error, c.answer);
    // A throw must give one answer: neither silence, which would leave the page waiting, nor a
    // second reply on top of the failure.
    EXPECT_EQ(answer->times, 1);
  }
}

// Six commands keep their LaterAnswer unanswered while the pool has two threads. If waiting held a
// thread, two of them would use up the pool and billing_open below could not run.
TEST_F(DispatcherTasks, WorkAnsweredLaterHoldsNoPoolThreadAndAnswersOnce) {
  // Three times the task pool's threads, all waiting at once: none holds a thread.
  std::mutex mutex;
  std::vector<LaterAnswer> waiting;
  dispatcher->set_handler("report_screenshot", [&](const CommandRequest&) {
    return HandlerOutcome::answered_later([&](LaterAnswer answer) {
      // The starters may run on different pool threads at once, so the vector needs the lock.
      std::lock_guard lock(mutex);
      waiting.push_back(std::move(answer));
    });
  });
  dispatcher->set_handler("billing_open", [](const CommandRequest&) { return CommandResult::success(); });
  std::vector<std::shared_ptr<test::Answer>> held;
  for (int i = 0; i < 6; ++i) held.push_back(call("report_screenshot"));
  // This call completes while none of the held ones has been answered, which is the proof that the
  // pool is still free.
  EXPECT_TRUE(is_null_success(call_and_wait("billing_open")->result));

  // The outcome of the wait is not used; the assertion below repeats the check under the lock and
  // prints both sizes if some commands did not arrive.
  test::wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return waiting.size() == held.size();
      },
      [&] { loop.run_pending(); });
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(waiting.size(), held.size());
  }
  for (auto& answer : held) EXPECT_FALSE(answer->done);

  // Answered from another thread, twice: the page gets the first, from the main thread.
  std::thread([&] {
    // No lock is needed here: all six entries are in, nothing adds more, and the test thread does
    // no more than join.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      waiting[i](CommandResult::success("picture " + std::to_string(i)));
      // The second use of the same LaterAnswer has to be ignored. If it got through, times would
      // be 2 or the result would be this failure.
      waiting[i](CommandResult::failure("late"));
    }
  }).join();
  // Two pool threads may store their answers in another order than the calls were made, so picture
  // 0 need not belong to held[0]; the comparison is by content.
  std::multiset<std::string> pictures, expected;
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(wait(held[i]));
    // A further drain gives the late second answers a chance to show up before they are counted.
    loop.run_pending();
    EXPECT_TRUE(held[i]->on_main);
    EXPECT_EQ(held[i]->times, 1);
    pictures.insert(held[i]->result.value.get<std::string>());
    expected.insert("picture " + std::to_string(i));
  }
  EXPECT_EQ(pictures, expected);

  // Work that throws before handing its answer on still answers.
  dispatcher->set_handler("report_screenshot", [](const CommandRequest&) {
    // The starter drops its LaterAnswer by throwing, so nobody is left to call it; the dispatcher
    // has to turn the exception into the answer.
    return HandlerOutcome::answered_later([](LaterAnswer) { throw std::runtime_error("no"); });
  });
  EXPECT_EQ(call_and_wait("report_screenshot")->result.error, "Internal error.");
}

// Arguments that pass the checks made before the guard.
nlohmann::json valid_payload(std::string_view command) {
  // These three commands check their argument before the guard. Without a valid value they would
  // end there, and the test would not reach the caller rules it is about.
  if (command == "overlay_set_shape") return {{"shape", "tira"}};
  if (command == "overlay_set_pinned") return {{"pinned", true}};
  if (command == "ui_language_changed") return {{"language", "es"}};
  return nullptr;
}

// Tries the whole table from callers no rule admits, then from admitted ones. The second half
// shows that the handlers were in place, so the zero runs of the first half come from the refusal.
TEST_F(DispatcherTasks, RefusedCallersChangeNothing) {
  // This window shows the service's main page under another label, so the page address alone does
  // not admit it. The label splash has no window at all in this test.
  open("overlay-menu", test::kMainUrl);
  std::atomic<int> runs{0};
  for (const auto& command_spec : command_table())
    dispatcher->set_handler(command_spec.name, [&](const CommandRequest&) {
      runs.fetch_add(1);
      return CommandResult::success("ran");
    });
  for (const char* label : {"overlay-menu", "splash"}) {
    for (const auto& command_spec : command_table()) {
      SCOPED_TRACE(std::string(command_spec.name) + " from " + label);
      auto answer = call_and_wait(std::string(command_spec.name), valid_payload(command_spec.name), label);
      EXPECT_TRUE(answer->on_main);
      EXPECT_EQ(answer->times, 1);
      // The expected answer comes from the table's own refusal setting, so both kinds of refusal
      // are covered without a second list here.
      if (command_spec.refused == RefusedCaller::AnswerNull) {
        EXPECT_TRUE(is_null_success(answer->result));
      } else {
        EXPECT_FALSE(answer->result.ok);
        EXPECT_EQ(answer->result.error, "Unauthorized origin.");
      }
    }
  }
  EXPECT_EQ(runs, 0);
  // The refused calls asked for "es" with a valid payload, so "en" shows that the language was not
  // touched on the way to the refusal.
  EXPECT_EQ(shell.ui_language_value(), "en");

  // The same calls from the callers their rules admit all run.
  for (const auto& command_spec : command_table()) {
    // Commands open to both windows are called from main here, so the overlay label is needed just
    // for the overlay rule.
    const char* label = command_spec.rule == OriginRule::OverlayWindow ? "overlay" : "main";
    EXPECT_EQ(call_and_wait(std::string(command_spec.name), valid_payload(command_spec.name), label)->result.value, "ran")
        << command_spec.name;
  }
  // One run for each of the 36 commands, and none added by the refused rounds.
  EXPECT_EQ(runs, 36);
}

TEST_F(DispatcherTasks, OverlayMenuReadsItsCoordinatesAsNumbers) {
  std::optional<double> x, y, top;
  // The pointer leads into the request's arguments, so the value is copied inside the handler and
  // the pointer is not followed after it returns.
  const nlohmann::json* state = nullptr;
  nlohmann::json state_copy;
  dispatcher->set_handler("overlay_menu", [&](const CommandRequest& request) {
    x = request.args.number("x");
    y = request.args.number("y");
    top = request.args.number("top");
    state = request.args.get("state");
    if (state) state_copy = *state;
    return CommandResult::success();
  });
  auto ok = call_and_wait("overlay_menu", {{"state", {{"pinned", true}}}, {"x", 12}, {"y", 3.5}}, "overlay");
  EXPECT_TRUE(is_null_success(ok->result));
  // The integer 12 in the payload is read as the double 12.0; a number need not be written with a
  // fraction.
  EXPECT_EQ(x, 12.0);
  EXPECT_EQ(y, 3.5);
  // An absent number reads as nothing and not as zero, so the handler can tell a missing top from
  // a top of 0.
  EXPECT_EQ(top, std::nullopt);
  EXPECT_EQ(state_copy["pinned"], true);

  // Clears the 12 left by the good call, so a value found at the end could come from nothing but a
  // refused call.
  x.reset();
  // The wrong types are a numeric string, a boolean and an object. In the second row x is valid,
  // so the error has to name y, the argument that failed.
  for (const auto& [payload, key] : std::vector<std::pair<nlohmann::json, std::string>>{
           {{{"x", "12"}}, "x"}, {{{"x", 1}, {"y", true}}, "y"}, {{{"top", nlohmann::json::object()}}, "top"}}) {
    // Refused before the command's own steps, whoever calls.
    for (const char* label : {"overlay", "main"}) {
      // The main window may not use this command, yet it gets the argument error and not the
      // origin error, so the type check comes before the guard.
      auto bad = call_and_wait("overlay_menu", payload, label);
      EXPECT_FALSE(bad->result.ok);
      EXPECT_NE(bad->result.error.find("`" + key + "`"), std::string::npos) << bad->result.error;
      EXPECT_NE(bad->result.error.find("`overlay_menu`"), std::string::npos) << bad->result.error;
    }
  }
  EXPECT_EQ(x, std::nullopt);
}

// The same window and handler are refused and then admitted as the address changes, so the guard
// reads the page anew for each call and keeps no earlier verdict.
TEST_F(DispatcherTasks, TaskGuardSeesTheUrlOfTheMomentThroughTheMainThread) {
  dispatcher->set_handler("report_screenshot", [](const CommandRequest&) { return CommandResult::success("png"); });
  windows.navigate("main", "https://evil.example/live");
  EXPECT_EQ(call_and_wait("report_screenshot")->result.error, "Unauthorized origin.");
  windows.navigate("main", test::kMainUrl);
  EXPECT_EQ(call_and_wait("report_screenshot")->result.value, "png");
}

// A task command passes two checks at different times: the gate when the message is taken, and the
// guard when the task starts. A navigation between them has to count.
TEST_F(DispatcherTasks, TaskGuardSeesANavigationAfterTheChannelTookTheCall) {
  std::atomic<int> runs{0};
  dispatcher->set_handler("report_screenshot", [&runs](const CommandRequest&) {
    runs.fetch_add(1);
    return CommandResult::success("png");
  });
  std::vector<std::string> gate_pages;
  const std::string key = new_ipc_key();
  IpcChannel channel(
      *dispatcher,
      [&gate_pages](const std::string&, const CallerPage& page, const std::string&) {
        gate_pages.push_back(page.url);
        // An empty optional means no refusal, so this gate admits everything and a refusal has to
        // come from the guard.
        return std::optional<std::string>();
      },
      key);
  channel.install(windows);

  std::atomic<int> replies{0};
  // Starts as true, so the false expected below must have been written by the reply.
  bool ok = true;
  std::string text;
  const auto body = nlohmann::json{{"cmd", "report_screenshot"}, {"args", nlohmann::json::object()}, {"key", key}};
  // The handler returns with the command still pending: the task's guard needs the main loop,
  // which is not pumped until after the navigation below.
  windows.ipc_handler({"main", body.dump(), [&](bool answer_ok, const std::string& answer) {
                         ok = answer_ok;
                         text = answer;
                         replies.fetch_add(1);
                       }});
  // The call was taken on the service's page; the page leaves before the task's guard runs.
  windows.navigate("main", "https://evil.example/live");
  test::wait_until([&] { return replies > 0; }, [&] { loop.run_pending(); });

  // The gate ran once and saw the service's page, so the call was properly accepted at that
  // moment.
  EXPECT_EQ(gate_pages, std::vector<std::string>{test::kMainUrl});
  ASSERT_EQ(replies, 1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Unauthorized origin.");
  // The refusal came before the handler, so nothing was done for the page that had taken the
  // window's place.
  EXPECT_EQ(runs, 0);
}

TEST(CheckCommandOriginThreads, WaitsForTheMainThreadFromATaskThread) {
  test::FakeMainLoop loop;
  test::FakeWindows windows;
  platform::set_services({&windows, nullptr});
  test::test_shell();
  platform::WindowSpec command_spec;
  command_spec.label = "overlay";
  command_spec.url = test::kOverlayUrl;
  windows.create(command_spec);
  // The check runs on another thread and needs the main thread to read the window's address.
  // Waiting on the future without pumping the loop would leave both threads waiting for each
  // other.
  auto verdict = std::async(std::launch::async, [] {
    return check_command_origin("overlay", OriginRule::OverlayWindow, [] { return true; });
  });
  while (verdict.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) loop.run_pending();
  // An empty optional is the admitting verdict; a refusal would carry its text.
  EXPECT_EQ(verdict.get(), std::nullopt);
  // The local fake windows are about to be destroyed, so the process-wide services must stop
  // pointing at them.
  platform::set_services({});
}

}  // namespace
}  // namespace vh
