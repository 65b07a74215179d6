/*
 * Copies a call's JSON arguments into a keyed set and reads them back by type. Only keys the
 * command's spec declares are copied, so a handler does not see others. Missing and null both end
 * up as absence. Number arguments are type-checked while copying; other kinds are left to the
 * readers.
 */
#include "commands/command_args.hpp"

namespace vh {

const nlohmann::json* CommandArgs::get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::string> CommandArgs::text(std::string_view key) const {
  auto* v = get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> CommandArgs::boolean(std::string_view key) const {
  auto* v = get(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> CommandArgs::number(std::string_view key) const {
  auto* v = get(key);
  if (!v || !v->is_number()) return std::nullopt;
  // Integers pass is_number too, so 3 comes back as 3.0.
  return v->get<double>();
}

void CommandArgs::set(std::string key, nlohmann::json value) {
  // Setting null removes the key, which keeps stored values free of null.
  if (value.is_null()) {
    values_.erase(key);
    return;
  }
  values_.insert_or_assign(std::move(key), std::move(value));
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

std::variant<CommandArgs, std::string> read_command_args(const CommandSpec& command_spec, const nlohmann::json& payload) {
  CommandArgs args;
  // With no declared keys even an array or a string is accepted as payload, since nothing is read
  // from it.
  if (command_spec.args.empty()) return args;
  if (!payload.is_null() && !payload.is_object())
    return invalid_args_text(command_spec.name, command_spec.args.front().key, "the arguments are not an object");
  for (const auto& arg : command_spec.args) {
    if (payload.is_null()) break;
    auto it = payload.find(std::string(arg.key));
    if (it == payload.end() || it->is_null()) continue;
    // overlay_menu with x sent as the string "12" is refused with "invalid type: string, expected
    // a number".
    if (arg.kind == ArgKind::Number && !it->is_number())
      return invalid_args_text(command_spec.name, arg.key, std::string("invalid type: ") + it->type_name() + ", expected a number");
    args.set(std::string(arg.key), *it);
  }
  return args;
}

}  // namespace vh
