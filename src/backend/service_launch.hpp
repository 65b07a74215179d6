#pragma once
// Starting the local captioning service and confirming that it is the one we started.
#include <chrono>
#include <optional>
#include <string>

#include "backend/backend_hooks.hpp"
#include "backend/runtime.hpp"
#include "backend/service_environment.hpp"
#include "core/localized_text.hpp"

namespace vh {

struct Shell;

inline constexpr LocalizedText kServiceDidNotStart{
    "El servicio local no inició. Comprueba los puertos y el entorno Python.",
    "The local service did not start. Check the ports and Python environment."};

inline constexpr std::chrono::milliseconds kReadinessLimit{15000};

struct SpawnOptions {
  // The shell's environment to build from; the process's own when absent.
  std::optional<EnvMap> environment;
  std::chrono::milliseconds readiness_limit = kReadinessLimit;
};

// Runs in the child before its exec (raw system calls only): SIGINT and
// SIGPIPE back at their default actions, and every signal the shell handles
// too, whatever the shell has set for itself (a runtime that finds SIGINT
// ignored at start would otherwise never honour the interrupt at stop). The
// child then unblocks every signal before the exec.
void reset_sigint_before_exec();

// Blocking. Empty on success; otherwise the message for the user: the localized
// "did not start" text, or the untranslated cloud-config.json error.
std::optional<std::string> spawn_local_service(const Shell& shell, Runtime& runtime, const BackendHooks& hooks,
                                               const std::optional<std::string>& account,
                                               const SpawnOptions& options = {});

}  // namespace vh
