// Prints what the shell hands to pages, for the script tests run with node:
//   ipc_runtime_probe script <key>
//   ipc_runtime_probe deliver <event> <payload-json>
//   ipc_runtime_probe names
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/ipc_runtime_script.hpp"
#include "commands/page_events.hpp"
#include "config/access_tables.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "script" && argc == 3) {
    std::cout << vh::ipc_runtime_script(argv[2]);
    return 0;
  }
  if (mode == "deliver" && argc == 4) {
    auto script = vh::event_delivery_script(argv[2], argv[3]);
    if (!script) return 1;
    std::cout << *script;
    return 0;
  }
  if (mode == "names") {
    std::cout << nlohmann::json{{"listen", vh::kEventListen},
                                {"unlisten", vh::kEventUnlisten},
                                {"emit", vh::kEventEmit},
                                {"emitTo", vh::kEventEmitTo}}
                     .dump();
    return 0;
  }
  std::cerr << "usage: ipc_runtime_probe script <key> | deliver <event> <payload> | names\n";
  return 2;
}
