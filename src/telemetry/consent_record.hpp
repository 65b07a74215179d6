#pragma once
// The user's telemetry consent record and its file telemetry.json.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vh {

struct TelemetryConsent {
  bool usage = false;
  bool errors = false;
  std::string anonymousId;             // empty when loading or creating the record failed
  std::optional<std::string> account;  // never sent anywhere; an account change renews the id
  bool operator==(const TelemetryConsent&) const = default;
};

inline constexpr const char* kConsentFileName = "telemetry.json";
// A record is about 150 bytes; anything near this is not one.
inline constexpr std::size_t kConsentRecordMaxBytes = 64 * 1024;

// The record that stands for "no usable record": nothing is sent.
inline TelemetryConsent consent_off() { return {}; }

// A fresh record for a new installation: both consents on and a new id.
TelemetryConsent new_consent_record();

// The record as the commands answer it and as the file holds it (fields in declaration order).
nlohmann::ordered_json consent_to_json(const TelemetryConsent& consent);
// The file's text: compact, no trailing newline.
std::string consent_file_text(const TelemetryConsent& consent);

// A hyphenated version-4 UUID of the RFC 4122 variant, hex digits of either case.
bool is_hyphenated_v4_uuid(std::string_view text);

// The record stored in a file's text, or none when it is not a valid record.
std::optional<TelemetryConsent> parse_consent_text(std::string_view text);

struct ConsentLoad {
  TelemetryConsent consent;
  bool on_disk = false;  // read from a valid file, or newly created and saved
  bool created = false;  // this run created the file: record "first_launch"
};

// Reads the record; creates it when the file does not exist. Never rewrites an
// existing file, whatever it holds.
ConsentLoad load_consent_record(const std::filesystem::path& path);

// Creates the missing folders (0777 before the umask), then writes the record atomically.
std::error_code save_consent_file(const std::filesystem::path& path, const TelemetryConsent& consent);

// The text a failed save shows to the user: the system's description followed by
// " (os error N)", or the description alone for errors the system did not report.
std::string io_error_text(const std::error_code& error);

}  // namespace vh
