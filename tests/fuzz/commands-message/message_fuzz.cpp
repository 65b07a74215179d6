// A page's messages as the IPC channel receives them: the look at the message
// before anything is built from it, the arguments each synchronous command
// reads, the framework's event commands, and event payloads written out into
// the script that delivers them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "commands/command_runtime.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ipc_channel.hpp"
#include "commands/message_limits.hpp"
#include "commands/page_events.hpp"
#include "config/access_tables.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/services.hpp"
#include "support/fake_platform.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const std::string kKey(64, 'k');

struct World {
  vh::test::FakeMainLoop loop;
  vh::test::FakeWindows windows;
  vh::CommandRuntime runtime{1, 1};
  std::unique_ptr<vh::CommandDispatcher> dispatcher;
  std::unique_ptr<vh::IpcChannel> channel;
  std::vector<std::string> commands;  // the synchronous ones and the event commands

  World() {
    vh::registry().emplace<vh::Shell>();
    vh::require_shell_state().set_ui_language("en");
    vh::set_preferred_languages_source([] { return std::vector<std::string>{}; });
    vh::platform::set_services({&windows, nullptr});
    for (const char* label : {"main", "overlay"}) {
      vh::platform::WindowSpec options;
      options.label = label;
      options.url = std::string("http://127.0.0.1:18787/") + (label == std::string("main") ? "live" : "overlay.html");
      windows.create(options);
    }
    dispatcher = std::make_unique<vh::CommandDispatcher>(runtime, [] { return true; });
    channel = std::make_unique<vh::IpcChannel>(
        *dispatcher,
        [](const std::string&, const vh::CallerPage&, const std::string&) { return std::optional<std::string>(); },
        kKey);
    for (const auto& command_spec : vh::command_table())
      if (command_spec.mode == vh::RunMode::Synchronous) commands.emplace_back(command_spec.name);
    for (const char* event : {vh::kEventListen, vh::kEventUnlisten, vh::kEventEmit, vh::kEventEmitTo})
      commands.emplace_back(event);
  }
};

World& world() {
  static World* w = new World();  // lives to the end of the fuzzing process
  return *w;
}

void post(World& w, const std::string& label, const std::string& body) {
  int replies = 0;
  w.channel->handle({label, body, [&replies](bool, const std::string&) { ++replies; }});
  check(replies <= 1);
  for (auto& [name, window] : w.windows.windows) {
    for (const auto& script : window.scripts) {
      check(script.starts_with("void(window.__vhIpc&&window.__vhIpc.deliver("));
      for (unsigned char c : script) check(c < 0x80);  // nothing in it can end the expression
    }
    window.scripts.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = world();
  const std::uint8_t mode = data[0];
  const std::uint8_t choice = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // What the scan reads is what the parser builds, when it is within the limits.
  const auto scan = vh::scan_page_message(text);
  if (scan.is_object && scan.within_limits) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    check(value.is_object());
    auto key = value.find("key");
    check(scan.key.has_value() == (key != value.end() && key->is_string()));
    if (scan.key) check(*scan.key == key->get<std::string>());
    auto cmd = value.find("cmd");
    check(scan.cmd.has_value() == (cmd != value.end() && cmd->is_string()));
    if (auto args = value.find("args"); args != value.end())
      for (const auto& command_spec : vh::command_table()) (void)vh::read_command_args(command_spec, *args);
  }

  const std::string label = (choice & 0x80) ? "overlay" : "main";
  switch (mode % 3) {
    case 0:  // the whole message as a page posted it
      post(w, label, text);
      break;
    case 1: {  // this run's key, a command by number, and the rest as its arguments
      const std::string& command = w.commands[choice % w.commands.size()];
      post(w, label, "{\"cmd\":\"" + command + "\",\"args\":" + text + ",\"key\":\"" + kKey + "\"}");
      break;
    }
    default:  // an event payload written out as script
      if (auto script = vh::event_delivery_script("fuzz:event", text)) {
        for (unsigned char c : *script) check(c < 0x80);
      }
  }
  return 0;
}
