#pragma once
// What a command answers: a JSON value, or one message text (localized by the caller).
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace vh {

struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // the answer when ok
  std::string error;     // the message when not ok

  static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

}  // namespace vh
