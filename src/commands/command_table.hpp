#pragma once
// The application's commands as the pages send them: for each, its caller
// rule, how it runs, what a refused caller gets and the argument keys it reads.
#include <span>
#include <string_view>
#include <vector>

#include "commands/origin_rule.hpp"

namespace vh {

enum class RunMode {
  Synchronous,        // runs inside the call, on the thread that delivers page calls
  Task,               // runs on the task pool; answers from the main thread
  TaskBlockingStep,   // a task whose long-blocking step runs on the blocking pool
};

enum class RefusedCaller {
  AnswerNull,  // does nothing and answers null, as on success
  Fail,        // fails with the guard's text
};

enum class ArgKind {
  Any,     // any JSON value, checked by the command itself
  Number,  // a JSON number; anything else is refused before the command runs
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Any;
};

struct CommandSpec {
  std::string_view name;
  OriginRule rule;
  RunMode mode;
  RefusedCaller refused;
  std::vector<ArgSpec> args;
};

// All 36 commands, in byte order of their names.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive, whole-name lookup; nothing for any other text.
const CommandSpec* find_command(std::string_view name);

}  // namespace vh
