#pragma once
// The one entry point for the pages' application commands: exact name match,
// arguments by key, the checks that come before the guard, the origin guard,
// the refused-caller behaviour, then the command's work, run at once or as a task.
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/caller_page.hpp"
#include "commands/command_args.hpp"
#include "commands/command_runtime.hpp"
#include "commands/command_table.hpp"
#include "commands/origin_guard.hpp"
#include "core/command_result.hpp"
#include "core/localized_text.hpp"

namespace vh {

inline constexpr LocalizedText kInvalidShape{"Forma no válida.", "Invalid shape."};
// What a caller gets when a command's work threw instead of answering.
inline constexpr std::string_view kInternalError = "Internal error.";

// What a command's work receives once its caller passed the guard.
struct CommandRequest {
  std::string command;
  std::string label;  // the calling window
  CommandArgs args;
};

// A long-blocking step, run on the blocking pool; what it answers is the
// command's answer.
using BlockingStep = std::function<CommandResult()>;

// What a command answers when its blocking step throws (the failure is
// reported either way): "Internal error.", the text the command gives that
// step's failure, or the failure's own description.
class StepFailureAnswer {
 public:
  static StepFailureAnswer internal_error() { return StepFailureAnswer(std::string(kInternalError), false); }
  static StepFailureAnswer text(std::string text) { return StepFailureAnswer(std::move(text), false); }
  static StepFailureAnswer own_description() { return StepFailureAnswer({}, true); }
  std::string for_failure(const std::string& description) const { return describe_ ? description : text_; }

 private:
  StepFailureAnswer(std::string text, bool describe) : text_(std::move(text)), describe_(describe) {}
  std::string text_;
  bool describe_;
};

// The one-shot answer of work that finishes elsewhere; callable from any
// thread, and only the first call counts.
using LaterAnswer = std::function<void(CommandResult)>;
// Work that returns at once and answers later from whatever finishes it (a
// lane of its own, a platform callback), so that its wait holds no pool thread.
using DeferredWork = std::function<void(LaterAnswer answer)>;

// What a command's work answers: its result, the blocking step that will
// produce it, or work that answers by itself later.
class HandlerOutcome {
 public:
  HandlerOutcome(CommandResult result) : result_(std::move(result)) {}  // NOLINT: implicit by design
  static HandlerOutcome then_blocking(BlockingStep step,
                                      StepFailureAnswer on_failure = StepFailureAnswer::internal_error()) {
    HandlerOutcome outcome(CommandResult::success());
    outcome.step_ = std::move(step);
    outcome.on_failure_ = std::move(on_failure);
    return outcome;
  }
  static HandlerOutcome answered_later(DeferredWork work) {
    HandlerOutcome outcome(CommandResult::success());
    outcome.deferred_ = std::move(work);
    return outcome;
  }
  const CommandResult& result() const { return result_; }
  const BlockingStep& blocking_step() const { return step_; }
  const StepFailureAnswer& step_failure_answer() const { return on_failure_; }
  const DeferredWork& deferred_work() const { return deferred_; }

 private:
  CommandResult result_;
  BlockingStep step_;
  StepFailureAnswer on_failure_ = StepFailureAnswer::internal_error();
  DeferredWork deferred_;
};

using CommandHandler = std::function<HandlerOutcome(const CommandRequest&)>;

// Runs a command's work as the dispatcher does: a throw is reported and
// answers "Internal error.", so work finished off the pools answers alike.
CommandResult run_command_work(std::string_view command, const std::function<CommandResult()>& work);

// The one-shot reply to the page.
using Responder = std::function<void(const CommandResult&)>;

struct CommandCall {
  std::string command;
  nlohmann::json payload;  // the argument object (null when the page sent none)
  std::string label;       // the calling web view's window
  Responder respond;
  // What the calling view showed when the call was taken, read on the main
  // thread in the turn that invokes the command. A synchronous command's guard
  // decides from it; a task's guard reads the view again when it runs, since
  // the page may have navigated meanwhile.
  std::optional<CallerPage> page_now = std::nullopt;
};

// Tasks refer to the dispatcher: the runtime's pools must stop (the runtime be
// destroyed) before the dispatcher goes away.
class CommandDispatcher {
 public:
  CommandDispatcher(CommandRuntime& runtime, ServiceRunning service_running);

  // Installs the work of one command, replacing any earlier one; false for a
  // name that is not one of the commands.
  bool set_handler(std::string_view command, CommandHandler handler);
  // The commands that have no work installed, in table order.
  std::vector<std::string_view> commands_without_handler() const;

  // Called on the thread that delivers page calls. True when the name is one
  // of the commands: the call is then consumed and will be answered exactly
  // once (synchronous commands before this returns, tasks later, from the
  // main thread). False otherwise: the call is left as it was, unanswered.
  bool invoke_handler(CommandCall&& call);

 private:
  void run(const CommandSpec& command_spec, CommandCall call, bool in_task);
  CommandHandler handler_for(std::string_view command) const;

  CommandRuntime& runtime_;
  ServiceRunning service_running_;
  mutable std::shared_mutex handlers_mutex_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace vh
