#pragma once
#include <string>

namespace vh {

// Tells the user that the program cannot start and ends it with code 1 once
// the message is dismissed. Callable from any thread; never waits for the dialog.
void fail_startup(const std::string& message, const std::string& stage);
void show_startup_failure(const std::string& title, const std::string& message, const std::string& stage);

}  // namespace vh
