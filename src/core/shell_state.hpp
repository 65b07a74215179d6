#pragma once
// The read-mostly description of this run. Only ui_language and ui_ready
// change after setup has placed the record.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace vh {

inline constexpr std::uint16_t kServicePort = 18787;
inline constexpr std::uint16_t kWsPort = 18765;
inline constexpr std::uint16_t kCallbackPort = 18788;
inline constexpr const char* kStagingIdentifier = "org.vocalith.desktop.staging";

struct Shell {
  std::filesystem::path backend_dir;
  std::filesystem::path python;
  std::filesystem::path data_dir;
  std::filesystem::path root_data_dir;
  std::uint16_t service_port = kServicePort;
  std::uint16_t ws_port = kWsPort;
  std::uint16_t callback_port = kCallbackPort;
  bool staging = false;
  std::string instance_id;
  std::string app_version;
  bool launched_at_login = false;

  std::string ui_language_value() const {
    std::lock_guard lock(ui_language_mutex);
    return ui_language;
  }
  // Replaces the stored language; answers false when it already had that value.
  bool set_ui_language(const std::string& value) {
    std::lock_guard lock(ui_language_mutex);
    if (ui_language == value) return false;
    ui_language = value;
    return true;
  }

  mutable std::mutex ui_language_mutex;
  std::string ui_language = "system";
  std::atomic<bool> ui_ready{false};
};

// The registry's Shell; a programming error if setup has not placed it yet.
Shell& require_shell_state();

}  // namespace vh
