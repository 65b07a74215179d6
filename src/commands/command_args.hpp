#pragma once
// A command's arguments, read by key from the call's argument object.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"

namespace vh {

class CommandArgs {
 public:
  // The value under the key, or nullptr when the key was missing or null.
  const nlohmann::json* get(std::string_view key) const;
  // The value when it is of that JSON kind; nothing otherwise (absence included).
  std::optional<std::string> text(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;

  void set(std::string key, nlohmann::json value);

 private:
  std::map<std::string, nlohmann::json, std::less<>> values_;
};

// Reads the command's declared keys from the payload (absent allowed). A key
// read as a number refuses any other value with the invalid-arguments text,
// which names the key and the command.
std::variant<CommandArgs, std::string> read_command_args(const CommandSpec& command_spec, const nlohmann::json& payload);

// The invalid-arguments text of one key of one command.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why);

}  // namespace vh
