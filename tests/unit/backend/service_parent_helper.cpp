// A stand-in shell that starts the demo service and then waits to be killed,
// so that a test can end it the hard way (no exit path) and look at the service.
// Arguments: backend folder, python, data folder, service port, ws port.
// Prints the service's pid, or -1 when it did not start.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "backend/runtime.hpp"
#include "backend/service_launch.hpp"
#include "core/shell_state.hpp"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  vh::Shell shell;
  shell.backend_dir = argv[1];
  shell.python = argv[2];
  shell.data_dir = argv[3];
  shell.root_data_dir = argv[3];
  shell.service_port = static_cast<std::uint16_t>(std::stoi(argv[4]));
  shell.ws_port = static_cast<std::uint16_t>(std::stoi(argv[5]));
  shell.instance_id = "3f0c8a52-8d0e-4f4e-9a57-0c1f6b1b2f10";
  shell.set_ui_language("en");
  static vh::Runtime runtime;  // never torn down: the process is killed
  const bool started = !vh::spawn_local_service(shell, runtime, {}, std::nullopt).has_value();
  std::printf("%d\n", started ? static_cast<int>(runtime.service_pid.load()) : -1);
  std::fflush(stdout);
  for (;;) ::pause();
}
