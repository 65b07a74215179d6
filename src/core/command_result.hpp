#pragma once
// What a command answers: a JSON value, or one message text (localized by the caller).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vh {

struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // the answer when ok
  std::string error;     // the message when not ok
  // The answer as the command wrote it, when its key order matters: a JSON
  // value sorts its keys, so the page gets this text instead.
  std::optional<std::string> written;

  static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}, std::nullopt}; }
  static CommandResult success_written(std::string json_text) {
    auto v = nlohmann::json::parse(json_text);
    return {true, std::move(v), {}, std::move(json_text)};
  }
  static CommandResult failure(std::string message) { return {false, nullptr, std::move(message), std::nullopt}; }
};

}  // namespace vh
