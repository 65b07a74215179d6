#include "commands/ipc_channel.hpp"

#include <iostream>

#include "commands/caller_page.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "commands/message_limits.hpp"
#include "commands/page_events.hpp"
#include "config/access_tables.hpp"
#include "platform/services.hpp"

namespace vh {
namespace {

std::string answer_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using Reply = std::function<void(bool ok, const std::string& json)>;

void reply(const Reply& to, const CommandResult& result) {
  if (!to) return;
  if (result.ok) {
    to(true, result.written ? *result.written : answer_text(result.value));
  } else {
    to(false, result.error);
  }
}

void reply(const platform::IpcCall& call, const CommandResult& result) { reply(call.reply, result); }

// Where an emit_to call goes: a window label, or every window for the "Any" target.
std::optional<std::optional<std::string>> emit_target(const nlohmann::json& target) {
  if (target.is_string()) return std::optional<std::string>(target.get<std::string>());
  if (target.is_object()) {
    auto label = target.find("label");
    if (label != target.end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
    auto kind = target.find("kind");
    if (kind != target.end() && *kind == "Any") return std::optional<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::string command_not_found_text(const std::string& command) { return "command " + command + " not found"; }

IpcChannel::IpcChannel(CommandDispatcher& dispatcher, AccessGate access_gate, std::string key)
    : dispatcher_(dispatcher), access_gate_(std::move(access_gate)), key_(std::move(key)) {}

std::string IpcChannel::runtime_script() const { return ipc_runtime_script(key_); }

void IpcChannel::install(platform::Windows& windows) {
  windows.set_ipc_handler([this](platform::IpcCall call) { handle(std::move(call)); });
}

void IpcChannel::drop(const platform::IpcCall& call) {
  // Logged once per run: a hostile frame could otherwise flood the log.
  if (!drop_logged_.exchange(true))
    std::cerr << "[desktop] dropped a page message without this run's key (window " << call.label << ")"
              << std::endl;
}

void IpcChannel::handle(platform::IpcCall call) {
  // Looked at before anything is built from it: a value nested deep enough
  // would overflow the stack while it is copied or freed.
  const MessageScan scan = scan_page_message(call.body);
  if (!scan.is_object || !scan.key || !ipc_key_matches(*scan.key, key_)) return drop(call);
  if (!scan.cmd) return drop(call);
  const std::string command = *scan.cmd;

  // Read and parsed once: the access check and a synchronous command's guard
  // run in this same main-loop turn, so the page cannot have changed between them.
  CallerPage page = pages_.read(call.label);
  if (!access_gate_) return reply(call, CommandResult::failure(command_not_found_text(command)));
  if (auto refusal = access_gate_(call.label, page, command)) return reply(call, CommandResult::failure(*refusal));
  if (!scan.within_limits)
    return reply(call, CommandResult::failure(invalid_args_text(command, "args", "the message is too large or nested too deeply")));

  // The scan has read the message as one JSON object already. It is built into
  // a value only for the event commands, names not in the table and commands
  // that take arguments: a command without any never looks at them.
  nlohmann::json args;
  const CommandSpec* command_spec = find_command(command);
  if (!command_spec || !command_spec->args.empty()) {
    auto body = nlohmann::json::parse(call.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) return drop(call);
    if (auto found = body.find("args"); found != body.end()) args = std::move(*found);
  }

  if (command == kEventListen || command == kEventUnlisten || command == kEventEmit || command == kEventEmitTo)
    return handle_event_command(command, args, call);

  CommandCall command_call{command, std::move(args), std::move(call.label),
                           [r = std::move(call.reply)](const CommandResult& result) { reply(r, result); },
                           std::move(page)};
  if (!dispatcher_.invoke_handler(std::move(command_call))) {
    // Not one of the commands: the call is still ours, the framework's answer names it.
    command_call.respond(CommandResult::failure(command_not_found_text(command)));
  }
}

void IpcChannel::handle_event_command(const std::string& command, const nlohmann::json& args,
                                      platform::IpcCall& call) {
  auto invalid = [&](const char* key, const char* why) {
    reply(call, CommandResult::failure(invalid_args_text(command, key, why)));
  };
  if (!args.is_object()) return invalid("event", "the arguments are not an object");
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !is_event_name(event->get_ref<const std::string&>()))
    return invalid("event", "expected an event name (letters, digits, \"-\", \"/\", \":\" and \"_\")");
  const std::string& name = event->get_ref<const std::string&>();

  if (command == kEventListen) {
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_unsigned()) return invalid("handler", "expected a callback id");
    // The page keeps its listener table itself; the id it gets here is what
    // admits the listener into it.
    return reply(call, CommandResult::success(next_listener_id_.fetch_add(1)));
  }
  if (command == kEventUnlisten) {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) return invalid("eventId", "expected a listener id");
    return reply(call, CommandResult::success());
  }
  const std::string payload = answer_text(args.value("payload", nlohmann::json()));
  if (command == kEventEmit) {
    emit_to_all(name, payload);
    return reply(call, CommandResult::success());
  }
  auto target = emit_target(args.value("target", nlohmann::json()));
  if (!target) return invalid("target", "expected a window label");
  if (*target) {
    // Only the windows that carry the IPC runtime take events from pages.
    for (auto label : kIpcWindowLabels)
      if (**target == label) emit_to_page(**target, name, payload);
  } else {
    emit_to_all(name, payload);
  }
  reply(call, CommandResult::success());
}

}  // namespace vh
