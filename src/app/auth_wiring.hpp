#pragma once
// Where the account and sign-in code meets the rest of the program.
#include "backend/backend_hooks.hpp"

namespace vh {

struct Shell;
struct OAuth;
class CommandDispatcher;

// The sign-in's ties to the main window, telemetry, the language, the cloud
// settings and the system opener.
void wire_oauth_host(OAuth& oauth);

// Places the Store for this run's data folder and key-store service.
void place_session_store(const Shell& shell);

// The eight account and sign-in commands.
void install_auth_commands(CommandDispatcher& dispatcher, const BackendHooks& hooks);

// The exit path's part: a running sign-in ends without a result.
void cancel_sign_in_at_exit();

}  // namespace vh
