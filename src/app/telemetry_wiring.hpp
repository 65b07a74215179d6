#pragma once
// Where start-up, the service and the commands meet telemetry.
#include <functional>

#include "backend/backend_hooks.hpp"

namespace vh {

class Telemetry;
class CommandDispatcher;

// Runs the work with the registry's telemetry, when setup has placed it.
void with_telemetry(const std::function<void(Telemetry&)>& work);

// The service's telemetry needs: its settings and its records.
BackendHooks telemetry_backend_hooks();

// The three telemetry commands.
void install_telemetry_commands(CommandDispatcher& dispatcher);

}  // namespace vh
