// The telemetry readers of outside input: the consent record, the settings file
// and the addresses taken from it or from the environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/consent_record.hpp"
#include "telemetry/telemetry_settings.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto consent = vh::parse_consent_text(text)) {
    check(vh::is_hyphenated_v4_uuid(consent->anonymousId));
    // What was read writes back to a record that reads the same.
    auto again = vh::parse_consent_text(vh::consent_file_text(*consent));
    check(again && *again == *consent);
  }

  // The same bytes as a settings file, and as the environment's values.
  const std::string value(text);
  const vh::EnvironmentLookup env = [&value](const std::string&) -> std::optional<std::string> { return value; };
  const auto from_file = vh::telemetry_settings_from_file_text(text, nullptr);
  const auto from_env = vh::telemetry_settings_from_file_text(std::nullopt, env);
  for (const auto* s : {&from_file, &from_env}) {
    if (!s->sentry_dsn.empty()) check(vh::is_usable_dsn(s->sentry_dsn));
    if (s->crash_target) {
      check(s->crash_target->envelope_url.starts_with("https://"));
      check(s->crash_target->envelope_url.ends_with("/envelope/"));
    }
  }
  if (auto url = vh::analytics_capture_url(text)) check(url->starts_with("https://") && url->ends_with("/i/v0/e/"));
  return 0;
}
