/*
 * Converts the consent record to and from JSON text and loads or saves its file. Loading starts
 * from a record with both consents off and an empty id, and replaces it only with a record that
 * parsed or one that was newly created and saved. Every other path therefore ends with nothing
 * permitted.
 */
#include "telemetry/consent_record.hpp"

#include <cerrno>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "core/file_reader.hpp"
#include "telemetry/text_checks.hpp"

namespace vh {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

TelemetryConsent new_consent_record() { return {true, true, new_uuid_v4(), std::nullopt}; }

nlohmann::ordered_json consent_to_json(const TelemetryConsent& consent) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["usage"] = consent.usage;
  out["errors"] = consent.errors;
  out["anonymousId"] = consent.anonymousId;
  // Without an account the key is left out, not written as null.
  if (consent.account) out["account"] = *consent.account;
  return out;
}

std::string consent_file_text(const TelemetryConsent& consent) {
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw.
  return consent_to_json(consent).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Expects groups of 8-4-4-4-12 digits, which puts the hyphens at 8, 13, 18 and 23. Index 14 opens
// the third group and holds the version; index 19 opens the fourth, where the variant bits 10xx
// leave only 8, 9, a or b.
bool is_hyphenated_v4_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b' ||
                             variant == 'A' || variant == 'B');
}

std::optional<TelemetryConsent> parse_consent_text(std::string_view text) {
  if (!telemetry_detail::is_valid_utf8(text)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // a discarded parse is not an object either
  auto usage = value.find("usage");
  auto errors = value.find("errors");
  auto id = value.find("anonymousId");
  if (usage == value.end() || !usage->is_boolean()) return std::nullopt;
  if (errors == value.end() || !errors->is_boolean()) return std::nullopt;
  if (id == value.end() || !id->is_string() || !is_hyphenated_v4_uuid(id->get_ref<const std::string&>()))
    return std::nullopt;
  TelemetryConsent consent{usage->get<bool>(), errors->get<bool>(), id->get<std::string>(), std::nullopt};
  // The account is optional: one that is missing, not a string or not a UUID is ignored and the
  // record still counts, whereas a bad switch or id rejects the whole record.
  if (auto account = value.find("account");
      account != value.end() && account->is_string() && is_uuid_text(account->get_ref<const std::string&>()))
    consent.account = account->get<std::string>();
  return consent;
}

ConsentLoad load_consent_record(const std::filesystem::path& path) {
  ConsentLoad load;
  auto read = read_small_file(path, kConsentRecordMaxBytes, LinkPolicy::NoFollow);
  if (!read.text) {
    if (!read.missing()) return load;  // unreadable: off, and the file is left alone
    auto fresh = new_consent_record();
    // When the save fails, the fresh record is discarded and the answer stays off with an empty
    // id, so no identity is used that the next start could not find again.
    if (save_consent_file(path, fresh)) return load;
    load.consent = std::move(fresh);
    load.on_disk = true;
    load.created = true;
    return load;
  }
  // Text that does not parse leaves on_disk false and consent off, just like an unreadable file.
  if (auto parsed = parse_consent_text(*read.text)) {
    load.consent = std::move(*parsed);
    load.on_disk = true;
  }
  return load;
}

std::error_code save_consent_file(const std::filesystem::path& path, const TelemetryConsent& consent) {
  if (path.has_parent_path()) {
    std::error_code ec;
    // create_directories uses mode 0777 before the umask and accepts an existing folder.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ec;
  }
  return write_file_atomically(path, consent_file_text(consent));
}

std::string io_error_text(const std::error_code& error) {
  // The number is added only for these two categories: ENOENT gives "No such file or directory (os
  // error 2)". Codes of other categories are not system error numbers.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace vh
