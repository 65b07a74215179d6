/*
 * Turns environment variables and a JSON settings file into telemetry settings, and turns
 * configured URLs into the addresses to post to. load_telemetry_settings separates a missing file,
 * which leaves the environment in force, from an unreadable or malformed one, which returns before
 * the environment is consulted. Parsed JSON goes to telemetry_settings_from, which resolves each
 * value through config_value and drops a DSN or key that fails its check. Both address builders
 * take their URL apart with split_url. Nothing is kept between calls, and a refusal comes back as
 * an empty string or nullopt.
 */
#include "telemetry/telemetry_settings.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "core/file_reader.hpp"
#include "telemetry/text_checks.hpp"

namespace vh {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The parts of an absolute URL as written (no decoding, no default port added).
struct UrlParts {
  std::string scheme, user, host, path;
  std::optional<std::string> password, port;
};

// libcurl allocates the string it hands back, so it is copied and then released with curl_free. A
// part the URL does not have yields nullopt, which keeps "absent" apart from "empty".
std::optional<std::string> get_part(CURLU* u, CURLUPart what) {
  char* value = nullptr;
  if (curl_url_get(u, what, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<UrlParts> split_url(std::string_view text) {
  if (!telemetry_detail::is_valid_utf8(text)) return std::nullopt;
  // libcurl reads the text as a C string and would stop at an embedded NUL, so the checks would
  // cover only the front of a value that callers keep whole.
  for (char c : text)
    if (c == '\0') return std::nullopt;
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  const std::string owned(text);
  // The flag lets schemes libcurl cannot transfer parse as well, so each caller compares the
  // scheme itself. Text without a scheme fails here.
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = get_part(u.get(), CURLUPART_SCHEME).value_or("");
  parts.user = get_part(u.get(), CURLUPART_USER).value_or("");
  parts.password = get_part(u.get(), CURLUPART_PASSWORD);
  // An empty password ("user:@host") is the same as none.
  if (parts.password && parts.password->empty()) parts.password.reset();
  parts.host = get_part(u.get(), CURLUPART_HOST).value_or("");
  parts.port = get_part(u.get(), CURLUPART_PORT);
  parts.path = get_part(u.get(), CURLUPART_PATH).value_or("/");
  return parts;
}

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Meant for https addresses, whose default port is 443: "8443" gives ":8443", while "443" and no
// port both give nothing.
std::string port_suffix(const std::optional<std::string>& port) {
  if (!port || *port == "443") return "";
  return ":" + *port;
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
  // Read once at setup, before other threads exist.
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> config_value(const nlohmann::json& config, const EnvironmentLookup& env,
                                        const std::string& variable, const std::string& key) {
  if (env) {
    if (auto value = env(variable); value && !value->empty() && telemetry_detail::is_valid_utf8(*value)) return value;
  }
  // The config is null when there is no settings file, and a file may hold an array or a number at
  // its top; both end as none.
  if (config.is_object()) {
    auto it = config.find(key);
    if (it != config.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (!text.empty()) return text;
    }
  }
  return std::nullopt;
}

bool is_usable_dsn(std::string_view dsn) {
  auto parts = split_url(dsn);
  return parts && parts->scheme == "https" && !parts->user.empty() && !parts->password;
}

std::optional<CrashReportTarget> derive_crash_target(std::string_view dsn) {
  auto parts = split_url(dsn);
  if (!parts || parts->scheme != "https" || parts->user.empty() || parts->password) return std::nullopt;
  // The last slash splits the path: "/base/42" gives prefix "/base" and project "42", and so
  // "/base/api/42/envelope/". With "/42" the prefix is empty. A trailing slash leaves an empty
  // project, which is_ascii_digits refuses.
  const auto slash = parts->path.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : parts->path.substr(0, slash);
  const std::string project = slash == std::string::npos ? parts->path : parts->path.substr(slash + 1);
  if (!is_ascii_digits(project) || parts->host.empty()) return std::nullopt;
  CrashReportTarget target;
  target.dsn = std::string(dsn);
  target.public_key = parts->user;
  target.envelope_url = "https://" + parts->host + port_suffix(parts->port) + prefix + "/api/" + project + "/envelope/";
  return target;
}

std::optional<std::string> analytics_capture_url(std::string_view posthog_host) {
  auto parts = split_url(posthog_host);
  if (!parts || parts->scheme != "https" || !parts->user.empty() || parts->password || parts->host.empty())
    return std::nullopt;
  // Only host and port carry over; a path in the configured host is dropped.
  return "https://" + parts->host + port_suffix(parts->port) + "/i/v0/e/";
}

TelemetrySettings telemetry_settings_from(const nlohmann::json& config, const EnvironmentLookup& env,
                                          const AnalyticsVendor& vendor) {
  TelemetrySettings s;
  if (auto dsn = config_value(config, env, kSentryDsnVariable, "sentryDsn"); dsn && is_usable_dsn(*dsn))
    s.sentry_dsn = *dsn;
  // compare looks at no more characters than the key has, so a key shorter than the prefix is
  // simply unequal.
  if (auto key = config_value(config, env, kPosthogKeyVariable, "posthogKey");
      key && key->size() >= 4 && key->compare(0, vendor.key_prefix.size(), vendor.key_prefix) == 0)
    s.posthog_key = *key;
  // Kept as configured; analytics_capture_url is where its form is checked.
  s.posthog_host = config_value(config, env, kPosthogHostVariable, "posthogHost").value_or(vendor.default_host);
  // Can still be none with a DSN set, because is_usable_dsn does not look at the path or the
  // project number.
  if (!s.sentry_dsn.empty()) s.crash_target = derive_crash_target(s.sentry_dsn);
  return s;
}

TelemetrySettings telemetry_settings_from_file_text(const std::optional<std::string_view>& text,
                                                    const EnvironmentLookup& env, const AnalyticsVendor& vendor) {
  if (!text) return telemetry_settings_from(nullptr, env, vendor);
  // The empty result lacks even the default host, which is filled in only by
  // telemetry_settings_from.
  if (!telemetry_detail::is_valid_utf8(*text)) return {};
  // With exceptions off, malformed JSON comes back as a discarded value instead of a throw.
  auto config = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded()) return {};
  return telemetry_settings_from(config, env, vendor);
}

TelemetrySettings load_telemetry_settings(const std::filesystem::path& backend_dir, const EnvironmentLookup& env,
                                          const AnalyticsVendor& vendor) {
  // Among the resources, which a bundle may link; settings fit in far less than the cap.
  auto read = read_small_file(backend_dir / kTelemetryConfigFile, kTelemetryConfigMaxBytes, LinkPolicy::Follow);
  // Tested before the text: only absence leaves the environment in force, and any other read
  // without text turns every setting off.
  if (read.missing()) return telemetry_settings_from(nullptr, env, vendor);
  if (!read.text) return {};
  return telemetry_settings_from_file_text(std::string_view(*read.text), env, vendor);
}

std::string telemetry_environment_name(bool staging) { return staging ? "staging" : "production"; }

}  // namespace vh
