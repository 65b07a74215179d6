#pragma once
// What app main assembles around the event loop: the command runtime and
// dispatcher with every command's work installed, and the pages' IPC channel.
#include <memory>
#include <string>

#include "backend/backend_hooks.hpp"
#include "commands/command_runtime.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ipc_channel.hpp"

namespace vh {

struct AppContext;

class Application {
 public:
  explicit Application(AppContext& context);
  ~Application();

  IpcChannel& channel() { return *channel_; }
  const BackendHooks& backend_hooks() const { return backend_hooks_; }

 private:
  void install_handlers();

  BackendHooks backend_hooks_;
  std::unique_ptr<CommandRuntime> runtime_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  std::unique_ptr<IpcChannel> channel_;
};

}  // namespace vh
