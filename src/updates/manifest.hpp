#pragma once
// The update feed's manifest (latest.json): the offered version, its notes and,
// for this build's target, where the package is and its signature.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/semver.hpp"

namespace vh {

// Operating system and architecture of this build, as the feed names them.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
// A manifest is a few kilobytes; anything far larger is not one.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct ReleaseManifest {
  SemVer version;
  std::string version_text;       // as the feed wrote it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;                // the package of this build's target
  std::string signature;          // base64 of the whole minisign signature file
};

// The manifest, or why it was refused.
std::variant<ReleaseManifest, std::string> read_release_manifest(std::string_view json_text,
                                                                 std::string_view target = kUpdateTarget);

// Whether the manifest's version is offered to a program running `current`.
bool is_offered_version(const SemVer& offered, const SemVer& current, bool allow_downgrades);

}  // namespace vh
