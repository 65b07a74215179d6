/*
 * Takes one page call from its name to its answer. invoke_handler looks the name up and either
 * runs the call on the spot or spawns it as a task; run then reads the arguments, makes the early
 * checks, asks the origin guard, calls the installed handler and follows its outcome: a plain
 * result, deferred work or a blocking step. A stage that ends the call answers and returns, so a
 * handler sees only calls that passed the stages before it. Handlers sit behind a reader-writer
 * lock, since tasks look them up from pool threads.
 */
#include "commands/dispatcher.hpp"

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>

#include "core/failure_report.hpp"
#include "core/ui_language.hpp"
#include "platform/main_loop.hpp"

namespace vh {
namespace {

bool is_shape_name(const std::string& shape) { return shape == "tira" || shape == "ventana" || shape == "panel"; }

// The checks three commands make on an argument before the guard runs; an
// answer here ends the command.
std::optional<CommandResult> check_before_guard(const CommandSpec& command_spec, const CommandArgs& args) {
  if (command_spec.name == "overlay_set_shape") {
    auto shape = args.text("shape");
    if (!shape || !is_shape_name(*shape)) return CommandResult::failure(localized_now(kInvalidShape));
  } else if (command_spec.name == "overlay_set_pinned") {
    // Answers with the unauthorized-origin text rather than one about the argument.
    if (!args.boolean("pinned")) return CommandResult::failure(localized_now(kUnauthorizedOrigin));
  } else if (command_spec.name == "ui_language_changed") {
    auto language = args.text("language");
    // An unknown language ends as success, so the page sees no error and the handler does not run.
    if (!language || !is_ui_language_value(*language)) return CommandResult::success();
  }
  return std::nullopt;
}

// `description` is null when what was thrown is not a std::exception and so carries no text.
void report_work_failure(std::string_view command, const std::string* description) {
  std::string what = "command " + std::string(command) + " failed";
  if (description) what += ": " + *description;
  std::cerr << "[desktop] " << what << std::endl;
  report_failure(what);
}

template <class F>
CommandResult run_work(std::string_view command, F&& work,
                       const StepFailureAnswer& on_failure = StepFailureAnswer::internal_error()) {
  // The page gets an answer and the program goes on.
  try {
    return work();
  } catch (const std::exception& e) {
    const std::string description = e.what();
    report_work_failure(command, &description);
    // The thrown text goes to the report in either case; it reaches the page only if `on_failure`
    // was made by own_description.
    return CommandResult::failure(on_failure.for_failure(description));
  } catch (...) {
    report_work_failure(command, nullptr);
    return CommandResult::failure(on_failure.for_failure("the command's work failed"));
  }
}

// Only the first answer reaches the page, whichever thread gives it.
LaterAnswer answer_once(Responder respond) {
  // Shared because copying a std::function copies its target, and each copy must see the same
  // flag. exchange returns the old value, so just the first caller reads false and responds.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, respond = std::move(respond)](CommandResult result) {
    if (!answered->exchange(true)) respond(result);
  };
}

}  // namespace

CommandResult run_command_work(std::string_view command, const std::function<CommandResult()>& work) {
  return run_work(command, work);
}

CommandDispatcher::CommandDispatcher(CommandRuntime& runtime, ServiceRunning service_running)
    : runtime_(runtime), service_running_(std::move(service_running)) {}

bool CommandDispatcher::set_handler(std::string_view command, CommandHandler handler) {
  const CommandSpec* command_spec = find_command(command);
  if (!command_spec) return false;
  std::unique_lock lock(handlers_mutex_);
  handlers_.insert_or_assign(std::string(command_spec->name), std::move(handler));
  return true;
}

// Returns a copy, so the handler runs without the lock and set_handler can replace it meanwhile;
// an empty function means none is installed.
CommandHandler CommandDispatcher::handler_for(std::string_view command) const {
  std::shared_lock lock(handlers_mutex_);
  auto it = handlers_.find(command);
  return it == handlers_.end() ? CommandHandler{} : it->second;
}

std::vector<std::string_view> CommandDispatcher::commands_without_handler() const {
  std::vector<std::string_view> missing;
  for (const auto& command_spec : command_table())
    if (!handler_for(command_spec.name)) missing.push_back(command_spec.name);
  return missing;
}

bool CommandDispatcher::invoke_handler(CommandCall&& call) {
  const CommandSpec* command_spec = find_command(call.command);
  // Nothing has been moved out of `call` yet, so the caller can still use its responder.
  if (!command_spec) return false;
  if (command_spec->mode == RunMode::Synchronous) {
    run(*command_spec, std::move(call), false);
  } else {
    runtime_.spawn([this, command_spec, c = std::move(call)]() mutable { run(*command_spec, std::move(c), true); });
  }
  return true;
}

namespace {

// Captures `result` by value, as the reference may be gone by the time the main loop runs the
// closure.
Responder answer_from_main(Responder respond) {
  return [r = std::move(respond)](const CommandResult& result) { platform::run_on_main([r, result] { r(result); }); };
}

}  // namespace

void CommandDispatcher::run(const CommandSpec& command_spec, CommandCall call, bool in_task) {
  // A task's answer reaches the page from the main thread.
  Responder respond = in_task ? answer_from_main(std::move(call.respond)) : std::move(call.respond);

  auto read = read_command_args(command_spec, call.payload);
  if (auto* invalid = std::get_if<std::string>(&read)) return respond(CommandResult::failure(*invalid));
  CommandRequest request{std::string(command_spec.name), std::move(call.label), std::move(std::get<CommandArgs>(read))};

  if (auto early = check_before_guard(command_spec, request.args)) return respond(*early);

  const CallerPage* page_now = in_task || !call.page_now ? nullptr : &*call.page_now;
  if (auto refusal = check_command_origin(request.label, command_spec.rule, service_running_, page_now)) {
    return respond(command_spec.refused == RefusedCaller::AnswerNull ? CommandResult::success()
                                                              : CommandResult::failure(std::move(*refusal)));
  }

  CommandHandler handler = handler_for(command_spec.name);
  // Every command has its work from app start; none here is a wiring fault.
  if (!handler) return respond(CommandResult::failure(std::string(kInternalError)));

  // Stays empty if the handler throws; `result` then holds the failure and is the answer.
  std::optional<HandlerOutcome> outcome;
  CommandResult result = run_work(command_spec.name, [&] {
    outcome = handler(request);
    return outcome->result();
  });
  if (!outcome) return respond(result);
  if (const DeferredWork& later = outcome->deferred_work()) {
    // A task's responder already hops to the main thread; a synchronous one is wrapped here, as
    // deferred work may answer from another thread.
    LaterAnswer answer = answer_once(in_task ? std::move(respond) : answer_from_main(std::move(respond)));
    CommandResult started = run_work(command_spec.name, [&] {
      later(answer);
      return CommandResult::success();
    });
    // If the work answered and then threw, answer_once discards this second answer, though the
    // failure is still reported.
    if (!started.ok) answer(started);
    return;
  }
  const BlockingStep& step = outcome->blocking_step();
  if (!step) return respond(result);
  const StepFailureAnswer& on_failure = outcome->step_failure_answer();
  // A synchronous command cannot hand work away.
  if (!in_task) return respond(run_work(command_spec.name, step, on_failure));
  // The closure copies the step and its failure answer because `outcome` ends with this call.
  runtime_.spawn_blocking([name = command_spec.name, s = step, on_failure, respond] {
    respond(run_work(name, s, on_failure));
  });
}

}  // namespace vh
