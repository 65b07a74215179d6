#pragma once
// Switching the account the local service runs for: the service is stopped
// politely and started again for the new account.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "backend/backend_hooks.hpp"
#include "backend/runtime.hpp"
#include "backend/service_launch.hpp"
#include "backend/service_stop.hpp"
#include "core/localized_text.hpp"

namespace vh {

struct Shell;

inline constexpr LocalizedText kInvalidAccount{"Cuenta inválida.", "Invalid account."};
inline constexpr LocalizedText kAccountSwitchRunning{"Espera a que termine el cambio de cuenta.",
                                                     "Wait for the account change to finish."};
inline constexpr LocalizedText kCaptureStatusUnknown{"No se pudo comprobar la captura.",
                                                     "Could not check capture status."};
inline constexpr LocalizedText kMeetingActive{"Finaliza la reunión antes de cambiar de cuenta.",
                                              "End the meeting before changing accounts."};
inline constexpr LocalizedText kServiceDidNotStop{"El servicio local no se detuvo. No se cambió la cuenta.",
                                                  "The local service did not stop. The account was not changed."};

struct AccountSwitch {
  const Shell& shell;
  Runtime& runtime;
  BackendHooks hooks;
  // Moves the analytics identity to the account; the I/O error's text when the
  // consent record could not be saved.
  std::function<std::optional<std::string>(const std::optional<std::string>& account)> move_identity;
  std::function<void()> close_overlay;
  SpawnOptions spawn_options;
  std::chrono::seconds grace = kAccountSwitchGracePeriod;
};

// The account asked for (absent when signed out), or nothing for a bad `userId`.
std::optional<std::optional<std::string>> read_requested_account(const nlohmann::json* user_id);

// Blocking. Nothing on success, else the text for the page.
std::optional<std::string> switch_account_blocking(const AccountSwitch& work, UiLanguage language,
                                                   const std::optional<std::string>& account);

}  // namespace vh
