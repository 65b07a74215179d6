#include "app/exit.hpp"

#include "platform/main_loop.hpp"

namespace vh {

void request_exit(int code) { platform::main_loop().quit(code); }

void run_exit_path() {}

}  // namespace vh
