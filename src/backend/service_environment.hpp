#pragma once
// The service's environment, built from nothing, and the cloud settings it is given.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "backend/backend_hooks.hpp"

namespace vh {

struct Shell;

// Name -> value, kept in name order (the order in which the child receives them).
using EnvMap = std::map<std::string, std::string>;

struct CloudConfig {
  std::string url;
  std::string publishableKey;
};

// The shell's own process environment; a name given twice keeps its last value.
EnvMap environment_snapshot();

void insert_env_var(EnvMap& env, const std::string& name, const std::string& value);

std::string cloud_config_value(const EnvMap& env, const std::string& first, const std::string& second,
                               const nlohmann::json& file_value, const std::string& key);

// cloud-config.json in the service folder: absent gives values from the
// environment alone; unreadable or not JSON gives the error's text.
// A few hundred bytes of settings; a larger file is unreadable.
inline constexpr std::size_t kCloudConfigMaxBytes = 64 * 1024;
std::variant<CloudConfig, std::string> load_cloud_config(const std::filesystem::path& backend_dir,
                                                         const EnvMap& env);

// 64 lower-case hexadecimal digits: two random UUIDs without their hyphens.
std::string make_access_token();

// TMPDIR of the environment (else "/tmp"), as text, without trailing "/" or "\".
std::string service_temp_folder(const EnvMap& env);

struct ServiceEnvironmentInputs {
  const Shell& shell;
  const EnvMap& snapshot;
  const CloudConfig& cloud;
  const ServiceTelemetrySettings& telemetry;
  const std::optional<std::string>& account;
  const std::string& token;
};

EnvMap build_service_environment(const ServiceEnvironmentInputs& in);

}  // namespace vh
