/*
 * Turns the feed's JSON text into a ReleaseManifest, or into a sentence saying why it was refused,
 * and decides whether the version found is offered. Reading runs from the size check through the
 * version and the texts to the target's package entry, and the first failure ends it. A returned
 * manifest therefore has a parsed version, a parsed package address and a signature that is not
 * empty; the signature is carried along here, not checked.
 */
#include "updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/url.hpp"

namespace vh {
namespace {

// An absent key and a null both give nullopt and leave the flag alone; a value of another type
// gives nullopt and sets it. The flag is not cleared here, so one flag can serve several calls.
std::optional<std::string> string_field(const nlohmann::json& object, const char* key, bool* wrong_type) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *wrong_type = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::variant<ReleaseManifest, std::string> read_release_manifest(std::string_view json_text, std::string_view target) {
  if (json_text.size() > kMaxManifestBytes) return std::string("the update manifest is too large");
  auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::string("the update manifest is not a JSON object");

  bool wrong_type = false;
  ReleaseManifest manifest;
  auto version = string_field(doc, "version", &wrong_type);
  // A version that is not text also ends here, so the flag tested below can only come from the
  // notes or the date.
  if (!version) return std::string("the update manifest has no version");
  // Feeds commonly write a leading "v"; the version itself is what follows.
  std::string_view version_text = *version;
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto parsed = parse_semver(version_text);
  if (!parsed) return std::string("the update manifest's version is not a semantic version");
  manifest.version = *parsed;
  manifest.version_text = *version;
  manifest.notes = string_field(doc, "notes", &wrong_type);
  manifest.pub_date = string_field(doc, "pub_date", &wrong_type);
  if (wrong_type) return std::string("the update manifest's notes or date are not text");

  // Without "platforms" the package is read from the top level; once that key exists, only the
  // target's own entry counts.
  const nlohmann::json* entry = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return std::string("the update manifest's platforms are not an object");
    auto it = platforms->find(std::string(target));
    if (it == platforms->end() || !it->is_object())
      return "the update manifest has no entry for " + std::string(target);
    entry = &*it;
  }
  auto url = string_field(*entry, "url", &wrong_type);
  auto signature = string_field(*entry, "signature", &wrong_type);
  if (wrong_type || !url || !signature || url->empty() || signature->empty())
    return "the update manifest has no package and signature for " + std::string(target);
  // The package address as a browser reads it, handed on in that reading alone.
  auto package = parse_url(*url);
  if (!package) return "the update manifest's package address for " + std::string(target) + " is not a URL";
  manifest.url = package->href;
  manifest.signature = *signature;
  return manifest;
}

bool is_offered_version(const SemVer& offered, const SemVer& current, bool allow_downgrades) {
  // Here a difference in build alone is enough for an offer, and so is an older version.
  if (allow_downgrades) return compare(offered, current) != 0 || offered.build != current.build;
  return offered > current;
}

}  // namespace vh
