/*
 * Builds the map of names and values that the service receives, from the shell's state, the
 * account, the telemetry settings and a snapshot of the shell's own environment. Nothing is
 * inherited wholesale: build_service_environment sets each name itself and reads only a few from
 * the snapshot. The cloud settings are resolved beforehand by load_cloud_config and handed in with
 * the other inputs, as is the token.
 */
#include "backend/service_environment.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "backend/text_rules.hpp"
#include "backend/unique_fd.hpp"
#include "core/file_reader.hpp"
#include "core/shell_state.hpp"
#include "core/uuid.hpp"

extern char** environ;

namespace vh {
namespace {

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

const std::string* present_non_empty(const EnvMap& env, const std::string& name) {
  auto it = env.find(name);
  return it != env.end() && !it->second.empty() ? &it->second : nullptr;
}

}  // namespace

EnvMap environment_snapshot() {
  EnvMap env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Only the first "=" separates, so "A=b=c" gives A the value "b=c".
    env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  return env;
}

void insert_env_var(EnvMap& env, const std::string& name, const std::string& value) { env[name] = value; }

// The first name wins over the second, and both over the file. An empty variable counts as absent:
// with the first set to "" and the second to "x", the answer is "x" whatever the file says. A key
// that is missing, empty or not a string in the file gives an empty result, not an error.
std::string cloud_config_value(const EnvMap& env, const std::string& first, const std::string& second,
                               const nlohmann::json& file_value, const std::string& key) {
  if (const auto* v = present_non_empty(env, first)) return utf8_lossy(*v);
  if (const auto* v = present_non_empty(env, second)) return utf8_lossy(*v);
  if (file_value.is_object()) {
    auto it = file_value.find(key);
    if (it != file_value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return *it;
  }
  return {};
}

// The string alternative is the error text. A CloudConfig means only that loading succeeded; its
// fields may still be empty.
std::variant<CloudConfig, std::string> load_cloud_config(const std::filesystem::path& backend_dir,
                                                         const EnvMap& env) {
  const auto file = backend_dir / "cloud-config.json";
  nlohmann::json value;  // null unless the file exists
  // Among the resources, which a bundle may link.
  auto read = read_small_file(file, kCloudConfigMaxBytes, LinkPolicy::Follow);
  // A missing file leaves value null, which cloud_config_value passes over. A file that exists but
  // cannot be used is an error even when the environment would supply both settings, because it is
  // read before any lookup.
  if (!read.missing()) {
    if (!read.text) return std::generic_category().message(read.error) + ": " + path_text(file);
    const std::string& text = *read.text;
    if (!is_valid_utf8(text)) return "stream did not contain valid UTF-8: " + path_text(file);
    try {
      value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return std::string(e.what());
    }
  }
  CloudConfig config;
  config.url = cloud_config_value(env, "SUPABASE_URL", "VITE_SUPABASE_URL", value, "url");
  config.publishableKey =
      cloud_config_value(env, "SUPABASE_PUBLISHABLE_KEY", "VITE_SUPABASE_PUBLISHABLE_KEY", value, "publishableKey");
  return config;
}

std::string make_access_token() {
  std::string token;
  token.reserve(64);
  // Each UUID has 36 characters, four of them hyphens, so two rounds give 2 x 32 = 64 digits.
  for (int i = 0; i < 2; ++i)
    for (char c : new_uuid_v4())
      if (c != '-') token.push_back(c);
  return token;
}

// The default applies only when the name is absent. A value such as "/var/tmp//" comes out as
// "/var/tmp".
std::string service_temp_folder(const EnvMap& env) {
  auto it = env.find("TMPDIR");
  std::string text = it != env.end() ? utf8_lossy(it->second) : std::string("/tmp");
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

EnvMap build_service_environment(const ServiceEnvironmentInputs& in) {
  const Shell& shell = in.shell;
  std::string home;
  // A home that is not UTF-8 is passed as empty: a lossy conversion would name a different folder.
  if (auto it = in.snapshot.find("HOME"); it != in.snapshot.end() && is_valid_utf8(it->second)) home = it->second;
  const std::string data = path_text(shell.root_data_dir);
  // No account and an empty account are the same state, so an empty VOCALITH_USER_ID goes with
  // VOCALITH_SIGNED_OUT "1".
  const bool signed_out = !in.account || in.account->empty();

  EnvMap env;
  insert_env_var(env, "PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
  insert_env_var(env, "HOME", home);
  insert_env_var(env, "TMPDIR", service_temp_folder(in.snapshot));
  insert_env_var(env, "LANG", "en_US.UTF-8");
  insert_env_var(env, "NATIVE_AUDIO_HELPER", path_text(shell.backend_dir / "bin/system-audio-capture"));
  insert_env_var(env, "TRANSLATE_BACKEND", "opus");
  insert_env_var(env, "ROOM_AUDIO_BACKEND", "native");
  insert_env_var(env, "OPUS_MODEL_DIR", path_text(std::filesystem::path(data) / "models" / "opus"));
  // Left out altogether when unset or empty, unlike the consent file below, whose name is set to
  // an empty value when there is none.
  if (const auto* v = present_non_empty(in.snapshot, "VOCALITH_MODEL_BASE_URL"))
    insert_env_var(env, "VOCALITH_MODEL_BASE_URL", utf8_lossy(*v));
  insert_env_var(env, "HF_HOME", path_text(std::filesystem::path(data) / "model-cache"));
  // Keeps the Hugging Face library to its local cache under HF_HOME, without network calls.
  insert_env_var(env, "HF_HUB_OFFLINE", "1");
  insert_env_var(env, "TOKENIZERS_PARALLELISM", "false");
  // Keeps packages from the user's own site folder off Python's module path; the next setting
  // stops Python writing .pyc files beside the modules.
  insert_env_var(env, "PYTHONNOUSERSITE", "1");
  insert_env_var(env, "PYTHONDONTWRITEBYTECODE", "1");
  insert_env_var(env, "VOCALITH_ROOT_DATA_DIR", data);
  insert_env_var(env, "VOCALITH_DATA_DIR", data);
  insert_env_var(env, "VOCALITH_USER_ID", in.account.value_or(""));
  insert_env_var(env, "VOCALITH_SIGNED_OUT", signed_out ? "1" : "0");
  insert_env_var(env, "VOCALITH_INSTANCE", shell.instance_id);
  insert_env_var(env, "VOCALITH_TELEMETRY_CONFIG",
                 in.telemetry.consent_file ? path_text(*in.telemetry.consent_file) : std::string());
  insert_env_var(env, "VOCALITH_APP_VERSION", shell.app_version);
  insert_env_var(env, "VOCALITH_APP_ENV", shell.staging ? "staging" : "production");
  insert_env_var(env, "VOCALITH_SENTRY_DSN", in.telemetry.sentry_dsn);
  insert_env_var(env, "VOCALITH_POSTHOG_KEY", in.telemetry.posthog_key);
  insert_env_var(env, "VOCALITH_POSTHOG_HOST", in.telemetry.posthog_host);
  insert_env_var(env, "VH_LOCAL_TOKEN", in.token);
  insert_env_var(env, "CONTROL_PORT", std::to_string(shell.service_port));
  insert_env_var(env, "WS_PORT", std::to_string(shell.ws_port));
  // Set even when empty: a setting found in neither source reaches the service as an empty value,
  // not as a missing name.
  insert_env_var(env, "SUPABASE_URL", in.cloud.url);
  insert_env_var(env, "SUPABASE_PUBLISHABLE_KEY", in.cloud.publishableKey);
  return env;
}

}  // namespace vh
