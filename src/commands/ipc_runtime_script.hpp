#pragma once
// The IPC runtime injected into the pages that may call commands.
#include <string>
#include <string_view>

namespace vh {

// The script as built into the program, with its placeholders.
std::string_view ipc_runtime_template();

// The script for this run: the key and the event command names filled in.
std::string ipc_runtime_script(std::string_view key);

// A fresh key for one run: 32 bytes from the system's random source, as 64
// lower-case hex digits.
std::string new_ipc_key();

// Compares a key presented by a page with the run's key in constant time.
bool ipc_key_matches(std::string_view presented, std::string_view key);

}  // namespace vh
