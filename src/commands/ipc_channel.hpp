#pragma once
// The native end of the pages' IPC runtime: takes each posted message on the
// main thread, drops it unless it carries this run's key, passes it through the
// access check, then serves the framework's event commands itself and hands
// everything else to the command dispatcher.
//
// At start:
//   CommandRuntime runtime;
//   CommandDispatcher dispatcher(runtime, service_running);
//   install_ui_language_command(dispatcher, {rebuild_menu, rebuild_tray});
//   IpcChannel channel(dispatcher, access_gate, new_ipc_key());
//   channel.install(platform::windows());
// and `main` and `overlay` are created with ipc = true and init_scripts
// {channel.runtime_script(), page bridge}.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/caller_page.hpp"
#include "commands/dispatcher.hpp"
#include "platform/windows.hpp"

namespace vh {

// The access check that comes before the dispatcher: the window label, the
// page its web view shows now and the command name; answers the refusal text,
// or nothing when the call is admitted.
using AccessGate = std::function<std::optional<std::string>(const std::string& label, const CallerPage& page,
                                                            const std::string& command)>;

class IpcChannel {
 public:
  IpcChannel(CommandDispatcher& dispatcher, AccessGate access_gate, std::string key);

  // The IPC runtime script carrying this channel's key, to inject into `main`
  // and `overlay` (top frame, document start, before the page bridge).
  std::string runtime_script() const;

  // Receives one posted message. The reply, when given, is given once: ok with
  // the answer as JSON text, or not ok with the message text itself.
  void handle(platform::IpcCall call);

  // Routes the windows' IPC messages here.
  void install(platform::Windows& windows);

 private:
  void drop(const platform::IpcCall& call);
  void handle_event_command(const std::string& command, const nlohmann::json& args, platform::IpcCall& call);

  CommandDispatcher& dispatcher_;
  AccessGate access_gate_;
  CallerPageReader pages_;  // main thread only, as handle() is
  std::string key_;
  std::atomic<bool> drop_logged_{false};
  std::atomic<std::uint64_t> next_listener_id_{1};
};

// The text of a call whose name no command and no event command has.
std::string command_not_found_text(const std::string& command);

}  // namespace vh
