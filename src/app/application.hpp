#pragma once
// What app main assembles around the event loop: the command runtime and
// dispatcher with every command's work installed, and the pages' IPC channel.
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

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
  const CommandDispatcher& dispatcher() const { return *dispatcher_; }
  const BackendHooks& backend_hooks() const { return backend_hooks_; }
  // Telemetry deliveries each hold a thread for up to their time limit, so
  // they get a pool of their own.
  asio::any_io_executor telemetry_executor() { return telemetry_pool_.get_executor(); }

 private:
  void install_handlers();
  void install_capture_commands(AppContext& context);

  BackendHooks backend_hooks_;
  asio::thread_pool telemetry_pool_{2};
  std::unique_ptr<CommandRuntime> runtime_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  std::unique_ptr<IpcChannel> channel_;
};

}  // namespace vh
